#!/usr/bin/env bash
# Configures and builds the decoder, its tests and benchmarks in build/
# (the release preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
bash "$root/scripts/install_deps.sh"
cd "$root"
configure_preset release
cmake --build --preset release --parallel "$(nproc)"
