#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (the fuzz preset)
# and runs each for SECONDS (default 60) with a fixed seed, starting from the
# seed corpus in fuzz/corpus/. Fails on any finding; the crashing input is left in
# build-fuzz/findings/.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
. "$root/scripts/configure.sh"
build_preset fuzz fuzz

mkdir -p "$root/build-fuzz/findings"
run() {
  local target=$1 corpus=$2
  shift 2
  local work="$root/build-fuzz/corpus/$corpus"
  mkdir -p "$work"
  echo "fuzzing $target for $seconds s"
  "$root/build-fuzz/fuzz/$target" -max_total_time="$seconds" -seed=1 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/findings/$target-" "$@" \
    "$work" "$root/fuzz/corpus/$corpus" 2>&1 | tail -n 12
}
run decode_line_fuzzer line
run pass_fuzzer pass -max_len=16384
# liquid-dsp's resampler leaks once per resampler (tests/lsan.supp).
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" run listen_fuzzer listen -max_len=4096
