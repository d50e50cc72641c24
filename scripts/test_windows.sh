#!/usr/bin/env bash
# Builds the Windows programs and runs the Windows suite under Wine: the unit
# tests built for Windows, then the end-to-end tests (Linux programs, from
# build/) driving cw_decoder.exe with the same cases as the Linux build, and
# cw_listen.exe against the Linux cw_listen on the same recordings, and
# cw_listen.exe live from a sound server (tests/live/live_sound_test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build_windows.sh"
bash "$root/scripts/build.sh"
cd "$root"
# Wine's own messages stay out of the log; its Windows system is made once,
# before the first test.
export WINEDEBUG=-all
wineboot --init >/dev/null 2>&1 || true
ctest --preset windows
CW_DECODER_UNDER_TEST=build-windows/cw_decoder.exe \
  CW_HOLD_FILE=build-windows/tests/cw_hold_file.exe \
  build/tests/cw_cli_tests --gtest_brief=1
CW_LISTEN_UNDER_TEST=build-windows/cw_listen.exe \
  build/tests/cw_listen_windows_tests --gtest_brief=1
# cw_listen.exe live on a sound server of the test's own, through Wine's
# PulseAudio driver and WASAPI.
bash tests/live/live_sound_test.sh "$root/build/cw_listen" "$root/build/cw_listen_gen" \
  "$root/build-windows/cw_listen.exe"
