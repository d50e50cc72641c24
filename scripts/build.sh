#!/usr/bin/env bash
# Configures and builds the decoder, its tests and benchmarks in build/
# (the release preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/configure.sh"
build_preset release
