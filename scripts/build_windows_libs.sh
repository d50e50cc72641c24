#!/usr/bin/env bash
# Builds cw_listen's libraries for 64-bit Windows (MinGW-w64, posix threads,
# static): libsndfile with WAV, FLAC, Ogg Vorbis, Opus and MP3 (libogg,
# libvorbis, libFLAC, libopus, mpg123, LAME), FFTW in single precision,
# liquid-dsp and PortAudio (the sound card, through WASAPI and MME), each
# from Debian 12's own source package with Debian's patches
# (packaging/windows/debian-sources.list; what MinGW needs on top of them is
# in packaging/windows/*.patch).
#
# They are built once per recipe into a cache outside the clone,
# CW_WINDOWS_LIBS_CACHE (default /var/cache/cw-decoder), in a folder named by
# a hash of this script, the files in packaging/windows/ and the compiler's
# version: a later run with the same recipe reuses it. The last line written
# to standard output is that folder (the prefix: include/, lib/; source/ holds
# each source package as fetched, with the project's patches, for the
# packages to ship). Installs what a fresh machine lacks to fetch and build
# them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
recipe=$root/packaging/windows
host=x86_64-w64-mingw32
jobs=${CW_JOBS:-$(nproc)}

# The source packages and their versions, in build order (each after what it
# links). A version that leaves the mirror is a new recipe.
sources=(
  libogg=1.3.5-3
  libvorbis=1.3.7-1
  flac=1.4.2+ds-2
  opus=1.3.1-3
  lame=3.100-6
  mpg123=1.31.2-1+deb12u1
  libsndfile=1.2.0-1+deb12u1
  fftw3=3.3.10-1
  liquid-dsp=1.5.0-2
  portaudio19=19.6.0-1.2
)

tools=()
command -v dpkg-source >/dev/null || tools+=(dpkg-dev)
command -v ${host}-gcc-posix >/dev/null || tools+=(gcc-mingw-w64-x86-64-posix)
command -v ${host}-g++-posix >/dev/null || tools+=(g++-mingw-w64-x86-64-posix)
command -v cmake >/dev/null || tools+=(cmake)
command -v make >/dev/null || tools+=(make)
command -v autoreconf >/dev/null || tools+=(autoconf)
command -v automake >/dev/null || tools+=(automake)
command -v libtoolize >/dev/null || tools+=(libtool)
command -v pkg-config >/dev/null || tools+=(pkg-config)
command -v patch >/dev/null || tools+=(patch)
command -v xz >/dev/null || tools+=(xz-utils)
command -v bzip2 >/dev/null || tools+=(bzip2)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#tools[@]} -gt 0 ]; then
  "${sudo[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${tools[@]}" >&2
fi

