#!/usr/bin/env python3
"""fldigi's CW copy of a recording, for the listener's benchmark.

fldigi has no way to read a file faster than real time from its command
line, so the recording is played to it as a receiver would: a PulseAudio
daemon of its own (a null sink, whose monitor is the default source) is
fldigi's sound card, and paplay plays the recording into it. fldigi runs
under an Xvfb of its own (a free display that Xvfb picks), with a scratch
HOME and configuration folder (so that nothing of the user's is read or
written), in CW mode with its speed tracking on, the tone set to the
recording's and its AFC on. What it copied is read back over its XML-RPC
interface on 127.0.0.1. fldigi listens on every address whatever it is
told, so all of it runs in a network namespace of its own (unshare -n, as
root) where there is only the loopback; where no namespace can be made it
runs beside the machine's network, with a warning. Every process it starts
is ended, and the scratch folder removed, however the copy ends; the whole
copy is bounded by the recording's length and a margin.

Needs fldigi, Xvfb, PulseAudio (pulseaudio, paplay, pactl), SoX and ip:
bash scripts/install_deps.sh listen-bench.

    python3 scripts/fldigi_copy.py [--tone HZ] [--wpm WPM] recording.wav
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import wave
import xmlrpc.client

# The sample rate fed to fldigi [Hz]: its CW modem's own.
RATE = 8000
# How long fldigi, Xvfb and PulseAudio may take to start [s]: fldigi builds
# its windows and modems first, slowly on a busy machine.
START_S = 60
# What fldigi still writes after the audio ends [s]: the last character and
# word wait for the gap after them, and the sound path holds some audio.
TAIL_S = 4
# Beyond the recording's length, how long paplay may take [s] before the
# copy gives up.
PLAY_MARGIN_S = 30
# How long one XML-RPC call may take [s]: a hung fldigi ends the copy.
CALL_S = 30
# How long a process is given to end on SIGTERM before SIGKILL [s].
END_S = 3

# fldigi's settings before its first start: PulseAudio as the sound card
# (its index 2), no confirmation to leave, and the first-start wizard never
# shown (it is shown while no settings file exists).
SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<FLDIGI_DEFS>
<FLDIGI_VERSION>4.1.23</FLDIGI_VERSION>
<AUDIOIO>2</AUDIOIO>
<CONFIRMEXIT>0</CONFIRMEXIT>
<CWTRACK>1</CWTRACK>
{speed}</FLDIGI_DEFS>
"""


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Processes:
    """The processes a copy started, each in a session of its own, ended
    (their whole group) in the reverse order."""

    def __init__(self):
        self.started = []

    def start(self, command, **kwargs):
        p = subprocess.Popen(command, start_new_session=True, stdin=subprocess.DEVNULL,
                             **kwargs)
        self.started.append(p)
        return p

    def end_all(self, term_s=END_S):
        for p in reversed(self.started):
            for sig, wait_s in ((signal.SIGTERM, term_s), (signal.SIGKILL, END_S)):
                if p.poll() is not None:
                    break
                try:
                    os.killpg(p.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    p.wait(wait_s)
                except subprocess.TimeoutExpired:
                    pass
        self.started = []


def _wait_for(what, probe, deadline):
    """Calls probe() until it gives something true; None at the deadline."""
    while time.monotonic() < deadline:
        try:
            got = probe()
            if got:
                return got
        except (OSError, xmlrpc.client.Error):
            pass
        time.sleep(0.2)
    print(f"fldigi_copy: {what} did not come up", file=sys.stderr)
    return None


def _xvfb(procs, work, log):
    """Starts Xvfb on a display it picks (-displayfd); gives ':N' or None."""
    read_fd, write_fd = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-auth", os.path.join(work, "xauth")],
                pass_fds=(write_fd,), stdout=log, stderr=log)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        number = r.readline().strip()
    return f":{number.decode()}" if number.isdigit() else None


# How long the copy in a namespace is given to end its own processes on
# SIGTERM [s]: each of its four processes may take END_S twice.
END_ISOLATED_S = 8 * END_S + 2


def _namespace_works():
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "-n", "true"], capture_output=True).returncode == 0


def copy(wav, tone=None, wpm=None):
    """fldigi's copy of `wav`: (its text, or None where it failed; the
    seconds it took). Run in a network namespace of its own where one can be
    made."""
    if not _namespace_works():
        print("fldigi_copy: no network namespace (unshare -n): fldigi runs beside the "
              "machine's network", file=sys.stderr)
        return copy_here(wav, tone, wpm)
    started = time.monotonic()
    command = ["unshare", "-n", sys.executable, os.path.abspath(__file__), "--here",
               "--quiet", wav]
    command += ["--tone", f"{tone:g}"] if tone else []
    command += ["--wpm", f"{wpm:g}"] if wpm else []
    procs = Processes()
    try:
        old = signal.signal(signal.SIGTERM, _exit_on_term)
    except ValueError:  # not the main thread: signals are not ours to take
        old = None
    try:
        inner = procs.start(command, stdout=subprocess.PIPE)
        out, _ = inner.communicate()
        text = out.decode("latin1") if inner.returncode == 0 else None
        return text, time.monotonic() - started
    finally:
        procs.end_all(END_ISOLATED_S)
        if old is not None:
            signal.signal(signal.SIGTERM, old)


