#!/usr/bin/env bash
# Runs the viewer's tests in headless Chromium: builds the decoder (the tests
# make their tables with it), installs Chromium, Node.js and the pinned node
# packages where missing, and runs node's test runner. Screenshots are left
# in viewer/test/out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
bash "$root/scripts/install_deps.sh" viewer
cd "$root/viewer"
npm ci --no-audit --no-fund --loglevel=error
CW_DECODER="$root/build/cw_decoder" node --test test/