hash=$({
  cat "$0" "$recipe"/*
  ${host}-gcc-posix --version
} | sha256sum | cut -c1-16)
base=${CW_WINDOWS_LIBS_CACHE:-/var/cache/cw-decoder}
prefix=$base/windows-libs-$hash
reuse_if_built() {
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
  fi
}
reuse_if_built
"${sudo[@]}" mkdir -p "$base"
[ -w "$base" ] || "${sudo[@]}" chown "$(id -u):$(id -g)" "$base"
# One build at a time per cache; a run that waited finds the work done.
exec 9>"$base/lock"
flock 9
reuse_if_built

# Installed straight into the prefix, whose pkg-config and CMake files name
# it; .complete is written last, so a run cut short is built again from the
# start.
rm -rf "$prefix"
mkdir -p "$prefix"
work=$(mktemp -d "$base/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"

# apt with the project's sources and lists of its own.
apt_options=(
  -o "Dir::Etc::SourceList=$recipe/debian-sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
)
apt-get "${apt_options[@]}" -q update >&2

# apt-get source, then dpkg-source -x with Debian's patches applied, then the
# project's own (packaging/windows/NAME-*.patch). The source package is kept
# as fetched, with those patches, in the prefix's source/NAME/: the
# corresponding source that goes with the programs built from it. Where the
# mirror lacks an upstream tarball's detached signature (a .asc the .dsc
# names; nothing here checks it against upstream's key), its line is struck
# from the working copy of the .dsc so that dpkg-source unpacks the rest,
# whose checksums apt has checked against the signed index.
fetch() {
  local name=${1%%=*} version=${1#*=}
  local dsc=${name}_${version#*:}.dsc
  local kept=$prefix/source/$name
  mkdir -p "$kept"
  (cd "$kept" && apt-get "${apt_options[@]}" -q source --download-only "$1" >&2) || true
  [ -f "$kept/$dsc" ] || { echo "could not fetch $1" >&2; exit 1; }
  cp "$kept"/* "$work/src/"
  local asc
  for asc in $(grep -o '[^ ]*\.orig[^ ]*\.asc$' "$work/src/$dsc" | sort -u); do
    [ -f "$work/src/$asc" ] || sed -i "/ ${asc//./\\.}\$/d" "$work/src/$dsc"
  done
  (cd "$work/src" && dpkg-source -x "$dsc" "$name" >&2)
  local fix
  for fix in "$recipe/$name"-*.patch; do
    if [ -f "$fix" ]; then
      patch -d "$work/src/$name" -p1 <"$fix" >&2
      cp "$fix" "$kept/"
    fi
  done
}

# A toolchain file for the libraries' CMake builds: the MinGW compilers,
# libraries looked for in the prefix only.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${host}-g++-posix)
set(CMAKE_RC_COMPILER ${host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${host} $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
# pkg-config sees the prefix's modules only, never the build machine's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
export CC=${host}-gcc-posix CXX=${host}-g++-posix
# Static libraries: FLAC's headers then declare no DLL imports.
export CFLAGS="-O2 -DFLAC__NO_DLL"
export CPPFLAGS="-I$prefix/include"
export LDFLAGS="-L$prefix/lib"

with_cmake() {
  local dir=$work/src/$1
  shift
  cmake -S "$dir" -B "$dir/build-windows" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >&2
  cmake --build "$dir/build-windows" --parallel "$jobs" >&2
  cmake --install "$dir/build-windows" >&2
}

with_configure() {
  local dir=$work/src/$1
  shift
  (cd "$dir" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    "$@" >&2 && make -j"$jobs" >&2 && make install >&2)
}

start=$SECONDS
for source in "${sources[@]}"; do
  fetch "$source"
done
with_cmake libogg -DINSTALL_DOCS=OFF
with_cmake libvorbis
with_cmake flac -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF
# Opus 1.3.1's release tarball lacks files its CMake build includes; its
# configure turns on _FORTIFY_SOURCE unless it is set, which on MinGW needs
# libssp.
with_configure opus --disable-doc --disable-extra-programs --disable-stack-protector \
  CPPFLAGS="$CPPFLAGS -D_FORTIFY_SOURCE=0"
with_configure lame --disable-frontend --disable-decoder --disable-gtktest
with_configure mpg123 --disable-components --enable-libmpg123
with_cmake libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF \
  -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON
# FFTW in single precision with the SIMD Debian builds it with on amd64.
with_configure fftw3 --enable-single --enable-sse --enable-avx --disable-fortran \
  --with-our-malloc
# liquid-dsp as Debian builds it (portable C, no SIMD), with FFTW; only its
# static library and header. Cross-compiling, configure cannot run malloc(0),
# which MinGW's C library answers with a pointer.
(cd "$work/src/liquid-dsp" && ./bootstrap.sh >&2 &&
  ac_cv_func_malloc_0_nonnull=yes ac_cv_func_realloc_0_nonnull=yes \
    ./configure --host=$host --prefix="$prefix" --enable-simdoverride >&2 &&
  make -j"$jobs" libliquid.a >&2 &&
  install -D -m 644 libliquid.a "$prefix/lib/libliquid.a" &&
  install -D -m 644 include/liquid.h "$prefix/include/liquid/liquid.h")

# PortAudio with the two host APIs every Windows since Vista has: WASAPI,
# the system's own (shared mode: whatever the mixer runs at), and MME, which
# reaches every device, virtual cables among them, at any rate.
with_configure portaudio19 --with-winapi=wmme,wasapi --without-jack --without-alsa

# The licences, for the programs that link the libraries statically: each
# source's own licence files and Debian's copyright file, and those of the
# MinGW-w64 runtime (its C runtime and winpthreads) and of GCC's (libgcc,
# libstdc++), linked into every program.
for source in "${sources[@]}"; do
  name=${source%%=*}
  mkdir -p "$prefix/share/licenses/$name"
  cp "$work/src/$name/debian/copyright" "$prefix/share/licenses/$name/"
  find "$work/src/$name" -maxdepth 1 -type f \( -name 'COPYING*' -o -name 'LICENSE*' \) \
    -exec cp {} "$prefix/share/licenses/$name/" \;
done
for runtime in mingw-w64-common gcc-mingw-w64-base; do
  mkdir -p "$prefix/share/licenses/$runtime"
  cp "/usr/share/doc/$runtime/copyright" "$prefix/share/licenses/$runtime/"
done

printf '%s\n' "${sources[@]}" >"$prefix/versions.txt"
touch "$prefix/.complete"
echo "built in $((SECONDS - start)) s" >&2
echo "$prefix"
