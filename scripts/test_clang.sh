#!/usr/bin/env bash
# Builds the test suite with clang in build-clang/ and runs it, so that the
# code is held to a second compiler's reading too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
build_preset clang clang
cd "$root"
ctest --preset clang --parallel "${CW_JOBS:-$(nproc)}"
