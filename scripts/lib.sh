# Shared by the project's commands: package installation, builds and local PostgreSQL clusters.
# Sourced, not run.

set -euo pipefail

TESSARO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PG_BIN="${RUVODEV_PG_BIN_DIR:-/usr/lib/postgresql/15/bin}"

# Debian packages the project builds, runs and tests with.
TESSARO_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config make
  libboost1.81-dev libboost-url1.81-dev
  libpqxx-dev libpq-dev nlohmann-json3-dev libssl-dev
  libcurl4-openssl-dev libzip-dev zlib1g-dev libxml2-dev libidn2-dev libcrypt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql-15 postgresql-client-15
  clang-19 libclang-rt-19-dev
)

# What the benchmark needs beyond that (pgbench comes with postgresql-15).
TESSARO_BENCH_PACKAGES=(wrk)

# What the Windows programs are cross-built and tested with: MinGW-w64, Wine, and an X server for
# their windows, with a CJK font so that their texts draw.
TESSARO_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 wine wine64 xvfb fonts-wqy-microhei)

# The fuzz targets build with clang and libFuzzer; clang 19 is the first of Debian 12's that
# compiles libstdc++ 12's std::expected.
FUZZ_CXX=clang++-19
FUZZ_BUILD="${TESSARO_FUZZ_BUILD_DIR:-$TESSARO_ROOT/build/fuzz}"

log() { printf '[tessaro] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${TESSARO_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  # The project makes its own clusters; Debian's default one would only take port 5432.
  as_root mkdir -p /etc/postgresql-common
  if [ ! -f /etc/postgresql-common/createcluster.conf ] || ! grep -q '^create_main_cluster' /etc/postgresql-common/createcluster.conf; then
    echo "create_main_cluster = false" | as_root tee -a /etc/postgresql-common/createcluster.conf >/dev/null
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# TESSARO_JOBS limits the parallel compile and test jobs (default: ninja's and one test per core),
# for a machine that is shared with other builds.
JOBS_ARGS=()
[ -n "${TESSARO_JOBS:-}" ] && JOBS_ARGS=(-j "$TESSARO_JOBS")

# Compiler cache entries are keyed on paths relative to the checkout, so two checkouts share them.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$TESSARO_ROOT}"

# build <dir> <cmake options...>
build() {
  local dir="$1"; shift
  cmake -S "$TESSARO_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" "${JOBS_ARGS[@]}" "${NINJA_TARGETS[@]}"
}

# Builds the fuzz targets in their own tree.
build_fuzz_targets() {
  local NINJA_TARGETS=(fuzz_targets)
  build "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$FUZZ_CXX" \
    -DTESSARO_TESTS=OFF -DTESSARO_BENCH=OFF -DTESSARO_FUZZ=ON
}

# Builds the server's tests with ThreadSanitizer in their own tree.
TSAN_BUILD="$TESSARO_ROOT/build/tsan"
build_tsan_targets() {
  local NINJA_TARGETS=(core_server_test core_hostile_clients_test)
  build "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE_THREAD=ON -DTESSARO_BENCH=OFF
}

# Cross-builds the two Windows programs, and the Windows-side tools of their tests, in their own tree.
WINDOWS_BUILD="$TESSARO_ROOT/build/windows"
build_windows_programs() {
  cmake -S "$TESSARO_ROOT/windows" -B "$WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TESSARO_ROOT/cmake/mingw-w64-x86_64.cmake" -DVORN_TEST_TOOLS=ON >/dev/null
  ninja -C "$WINDOWS_BUILD" "${JOBS_ARGS[@]}"
}

# PostgreSQL refuses to run as root; a root caller runs the server as the postgres account.
pg_run() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_own() {
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$@"; fi
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port that nothing listens on, below the kernel's range for outgoing connections (32768 and up),
# which a connect test cannot see in use and which the database clients of a run keep taking, and
# below the ports that the test programs lease for their own clusters (26000 and up): a cluster
# started here fails on a taken port and is tried again on another, a test's cluster could not be.
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$(( 20000 + RANDOM % 6000 ))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  return 1
}

# pg_init <datadir> <superuser> [pwfile]
pg_init() {
  local data="$1" user="$2" pwfile="${3:-}"
  mkdir -p "$data"; chmod 700 "$data"; pg_own "$data"
  if [ -n "$pwfile" ]; then
    pg_own "$pwfile"
    pg_run "$PG_BIN/initdb" -D "$data" -U "$user" --pwfile="$pwfile" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
  else
    pg_run "$PG_BIN/initdb" -D "$data" -U "$user" -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
  fi
}

# pg_start <datadir> <port> <socketdir> <logfile>; PG_OPTIONS adds server settings ("-c name=value ...").
pg_start() {
  local data="$1" port="$2" sock="$3" logfile="$4"
  pg_own "$sock"
  touch "$logfile"; pg_own "$logfile"
  pg_run "$PG_BIN/pg_ctl" -D "$data" -l "$logfile" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -k $sock -c max_connections=400 -c fsync=${PG_FSYNC:-on} ${PG_OPTIONS:-}" start >/dev/null
}

# pg_start_on_free_port <datadir> <socketdir> <logfile>: pg_start on a free port, left in PORT; ends
# the command with the server's log when no port would do.
pg_start_on_free_port() {
  local data="$1" sock="$2" logfile="$3"
  for _ in $(seq 1 20); do
    PORT="$(free_port)"
    pg_start "$data" "$PORT" "$sock" "$logfile" && return 0
  done
  log "could not start PostgreSQL"; cat "$logfile" >&2; exit 1
}

pg_stop() {
  local data="$1" mode="${2:-fast}"
  pg_run "$PG_BIN/pg_ctl" -D "$data" -m "$mode" -w stop >/dev/null 2>&1 || true
}
