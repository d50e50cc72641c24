#!/usr/bin/env bash
# Builds the packages: the .deb in build/ and the Windows ZIP in
# build-windows/, both named with the project's version, then checks the
# .deb with lintian (an error fails). Installs what making and checking the
# .deb needs where it is missing (dpkg-shlibdeps, file, lintian).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=()
command -v dpkg-shlibdeps >/dev/null || packages+=(dpkg-dev)
command -v file >/dev/null || packages+=(file)
command -v lintian >/dev/null || packages+=(lintian)
if [ ${#packages[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${packages[@]}"
fi
bash "$root/scripts/build.sh"
bash "$root/scripts/build_windows.sh"
(cd "$root/build" && cpack)
(cd "$root/build-windows" && cpack)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/CMakeCache.txt")
lintian --fail-on error "$root/build/cw-decoder_${version}_amd64.deb"
