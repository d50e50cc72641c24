#!/usr/bin/env bash
# Builds everything with ThreadSanitizer and assertions on (any data race
# stops the program) in build-tsan/, and runs the whole test suite there:
# the unit tests drive the console's writer thread, and the end-to-end tests
# run the decoder built the same way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
build_preset tsan
cd "$root"
ctest --preset tsan --parallel "${CW_JOBS:-$(nproc)}"
