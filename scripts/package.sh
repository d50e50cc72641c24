#!/usr/bin/env bash
# Builds the packages: the .deb in build/ and the Windows ZIP in
# build-windows/, both named with the project's version.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
bash "$root/scripts/build_windows.sh"
(cd "$root/build" && cpack)
(cd "$root/build-windows" && cpack)
