#!/usr/bin/env bash
# Installs what is missing, builds everything (the tests and the server under AddressSanitizer and
# UndefinedBehaviorSanitizer, the server's tests again under ThreadSanitizer, the fuzz targets with
# clang), starts a throwaway PostgreSQL 15 cluster on a free port, builds the template database
# every test database is cloned from, runs every test (short fuzz runs included), and stops and
# removes the cluster. The Windows programs are cross-built with MinGW-w64; their logic is tested
# natively and the programs themselves under Wine.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages "${TESSARO_WINDOWS_PACKAGES[@]}"
BUILD="$TESSARO_ROOT/build/test"
NINJA_TARGETS=()
build "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DTESSARO_TESTS=ON -DTESSARO_SANITIZE=ON -DTESSARO_FUZZ_BUILD_DIR="$FUZZ_BUILD" \
  -DTESSARO_TSAN_BUILD_DIR="$TSAN_BUILD" -DTESSARO_WINDOWS_BUILD_DIR="$WINDOWS_BUILD"
# The fuzz targets, which the suite runs briefly (one test each, fuzz_<target>), and the server's
# tests under ThreadSanitizer (tsan_<test>).
build_fuzz_targets
build_tsan_targets
build_windows_programs

# Every test program and the server it starts are built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the program that made it, which fails its test.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$TESSARO_ROOT/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

WORK="$(mktemp -d /tmp/tessaro-test.XXXXXX)"
chmod 755 "$WORK"
PGDATA_DIR="$WORK/pgdata"
cleanup() {
  pg_stop "$PGDATA_DIR" immediate
  rm -rf "$WORK"
}
trap cleanup EXIT

pg_init "$PGDATA_DIR" tessaro
PG_FSYNC=off
pg_start_on_free_port "$PGDATA_DIR" "$WORK" "$WORK/postgres.log"

export TESSARO_TEST_PG_URL="postgres://tessaro@127.0.0.1:$PORT"
export TESSARO_TEST_TEMPLATE=tessaro_template
export TESSARO_TEST_BASE_TEMPLATE=tessaro_base
export TESSARO_BIN="$BUILD/src/tessaro"
export TESSARO_SOURCE_DIR="$TESSARO_ROOT"
export TESSARO_PG_BIN="$PG_BIN"
export TESSARO_TEST_WORK="$WORK"

PSQL=("$PG_BIN/psql" -h 127.0.0.1 -p "$PORT" -U tessaro -v ON_ERROR_STOP=1 -q)
# The older schemas alone, and the same with the backend's schema script applied by the server itself
# (a stop file that already exists ends it right after start-up).
"${PSQL[@]}" -d postgres -c "CREATE DATABASE $TESSARO_TEST_BASE_TEMPLATE"
"${PSQL[@]}" -d "$TESSARO_TEST_BASE_TEMPLATE" -f "$TESSARO_ROOT/db/base.sql"
"${PSQL[@]}" -d postgres -c "CREATE DATABASE $TESSARO_TEST_TEMPLATE TEMPLATE $TESSARO_TEST_BASE_TEMPLATE"
touch "$WORK/stop-now"
DATABASE_URL="$TESSARO_TEST_PG_URL/$TESSARO_TEST_TEMPLATE" LISTEN_ADDR=127.0.0.1:0 \
  RUVODEV_SERVICE_STOP_FILE="$WORK/stop-now" RUVODEV_DB_MIN_CONNECTIONS=1 "$TESSARO_BIN"

ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -j "${TESSARO_JOBS:-$(nproc)}" "$@"
