#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# assertions on (any finding stops the program) in build-sanitize/, and runs
# the whole test suite there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
build_preset sanitize
cd "$root"
ctest --preset sanitize --parallel "${CW_JOBS:-$(nproc)}"
