#!/usr/bin/env bash
# Benchmark of cw_listen live, run by hand (not in CI): a sound server of
# its own with a null sink (tests/live/pulse_server.sh), a recording of
# beacon transmissions played into it over and over, and cw_listen
# --device on the sink's monitor for SECONDS (default an hour) at 48 kHz.
# Every MINUTE seconds it writes the listener's resident memory and the
# share of one core it has used since the last line; at the end the
# memory's growth after the first WARM seconds and the share over the run.
#
#   bash scripts/live_bench.sh [SECONDS] [MINUTE] [WARM]
#
# Builds nothing: the programs are build/'s (scripts/build.sh).
set -euo pipefail
# Job control: the listener in the background takes SIGINT (Ctrl+C) at the
# end, which a script's background jobs otherwise ignore.
set -m
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
step=${2:-60}
warm=${3:-300}
scratch=$(mktemp -d)
. "$root/tests/live/pulse_server.sh"
player=
listener=
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  stop_pulse_server
  rm -rf "$scratch"
}
trap cleanup EXIT
start_pulse_server "$scratch" || { cat "$scratch/pulse.log"; exit 1; }
cd "$scratch"
# About ten minutes of transmissions, 20 WPM, at 10 dB.
"$root/build/cw_listen_gen" --seed 900 --snr 10 --rate "$CW_SINK_RATE" --transmissions 12 \
  recording.wav >/dev/null
"$root/build/cw_listen" --device=pulse -o log.txt 2>listen.err &
listener=$!
sleep 2
(while true; do paplay --device="$CW_SINK" recording.wav || exit; done) &
player=$!

ticks=$(getconf CLK_TCK)
# The listener's CPU time in ticks (user and system) and resident memory [KiB].
cpu_ticks() { awk '{print $14 + $15}' "/proc/$listener/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$listener/status"; }
began=$(date +%s.%N)
last_ticks=$(cpu_ticks)
last_time=$began
warm_rss=
printf '%8s %10s %12s\n' "time [s]" "RSS [KiB]" "core [%]"
while :; do
  sleep "$step"
  now=$(date +%s.%N)
  ticks_now=$(cpu_ticks)
  rss=$(rss_kib)
  elapsed=$(echo "$now - $began" | bc)
  share=$(echo "scale=2; 100 * ($ticks_now - $last_ticks) / $ticks / ($now - $last_time)" | bc)
  printf '%8.0f %10d %12s\n' "$elapsed" "$rss" "$share"
  if [ -z "$warm_rss" ] && [ "$(echo "$elapsed >= $warm" | bc)" = 1 ]; then warm_rss=$rss; fi
  last_ticks=$ticks_now
  last_time=$now
  [ "$(echo "$elapsed >= $seconds" | bc)" = 1 ] && break
done
total=$(echo "scale=2; 100 * $ticks_now / $ticks / $elapsed" | bc)
kill -INT "$listener"
wait "$listener" || true
listener=
echo "resident memory after ${warm} s: ${warm_rss:-?} KiB, at the end: $rss KiB"
echo "share of one core over the run: $total % (listener's CPU time from its start)"
echo "log lines: $(wc -l <log.txt), frame lines: $(grep -cE '^\[[0-9:]{8}\] [0-9A-F]{16,}' log.txt || true)"
grep -v '^cw_listen: listening' listen.err || true
