#!/usr/bin/env bash
# Measures the server on this machine in one run: installs what is missing, builds the optimised
# server, the reference server and the driver in build/release, starts a PostgreSQL 15 cluster of its
# own on a free port (with pg_stat_statements), seeds an organisation of 1,000 and one of 10,000
# employees with departments, shifts, a group and a month of roster cells, starts tessaro and the
# minimal Beast server, and runs the driver, which prints the table of figures and references and
# writes it as JSON. Everything it started is stopped and removed at the end.
#
#   ./scripts/bench.sh [--rounds N] [--seconds N] [--pool N] [--json FILE] [--server-binary FILE]
#
# --server-binary measures another build of tessaro (an earlier commit's, say) with this run's
# driver, references and seed, for a comparison of before and after (the punch callers and the day
# engine's micro-benchmark are this checkout's code).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROUNDS=3
SECONDS_PER_ROUND=5
POOL=40
JSON=""
SERVER_BINARY=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS="$2"; shift 2 ;;
    --seconds) SECONDS_PER_ROUND="$2"; shift 2 ;;
    --pool) POOL="$2"; shift 2 ;;
    --json) JSON="$2"; shift 2 ;;
    --server-binary) SERVER_BINARY="$(realpath "$2")"; shift 2 ;;
    *) log "unknown argument $1 (use --rounds, --seconds, --pool, --json, --server-binary)"; exit 2 ;;
  esac
done

install_packages "${TESSARO_BENCH_PACKAGES[@]}"
RELEASE="$TESSARO_ROOT/build/release"
NINJA_TARGETS=(tessaro tessaro-seed fixed_body_server tessaro-bench day_engine_bench)
build "$RELEASE" -DCMAKE_BUILD_TYPE=Release -DTESSARO_TESTS=OFF
COMMIT="$(git -C "$TESSARO_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ -n "$SERVER_BINARY" ]; then COMMIT="$COMMIT, server $SERVER_BINARY"; else SERVER_BINARY="$RELEASE/src/tessaro"; fi

SMALL_ORG=100001
LARGE_ORG=100002
SMALL_EMPLOYEES=1000
LARGE_EMPLOYEES=10000
CORES="$(nproc)"
LOAD_THREADS=$(( CORES / 3 > 2 ? CORES / 3 : 2 ))
# The reference server runs as many threads as tessaro does.
SERVER_THREADS=$(( 2 * POOL + CORES ))
mkdir -p "$TESSARO_ROOT/build/bench"
[ -n "$JSON" ] || JSON="$TESSARO_ROOT/build/bench/bench-$(date -u +%Y%m%dT%H%M%SZ).json"

WORK="$(mktemp -d /tmp/tessaro-bench.XXXXXX)"
chmod 755 "$WORK"
PGDATA_DIR="$WORK/pgdata"
SERVER_PID=""
REFERENCE_PIDS=()
# A process that has ended already must not stop the cleanup half-way (this runs under set -e).
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  for pid in "${REFERENCE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  pg_stop "$PGDATA_DIR" immediate
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 1 300); do
    port_in_use "$1" && return 0
    sleep 0.1
  done
  return 1
}

log "starting PostgreSQL"
pg_init "$PGDATA_DIR" tessaro
PG_OPTIONS="-c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track_planning=on -c shared_buffers=1GB"
pg_start_on_free_port "$PGDATA_DIR" "$WORK" "$WORK/postgres.log"

DB=tessaro
export DATABASE_URL="postgres://tessaro@127.0.0.1:$PORT/$DB"
PSQL=("$PG_BIN/psql" -h 127.0.0.1 -p "$PORT" -U tessaro -v ON_ERROR_STOP=1 -q)
ADMIN_PASSWORD="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"

