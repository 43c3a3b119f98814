#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer). Installs what is missing and builds the fuzz targets in build/fuzz.
#
#   scripts/fuzz.sh [--seconds N] [TARGET...]
#       fuzzes each target (all when none is named) for N seconds, 600 by default, one after the
#       other; what a run learns is kept in build/fuzz/corpus/TARGET and grows from run to run.
#   scripts/fuzz.sh --short TARGET
#       the test suite's run: a fixed seed, the checked-in seeds alone, 20 seconds.
#   --no-build    use the fuzz targets as they are built (the test command builds them first).
#
# A failing input is written to build/fuzz/artifacts/ and the command fails; run the target on that
# file alone to see the report again: build/fuzz/tests/fuzz/fuzz_TARGET FILE.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The targets as the build defines them, so that a new target is fuzzed without being listed twice.
read -r -a ALL_TARGETS <<<"$(sed -n 's/^set(TESSARO_FUZZ_TARGETS \(.*\))$/\1/p' "$TESSARO_ROOT/tests/fuzz/CMakeLists.txt")"
[ ${#ALL_TARGETS[@]} -gt 0 ] || { log "no fuzz targets found in tests/fuzz/CMakeLists.txt"; exit 1; }
SECONDS_EACH=600
SHORT=0
BUILD_FIRST=1
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_EACH="$2"; shift 2 ;;
    --short) SHORT=1; SECONDS_EACH=20; shift ;;
    --no-build) BUILD_FIRST=0; shift ;;
    -*) log "unknown option $1"; exit 2 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL_TARGETS[@]}")

if [ "$BUILD_FIRST" = 1 ]; then
  install_packages
  build_fuzz_targets
fi

SEEDS_DIR="$TESSARO_ROOT/tests/fuzz/corpus"
ARTIFACTS="$FUZZ_BUILD/artifacts"
mkdir -p "$ARTIFACTS"

# The longest input worth trying: a head up to the header limit and a little body for the request
# parser, a few KiB for the rest.
max_len() {
  case "$1" in
    http_request) echo 36000 ;;
    json_body) echo 8192 ;;
    workbook|face_archive|package_inspector) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

for target in "${TARGETS[@]}"; do
  binary="$FUZZ_BUILD/tests/fuzz/fuzz_$target"
  [ -x "$binary" ] || { log "no fuzz target $target (looked for $binary)"; exit 2; }
  args=(-max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -max_total_time="$SECONDS_EACH" -artifact_prefix="$ARTIFACTS/$target-")
  dict="$TESSARO_ROOT/tests/fuzz/$target.dict"
  [ -f "$dict" ] && args+=(-dict="$dict")
  if [ "$SHORT" = 1 ]; then
    # New inputs go to a scratch folder, so every short run starts from the same seeds.
    corpus="$FUZZ_BUILD/short/$target"
    rm -rf "$corpus"
    args+=(-seed=1)
  else
    corpus="$FUZZ_BUILD/corpus/$target"
  fi
  mkdir -p "$corpus"
  log "fuzzing $target for $SECONDS_EACH s"
  "$binary" "${args[@]}" "$corpus" "$SEEDS_DIR/$target"
done
