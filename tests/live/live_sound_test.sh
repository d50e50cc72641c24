#!/usr/bin/env bash
# cw_listen --device on a real sound server: a PulseAudio server of the
# test's own with a null sink (pulse_server.sh), a recording made by
# cw_listen_gen played into it with paplay as a receiver would play into a
# sound card, and cw_listen listening to the sink's monitor through
# PortAudio and ALSA. Checks that the live copy holds every frame line the
# file gives, at the time the sound was played (within a second), that
# Ctrl+C writes what was heard and ends with status 0, that a server that
# goes ends the run with a message and status 2, the lines so far kept, and
# that the user sees none of the sound libraries' own messages.
#
#   live_sound_test.sh CW_LISTEN CW_LISTEN_GEN [CW_LISTEN_EXE]
#
# With CW_LISTEN_EXE, the Windows build is the one listening, under Wine,
# whose winepulse driver takes the same server as the system's sound: on
# the sink's monitor through WASAPI (the file's copy is still the Linux
# build's). Status 77 (skipped) when the server cannot start, save in CI,
# where that fails the test.
set -uo pipefail
# Job control: the listener, started in the background, takes Ctrl+C's
# SIGINT as from a terminal (without it, a script's background jobs ignore
# SIGINT).
set -m
file_listen=$1
gen=$2
if [ -n "${3:-}" ]; then
  listener=(wine "$3")
  # Wine's own messages stay out; its Windows system is the user's, not
  # one made afresh in the server's HOME.
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
  monitor="Null Output (Windows WASAPI)"
  listed="Monitor of Null Output (Windows WASAPI)"
  default_input=--device="$monitor"
else
  listener=("$file_listen")
  monitor=pulse
  listed=" pulse (ALSA)"
  default_input=--device
