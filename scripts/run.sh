#!/usr/bin/env bash
# Installs what is missing, builds the server, makes a local PostgreSQL 15 cluster on 127.0.0.1:15488
# in the data folder (./var, or $TESSARO_DATA) if there is none, creates the database with the older
# schemas, and runs the server on it. Ctrl-C stops the server and the cluster.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages
NINJA_TARGETS=(tessaro tessaro-seed)
build "$TESSARO_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTESSARO_TESTS=OFF

DATA="${TESSARO_DATA:-$TESSARO_ROOT/var}"
PGDATA_DIR="$DATA/pgdata"
PORT=15488
DB=tessaro
DB_USER=tessaro
mkdir -p "$DATA"

if [ ! -s "$DATA/db-password" ]; then
  (umask 077; head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$DATA/db-password")
fi
PASSWORD="$(cat "$DATA/db-password")"

if [ ! -f "$PGDATA_DIR/PG_VERSION" ]; then
  log "creating the database cluster in $PGDATA_DIR"
  pwfile="$(mktemp)"; printf '%s\n' "$PASSWORD" > "$pwfile"
  pg_init "$PGDATA_DIR" "$DB_USER" "$pwfile"
  rm -f "$pwfile"
fi

started_here=0
if ! pg_run "$PG_BIN/pg_ctl" -D "$PGDATA_DIR" status >/dev/null 2>&1; then
  pg_start "$PGDATA_DIR" "$PORT" "$DATA" "$DATA/postgres.log"
  started_here=1
fi
cleanup() { [ "$started_here" = 1 ] && pg_stop "$PGDATA_DIR"; }
trap cleanup EXIT

export PGPASSWORD="$PASSWORD"
PSQL=("$PG_BIN/psql" -h 127.0.0.1 -p "$PORT" -U "$DB_USER" -v ON_ERROR_STOP=1 -q)
if ! "${PSQL[@]}" -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$DB'" | grep -q 1; then
  log "creating the database $DB with the older schemas"
  "${PSQL[@]}" -d postgres -c "CREATE DATABASE $DB"
  "${PSQL[@]}" -d "$DB" -f "$TESSARO_ROOT/db/base.sql"
  # The default organisation and its administrator, as a factory-fresh installation has them.
  DATABASE_URL="postgres://$DB_USER:$PASSWORD@127.0.0.1:$PORT/$DB" "$TESSARO_ROOT/build/release/src/data_lifecycle/tessaro-seed"
fi

export DATABASE_URL="postgres://$DB_USER:$PASSWORD@127.0.0.1:$PORT/$DB"
export RUVODEV_DATA_DIR="${RUVODEV_DATA_DIR:-$DATA}"
export RUVODEV_SERVICE_STOP_FILE="${RUVODEV_SERVICE_STOP_FILE:-$DATA/stop.request}"
rm -f "$RUVODEV_SERVICE_STOP_FILE"
log "serving on ${LISTEN_ADDR:-127.0.0.1:3281} (stop with Ctrl-C or by creating $RUVODEV_SERVICE_STOP_FILE)"
"$TESSARO_ROOT/build/release/src/tessaro"