log "seeding $SMALL_EMPLOYEES and $LARGE_EMPLOYEES employees"
"${PSQL[@]}" -d postgres -c "CREATE DATABASE $DB" -c "CREATE DATABASE pgbench"
"${PSQL[@]}" -d "$DB" -f "$TESSARO_ROOT/db/base.sql"
"${PSQL[@]}" -d "$DB" -c "CREATE EXTENSION pg_stat_statements"
# The default organisation with its administrator, then the second organisation; the second run of
# the schema step gives both their standard shifts and attendance group.
RUVODEV_INITIAL_ADMIN_PASSWORD="$ADMIN_PASSWORD" "$RELEASE/src/data_lifecycle/tessaro-seed"
"${PSQL[@]}" -d "$DB" -c "INSERT INTO vorn_common.think_organization (org_num, org_name, oid) VALUES ($LARGE_ORG, '万人单位', '0')"
"$RELEASE/src/data_lifecycle/tessaro-seed"
ADMIN_HASH="$("${PSQL[@]}" -d "$DB" -tAc "SELECT password FROM vorn_common.think_admin WHERE id = 101")"
for org in "$SMALL_ORG:default:$SMALL_EMPLOYEES" "$LARGE_ORG:bench10k:$LARGE_EMPLOYEES"; do
  IFS=: read -r num code employees <<<"$org"
  "${PSQL[@]}" -d "$DB" -v org="$num" -v org_code="$code" -v employees="$employees" -v admin_hash="$ADMIN_HASH" \
    -f "$TESSARO_ROOT/bench/seed_organisation.sql"
done

log "starting tessaro and the reference server"
SERVER_PORT="$(free_port)"
DATABASE_URL="$DATABASE_URL" LISTEN_ADDR="127.0.0.1:$SERVER_PORT" RUVODEV_DB_MAX_CONNECTIONS="$POOL" \
  RUVODEV_SERVICE_STOP_FILE="$WORK/stop.request" "$SERVER_BINARY" 2>"$WORK/tessaro.log" &
SERVER_PID=$!
wait_port "$SERVER_PORT" || { log "tessaro did not start"; cat "$WORK/tessaro.log" >&2; exit 1; }
# The reference server with tessaro's thread count, and with one thread per core.
REFERENCE_PORT="$(free_port)"
"$RELEASE/bench/fixed_body_server" "$REFERENCE_PORT" "$SERVER_THREADS" &
REFERENCE_PIDS+=($!)
REFERENCE_CORES_PORT="$(free_port)"
"$RELEASE/bench/fixed_body_server" "$REFERENCE_CORES_PORT" "$CORES" &
REFERENCE_PIDS+=($!)
wait_port "$REFERENCE_PORT" && wait_port "$REFERENCE_CORES_PORT" || { log "the reference server did not start"; exit 1; }

status=0
"$RELEASE/bench/tessaro-bench" \
  --server="http://127.0.0.1:$SERVER_PORT" --server-pid="$SERVER_PID" \
  --postgres-pid="$(head -n 1 "$PGDATA_DIR/postmaster.pid")" \
  --reference="http://127.0.0.1:$REFERENCE_PORT" --reference-cores="http://127.0.0.1:$REFERENCE_CORES_PORT" \
  --database-url="$DATABASE_URL" \
  --pg-host=127.0.0.1 --pg-port="$PORT" --pg-user=tessaro --pgbench="$PG_BIN/pgbench" --pgbench-database=pgbench \
  --small-org="$SMALL_ORG" --large-org="$LARGE_ORG" \
  --small-employees="$SMALL_EMPLOYEES" --large-employees="$LARGE_EMPLOYEES" \
  --admin-password="$ADMIN_PASSWORD" --rounds="$ROUNDS" --seconds="$SECONDS_PER_ROUND" \
  --punch-reference="$TESSARO_ROOT/bench/punch_reference.sql" \
  --punch-reference-setup="$TESSARO_ROOT/bench/punch_reference_setup.sql" \
  --day-engine-bench="$RELEASE/bench/day_engine_bench" \
  --connections=64 --load-threads="$LOAD_THREADS" --punch-callers=200 --pool-max="$POOL" \
  --commit="$COMMIT" \
  --json="$JSON" || status=$?

touch "$WORK/stop.request"
wait "$SERVER_PID" || true
SERVER_PID=""
if [ "$status" -ne 0 ]; then
  log "the benchmark failed; the server's standard error:"
  tail -n 40 "$WORK/tessaro.log" >&2
fi
exit "$status"
