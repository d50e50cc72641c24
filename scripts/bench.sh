#!/usr/bin/env bash
# Builds the decoder (Release) and measures it against the floor on a
# generated log of 2,000,000 frames; prints the medians, the ratio and the
# peak memory. Run by hand, on an otherwise idle machine. Options go to the
# runner: --frames N, --runs R, --seed S, --dir DIR (default: a cw_bench
# folder in the temporary directory; it takes about 300 MB).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" >/dev/null
exec "$root/build/bench/cw_bench" "$@"
