#!/usr/bin/env bash
# Builds the decoder and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
cd "$root"
ctest --preset release --parallel "$(nproc)"
