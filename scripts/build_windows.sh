#!/usr/bin/env bash
# Cross-compiles for 64-bit Windows with MinGW-w64 into build-windows/ (the
# windows preset): cw_decoder.exe, cw_listen.exe and cw_listen_gen.exe, linked
# statically, and the Windows test programs. Installs MinGW-w64, Wine and the
# GoogleTest sources where they are missing, and builds cw_listen's libraries
# for Windows once (scripts/build_windows_libs.sh, cached outside the clone).
# CW_JOBS caps the parallel jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
bash "$root/scripts/install_deps.sh" windows
libs=$(bash "$root/scripts/build_windows_libs.sh" | tail -n 1)
build_preset windows windows -DCW_WINDOWS_LIBS="$libs"
