#!/usr/bin/env bash
# Builds the decoder and runs the whole test suite. CW_JOBS caps the parallel
# jobs of the build and of ctest (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
cd "$root"
ctest --preset release --parallel "${CW_JOBS:-$(nproc)}"