def copy_here(wav, tone=None, wpm=None):
    """copy() in this process's own network."""
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="cw_fldigi_")
    procs = Processes()
    # A SIGTERM (a pool of workers ended) would stop Python without its
    # "finally": made an exit, so that fldigi and the rest are ended too.
    try:
        old = signal.signal(signal.SIGTERM, _exit_on_term)
    except ValueError:  # not the main thread: signals are not ours to take
        old = None
    try:
        try:
            text = _copy(wav, tone, wpm, work, procs)
        except (OSError, xmlrpc.client.Error) as e:  # fldigi hung or went away
            print(f"fldigi_copy: {e}", file=sys.stderr)
            text = None
        return text, time.monotonic() - started
    finally:
        procs.end_all()
        shutil.rmtree(work, ignore_errors=True)
        if old is not None:
            signal.signal(signal.SIGTERM, old)


def _exit_on_term(signum, frame):
    raise SystemExit(128 + signum)


def _copy(wav, tone, wpm, work, procs):
    home = os.path.join(work, "home")
    config = os.path.join(work, "config")
    pulse = os.path.join(work, "pulse")
    for d in (home, config, pulse):
        os.makedirs(d)
    log = open(os.path.join(work, "log.txt"), "wb")
    feed = os.path.join(work, "feed.wav")
    if subprocess.run(["sox", "-q", "-D", "-G", wav, "-r", str(RATE), "-c", "1", "-b", "16",
                       feed], stdout=log, stderr=log).returncode != 0:
        print(f"fldigi_copy: SoX could not read {wav}", file=sys.stderr)
        return None
    with wave.open(feed) as w:
        seconds = w.getnframes() / w.getframerate()

    server = "unix:" + os.path.join(pulse, "native")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_RUNTIME_DIR": pulse, "PULSE_RUNTIME_PATH": pulse, "PULSE_SERVER": server}
    deadline = time.monotonic() + START_S

    # PulseAudio of its own: no default script, no modules but these.
    procs.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                 "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                 "-L", f"module-native-protocol-unix socket={server[5:]} auth-anonymous=1",
                 "-L", f"module-null-sink sink_name=feed rate={RATE} channels=1"],
                env=env, stdout=log, stderr=log)
    if not _wait_for("PulseAudio", lambda: subprocess.run(
            ["pactl", "set-default-source", "feed.monitor"], env=env,
            capture_output=True).returncode == 0, deadline):
        return None
    subprocess.run(["pactl", "set-default-sink", "feed"], env=env, capture_output=True)

    display = _xvfb(procs, work, log)
    if display is None:
        print("fldigi_copy: Xvfb gave no display", file=sys.stderr)
        return None

    with open(os.path.join(config, "fldigi_def.xml"), "w") as f:
        f.write(SETTINGS.format(speed=f"<CWSPEED>{wpm:g}</CWSPEED>\n" if wpm else ""))
    port = free_port()
    # Its other servers on ports of their own, so that copies run side by
    # side; its message queues on keys of their own for the same reason.
    key = 0x10000 + (os.getpid() % 0x7000) * 2
    procs.start(["fldigi", "--home-dir", home + "/", "--config-dir", config + "/",
                 "--xmlrpc-server-address", "127.0.0.1", "--xmlrpc-server-port", str(port),
                 "--arq-server-address", "127.0.0.1", "--arq-server-port", str(free_port()),
                 "--kiss-server-address", "127.0.0.1",
                 "--kiss-server-port-io", str(free_port()),
                 "--kiss-server-port-o", str(free_port()),
                 "--rx-ipc-key", str(key), "--tx-ipc-key", str(key + 1)],
                env={**env, "DISPLAY": display}, stdout=log, stderr=log, cwd=work)
    socket.setdefaulttimeout(CALL_S)
    rpc = xmlrpc.client.ServerProxy(f"http://127.0.0.1:{port}")
    if not _wait_for("fldigi's XML-RPC", rpc.fldigi.version, deadline):
        return None
    rpc.modem.set_by_name("CW")
    if not _wait_for("fldigi's CW modem", lambda: rpc.modem.get_name() == "CW", deadline):
        return None
    if tone:
        rpc.modem.set_carrier(int(round(tone)))
    rpc.main.set_afc(True)
    rpc.main.set_squelch(False)
    # Its sound card open: a stream recording from the null sink's monitor.
    if not _wait_for("fldigi's sound input", lambda: subprocess.run(
            ["pactl", "list", "short", "source-outputs"], env=env, capture_output=True,
            text=True).stdout.strip(), deadline):
        return None
    rpc.text.clear_rx()

    play = procs.start(["paplay", "--device=feed", feed], env=env, stdout=log, stderr=log)
    try:
        play.wait(seconds + PLAY_MARGIN_S)
    except subprocess.TimeoutExpired:
        print("fldigi_copy: the playback took too long", file=sys.stderr)
        return None
    if play.returncode != 0:
        print("fldigi_copy: paplay failed", file=sys.stderr)
        return None
    time.sleep(TAIL_S)
    length = rpc.text.get_rx_length()
    text = rpc.text.get_rx(0, length)
    return (text.data if isinstance(text, xmlrpc.client.Binary) else
            str(text).encode()).decode("latin1")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("wav")
    p.add_argument("--tone", type=float, help="the recording's tone [Hz]")
    p.add_argument("--wpm", type=float, help="fldigi's speed to start from (it tracks)")
    p.add_argument("--here", action="store_true",
                   help="in this network (inside the namespace: its loopback brought up)")
    p.add_argument("--quiet", action="store_true", help="the text alone, as it came")
    args = p.parse_args()
    if args.here:
        # A new namespace's loopback is down; outside one, it is up already.
        subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True)
        text, seconds = copy_here(args.wav, args.tone, args.wpm)
    else:
        text, seconds = copy(args.wav, args.tone, args.wpm)
    if text is None:
        return 1
    if args.quiet:
        sys.stdout.write(text)
        return 0
    print(text)
    print(f"{seconds:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
