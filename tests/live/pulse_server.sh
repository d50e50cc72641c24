# A PulseAudio server of the test's own, with a null sink (a sound card
# that plays into nothing, at the pace of a real one) whose monitor is a
# sound input: no sound card or desktop session is needed. Sourced by the
# live test and the live benchmark:
#
#   . tests/live/pulse_server.sh
#   start_pulse_server DIR || skip   # the server's files go in DIR
#   ... paplay --device=$CW_SINK ...; cw_listen --device pulse ...
#   stop_pulse_server
#
# The server runs as whoever runs the test, root in CI, where PulseAudio
# wants --system=false said; its socket, cookie and state stay in DIR
# (XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH, HOME), so that the machine's own
# sound set-up, if any, is neither used nor touched. PortAudio reaches it
# through ALSA's "pulse" device (libasound2-plugins), which records from
# PULSE_SOURCE: the null sink's monitor.

CW_SINK=cw_null
CW_SINK_RATE=48000
pulse_pid=

start_pulse_server() {
  local dir=$1
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  export XDG_RUNTIME_DIR=$dir/runtime PULSE_RUNTIME_PATH=$dir/runtime/pulse HOME=$dir/home
  export PULSE_SERVER=unix:$dir/runtime/pulse/native PULSE_SOURCE=$CW_SINK.monitor
  unset DBUS_SESSION_BUS_ADDRESS
  if ! command -v pulseaudio >/dev/null || ! command -v paplay >/dev/null; then
    echo "pulseaudio or paplay is not installed (scripts/install_deps.sh installs them)" \
      >"$dir/pulse.log"
    return 1
  fi
  # -n: no default script (no sound card, no session bus); the null sink at
  # one channel and the rate of the recordings, and the native protocol for
  # the clients, open to any of this machine's users.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
    --disallow-module-loading=false --use-pid-file=false --log-target=stderr \
    -L "module-null-sink sink_name=$CW_SINK rate=$CW_SINK_RATE channels=1" \
    -L "module-native-protocol-unix auth-anonymous=1" >"$dir/pulse.log" 2>&1 &
  pulse_pid=$!
  local tries
  for tries in $(seq 50); do
    if pactl list short sources 2>/dev/null | grep -q "^[0-9]*[[:space:]]$CW_SINK.monitor"; then
      return 0
    fi
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.2
  done
  stop_pulse_server
  return 1
}

stop_pulse_server() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  pulse_pid=
}
