#!/usr/bin/env bash
# Cross-compiles the decoder for 64-bit Windows with MinGW-w64 into
# build-windows/ (the windows preset): build-windows/cw_decoder.exe, linked
# statically, and the Windows test programs. Installs MinGW-w64, Wine and the
# GoogleTest sources where they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
bash "$root/scripts/install_deps.sh" windows
cd "$root"
configure_preset windows
cmake --build --preset windows --parallel "$(nproc)"
