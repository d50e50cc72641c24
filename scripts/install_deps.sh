#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build's needs this machine
# lacks: the compiler, CMake, GoogleTest, Google Benchmark and cw_listen's
# libraries (libsndfile, liquid-dsp, FFTW), and ebook2cw, whose recordings
# the listener's tests hear, PortAudio for its sound input, and PulseAudio
# with ALSA's plug-in for it, the sound server its live test starts; with "clang"
# also clang, with "fuzz" clang and libFuzzer, with "windows" MinGW-w64, Wine
# and the GoogleTest sources, with "viewer" Chromium and Node.js, with
# "listen-bench" multimon-ng, SoX, opus-tools and LAME for the listener's benchmark
# and calibration, matplotlib for the calibration's plot, and fldigi with
# Xvfb, PulseAudio and ip for the bench's --fldigi column
# (scripts/fldigi_copy.py). Does nothing
# where all of it is there.
set -euo pipefail

packages=()
command -v g++ >/dev/null || packages+=(g++)
command -v cmake >/dev/null || packages+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || packages+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || packages+=(libbenchmark-dev)
# cw_listen's libraries.
command -v pkg-config >/dev/null || packages+=(pkg-config)
[ -f /usr/include/sndfile.h ] || packages+=(libsndfile1-dev)
[ -f /usr/include/liquid/liquid.h ] || packages+=(libliquid-dev)
[ -f /usr/include/fftw3.h ] || packages+=(libfftw3-dev)
command -v ebook2cw >/dev/null || packages+=(ebook2cw)
[ -f /usr/include/portaudio.h ] || packages+=(portaudio19-dev)
[ -f /usr/include/alsa/asoundlib.h ] || packages+=(libasound2-dev)
command -v pulseaudio >/dev/null || packages+=(pulseaudio)
command -v paplay >/dev/null || packages+=(pulseaudio-utils)
compgen -G '/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so' >/dev/null ||
  packages+=(libasound2-plugins)
if [ "${1:-}" = clang ] || [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null || packages+=(clang)
fi
if [ "${1:-}" = windows ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-x86-64-posix)
  command -v wine >/dev/null || packages+=(wine wine64)
  [ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
fi
if [ "${1:-}" = viewer ]; then
  command -v chromium >/dev/null || packages+=(chromium)
  command -v npm >/dev/null || packages+=(nodejs npm)
fi
if [ "${1:-}" = listen-bench ]; then
  command -v multimon-ng >/dev/null || packages+=(multimon-ng)
  command -v sox >/dev/null || packages+=(sox)
  command -v opusenc >/dev/null || packages+=(opus-tools)
  command -v lame >/dev/null || packages+=(lame)
  # The calibration's plot.
  python3 -c 'import matplotlib' 2>/dev/null || packages+=(python3-matplotlib)
  command -v fldigi >/dev/null || packages+=(fldigi)
  command -v Xvfb >/dev/null || packages+=(xvfb)
  command -v pulseaudio >/dev/null || packages+=(pulseaudio)
  command -v paplay >/dev/null || packages+=(pulseaudio-utils)
  command -v ip >/dev/null || packages+=(iproute2)
fi
if [ "${1:-}" = fuzz ]; then
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    packages+=(libclang-rt-dev)
fi

if [ ${#packages[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Another install running (a second build script) holds dpkg's lock: wait
  # for it rather than fail.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  "${sudo[@]}" apt-get "${wait_lock[@]}" update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_lock[@]}" install -y -q "${packages[@]}"
fi
