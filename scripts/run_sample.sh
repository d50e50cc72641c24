#!/usr/bin/env bash
# Builds the decoder and runs it on the shipped sample, in a scratch directory
# so that the source tree stays clean. The decoder waits when it is done:
# press Ctrl+C to end it. The table it wrote stays in the scratch directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cw_sample.XXXXXX")
cp "$root/sample/inputCW.txt" "$scratch/"
echo "Decoding $scratch/inputCW.txt; the table goes to $scratch/outputCW.csv. Ctrl+C ends the decoder."
cd "$scratch"
exec "$root/build/cw_decoder"
