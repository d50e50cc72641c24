#!/usr/bin/env bash
# Builds the packages: the .deb in build/ and the Windows ZIP in
# build-windows/, both named with the project's version, then checks that
# each holds the corresponding source of its programs (the project's source
# archive; in the ZIP also every Debian source package that the Windows
# libraries were built from) and checks the .deb with lintian (an error or a
# warning fails). Installs what making and checking the .deb needs where it
# is missing (dpkg-shlibdeps, file, lintian).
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
deb=$root/build/cw-decoder_${version}_amd64.deb
zip=$root/build-windows/cw-decoder-${version}-windows-x64.zip
archive=cw-decoder-${version}-source.tar.gz

# Each package must hold what it says it holds: a name missing from one is
# reported, and fails the run.
missing=0
expect() {
  local package=$1 listing=$2 path=$3
  grep -qxF "$path" <<<"$listing" || {
    echo "package.sh: $(basename "$package") lacks $path" >&2
    missing=1
  }
}
deb_files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expect "$deb" "$deb_files" "./usr/src/cw-decoder/$archive"
zip_files=$(python3 -m zipfile -l "$zip" | awk 'NR > 1 {print $1}')
top=cw-decoder-${version}-windows-x64
expect "$zip" "$zip_files" "$top/source/$archive"
libs=$(sed -n 's/^CW_WINDOWS_LIBS:PATH=//p' "$root/build-windows/CMakeCache.txt")
while IFS= read -r source; do
  name=${source%%=*} source_version=${source#*=}
  expect "$zip" "$zip_files" "$top/source/debian/$name/${name}_${source_version#*:}.dsc"
done <"$libs/versions.txt"
[ "$missing" -eq 0 ]
lintian --fail-on error,warning "$deb"
