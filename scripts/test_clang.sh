#!/usr/bin/env bash
# Builds the test suite with clang in build-clang/ and runs it, so that the
# code is held to a second compiler's reading too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
bash "$root/scripts/install_deps.sh" clang
cd "$root"
configure_preset clang
cmake --build --preset clang --parallel "$(nproc)"
ctest --preset clang --parallel "$(nproc)"