fi
scratch=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pulse_server.sh"
listener_pid=
cleanup() {
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null
  stop_pulse_server
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

if ! start_pulse_server "$scratch"; then
  echo "the test's PulseAudio server could not be started:"
  tail -n 20 "$scratch/pulse.log"
  if [ -n "${CI:-}" ]; then
    echo "FAIL: in CI the server must start (scripts/install_deps.sh installs it)"
    exit 1
  fi
  echo "SKIP: no sound server to listen through"
  exit 77
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# The frame lines of a log (a frame's hexadecimal digits after the time),
# without their CR.
frame_lines() { tr -d '\r' <"$1" | grep -E '^\[[0-9:]{8}\] [0-9A-F]{16,}$' || true; }
# The frames a log holds, sure (frame lines) or not ("#" lines with what
# was heard): a borderline frame may go either way in two copies.
heard_frames() { grep -oE '[0-9A-F]{46}' "$1" || true; }
# A log line's time in seconds since midnight.
seconds_of() { local t=${1:1:8}; echo $((10#${t:0:2} * 3600 + 10#${t:3:2} * 60 + 10#${t:6:2})); }
# Every line of standard error is the listener's own.
only_own_messages() {
  if grep -v '^cw_listen: ' "$1" >/dev/null; then
    fail "$2: standard error holds messages not the listener's:"
    grep -v '^cw_listen: ' "$1"
  fi
}
# Starts the listener in the background on $1 (a --device argument), its
# log in $2; waits until it listens.
start_listener() {
  "${listener[@]}" "$1" -o "$2" --verbose 2>"$2.err" &
  listener_pid=$!
  local tries
  for tries in $(seq 300); do
    grep -q "listening to" "$2.err" 2>/dev/null && return 0
    kill -0 "$listener_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "cw_listen $1 did not start listening:"
  cat "$2.err"
  return 1
}
# Waits for the listener; gives its status.
listener_status() {
  wait "$listener_pid"
  local status=$?
  listener_pid=
  return $status
}

# The sound inputs, the server's among them, and nothing else said.
"${listener[@]}" --list-devices >devices.txt 2>devices.err
grep -qF "$listed" devices.txt || fail "--list-devices does not list $listed: $(cat devices.txt)"
[ -s devices.err ] && fail "--list-devices wrote to standard error: $(cat devices.err)"

# A copy of two transmissions, live, ended by Ctrl+C soon after the sound
# ends: the last frame is written by the end's decoding, before its pause is
# over. The playback starts on a whole second, which the file's copy is
# then told as its start. A sound server starved of time (a loaded
# machine) loses samples: the listener then hears that window as lost
# audio, and the copy is tried again, up to three times.
"$gen" --seed 11 --snr 20 --rate "$CW_SINK_RATE" --wpm 30 --transmissions 2 --pause 1 \
  recording.wav >/dev/null
for attempt in 1 2 3; do
  if start_listener --device="$monitor" live.txt; then
    sleep 1
    nanoseconds=$(date +%N)
    sleep "$(printf '0.%09d' $((1000000000 - 10#$nanoseconds)))"
    start=$(date -u +%H:%M:%S)
    paplay --device="$CW_SINK" --latency-msec=50 recording.wav
    sleep 0.5
    kill -INT "$listener_pid"
    listener_status
    status=$?
    [ "$status" -eq 0 ] || fail "Ctrl+C ended the run with status $status, not 0"
    only_own_messages live.txt.err "the live copy"
    if grep -qF "(not sure: lost audio)" live.txt && [ "$attempt" -lt 3 ]; then
      echo "attempt $attempt: the server lost samples; again"
      cat live.txt live.txt.err
      continue
    fi
    "$file_listen" --start "$start" recording.wav >file.txt 2>/dev/null
    [ "$(frame_lines file.txt | wc -l)" -eq 2 ] || fail "the file's copy is short: $(cat file.txt)"
    while IFS= read -r line; do
      text=${line:11}
      live=$(frame_lines live.txt | grep -F -- "] $text" | head -n 1)
      if [ -z "$live" ]; then
        fail "the live copy lacks '$line'"
        continue
      fi
      offset=$(($(seconds_of "$live") - $(seconds_of "$line")))
      offset=$(((offset + 129600) % 86400 - 43200))
      [ "${offset#-}" -le 1 ] || fail "'$text' heard live at ${live:1:8}, played at ${line:1:8}"
    done < <(frame_lines file.txt)
    echo "file copy (played from $start UTC):"
    cat file.txt
    echo "live copy:"
    cat live.txt
    cat live.txt.err
  fi
  break
done

# The server goes while the listener runs, after a transmission: status 2,
# a message, and the transmission's lines in the log. Where the server lost
# samples before it went (a loaded machine), the lines are those of lost
# audio, and it is tried again with a new server, up to three times.
"$gen" --seed 12 --snr 20 --rate "$CW_SINK_RATE" --wpm 40 --transmissions 1 --pause 1 \
  short.wav >/dev/null
"$file_listen" short.wav >short.txt 2>/dev/null
for attempt in 1 2 3; do
  if [ "$attempt" -gt 1 ] && ! start_pulse_server "$scratch"; then
    fail "the server could not be started again: $(tail -n 20 "$scratch/pulse.log")"
    break
  fi
  start_listener "$default_input" gone.txt || break
  paplay --device="$CW_SINK" --latency-msec=50 short.wav
  sleep 2
  stop_pulse_server
  listener_status
  status=$?
  [ "$status" -eq 2 ] || fail "the server's going ended the run with status $status, not 2"
  grep -q "cw_listen: the sound input has" gone.txt.err ||
    fail "no message says that the input went: $(cat gone.txt.err)"
  only_own_messages gone.txt.err "the server's going"
  if grep -qF "(not sure: lost audio)" gone.txt && [ "$attempt" -lt 3 ]; then
    echo "attempt $attempt: the server lost samples before it went; again"
    cat gone.txt gone.txt.err
    rm -f gone.txt
    continue
  fi
  [ -n "$(heard_frames short.txt)" ] && [ "$(heard_frames gone.txt)" = "$(heard_frames short.txt)" ] ||
    fail "the lines heard before the server went are not all kept: $(cat gone.txt)"
  break
done

exit $failed
