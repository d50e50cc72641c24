"""Recordings for the listener's benchmark and calibration, and what the
listeners wrote of them.

A condition is a way of making a recording: cw_listen_gen with some of its
impairments, or ebook2cw (another program's keying, phase and timing) with
cw_listen_gen --impair laying the noise over it, or cw_listen_gen's
recording encoded at a low bitrate and decoded back (opusdec, LAME: CODECS).
make_recording() makes one
for a condition, an SNR and a seed and gives its truth; listen() and
multimon() run the two listeners on it and give what they wrote.
Used by scripts/listen_bench.py and scripts/listen_calibrate.py.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import wave
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEX46 = re.compile(r"[0-9A-F]{46}")
UNSURE = re.compile(r'^# \[[0-9:]{8}\] heard "([^"]*)" \(not sure: (.*)\) ?$')
# How likely a "#" line's reading is to be right, where it says.
RIGHT = re.compile(r'([0-9.]+) % right$')

# Each condition: a title, and how the recording is made: its speed, the
# options of cw_listen_gen (for ebook2cw, options of its own that replace
# its defaults below), whether its tone must lie off the grid of whole
# cycles per unit (where a phase restarting at every element would
# otherwise meet the phase it had), and for ebook2cw its output format.
CONDITIONS = {
    "steady": ("20 WPM, steady tone", 20, [], False, None),
    "slow-fading": ("20 WPM, fading by 6 dB once in 20 s", 20,
                    ["--fade-db", "6", "--fade-period", "20"], False, None),
    "fast-fading": ("20 WPM, fading by 10 dB once in 3 s", 20,
                    ["--fade-db", "10", "--fade-period", "3"], False, None),
    "fastest-fading": ("20 WPM, fading by 10 dB once in 2 s", 20,
                       ["--fade-db", "10", "--fade-period", "2"], False, None),
    "spin-fading": ("20 WPM, fading by 8 dB once in 4 s (a spinning satellite), drifting by "
                    "0.5 Hz a second", 20,
                    ["--fade-db", "8", "--fade-period", "4", "--drift-rate", "0.5"], False, None),
    "wandering": ("20 WPM, tone wandering by 30 Hz (20 s), fading by half, 5 % jitter", 20,
                  ["--drift", "30", "--drift-period", "20", "--fade", "0.5", "--jitter", "0.05"],
                  False, None),
    "drift": ("20 WPM, tone drifting by 0.5 Hz a second", 20, ["--drift-rate", "0.5"], False,
              None),
    "fast-drift": ("20 WPM, tone drifting by 2 Hz a second (a satellite's Doppler shift)", 20,
                   ["--drift-rate", "2"], False, None),
    "carrier": ("20 WPM, a steady carrier 100 Hz away, 6 dB below the tone", 20,
                ["--carrier", "100,-6"], False, None),
    "second-signal": ("20 WPM, a second keyed signal 200 Hz away, 6 dB weaker", 20,
                      ["--second-signal", "200,-6"], False, None),
    "phase-restarts": ("20 WPM, the tone's phase restarting at every element", 20,
                       ["--phase", "restarts"], True, None),
    "farnsworth": ("characters at 20 WPM, spaced as 12 WPM (Farnsworth)", 20,
                   ["--effective-wpm", "12"], False, None),
    "slow-edges": ("20 WPM, key edges of 20 ms (a third of a dot)", 20, ["--edge", "20"], False,
                   None),
    "wpm12": ("12 WPM", 12, [], False, None),
    "wpm30": ("30 WPM", 30, [], False, None),
    "wpm35": ("35 WPM", 35, [], False, None),
    "dropouts": ("20 WPM, 3 dropouts of 60 to 500 ms at random places", 20,
                 ["--dropouts", "3"], False, None),
    "cut-file": ("20 WPM, the file ending inside the last frame's last character", 20,
                 ["--cut", "file"], False, None),
    "cut-tone": ("20 WPM, the tone stopping inside the last frame's last character", 20,
                 ["--cut", "tone"], False, None),
    "other-modes": ("20 WPM, 1 frame in 5 of another mode code", 20,
                    ["--other-modes", "0.2"], False, None),
    "ebook2cw-ogg": ("ebook2cw, 20 WPM, OGG/Vorbis, edges of 50 samples (6.25 ms)", 20, [],
                     True, "ogg"),
    "ebook2cw-mp3": ("ebook2cw, 20 WPM, MP3 (32 kbit/s), edges of 50 samples (6.25 ms)", 20,
                     [], True, "mp3"),
    "ebook2cw-farnsworth": ("ebook2cw, characters at 20 WPM spaced as 12 WPM (Farnsworth), OGG",
                            20, ["-e", "12"], True, "ogg"),
    "ebook2cw-edges": ("ebook2cw, 20 WPM, edges of 160 samples (20 ms), OGG", 20,
                       ["-R", "160", "-F", "160"], True, "ogg"),
    "ebook2cw-wpm12": ("ebook2cw, 12 WPM, OGG", 12, [], True, "ogg"),
    "ebook2cw-wpm30": ("ebook2cw, 30 WPM, OGG", 30, [], True, "ogg"),
    # What a receiver on the air delivers.
    "bursts-0.3": ("20 WPM, static: 0.3 bursts a second of 1 to 20 ms, 20 to 30 dB above the "
                   "noise", 20, ["--bursts", "0.3,25"], False, None),
    "bursts-1": ("20 WPM, static: 1 burst a second of 1 to 20 ms, 20 to 30 dB above the noise",
                 20, ["--bursts", "1,25"], False, None),
    "station-400": ("20 WPM, another station keying plain text at 25 WPM, 400 Hz away, 20 dB "
                    "stronger", 20, ["--station", "400,20"], False, None),
    "station-150": ("20 WPM, another station keying plain text at 25 WPM, 150 Hz away, 20 dB "
                    "stronger", 20, ["--station", "150,20"], False, None),
    "late-400": ("20 WPM, beginning after 60 s of another station alone, keying plain text at "
                 "25 WPM, 400 Hz away, 20 dB stronger", 20,
                 ["--station", "400,20", "--lead", "60"], False, None),
    "late-noise": ("20 WPM, beginning after 60 s of noise alone", 20, ["--lead", "60"],
                   False, None),
    "doppler": ("20 WPM, a pass's Doppler curve: 800 Hz down over the recording, 6 Hz/s at its "
                "steepest", 20, ["--doppler", "800,6"], False, None),
    "doppler-20": ("20 WPM, a pass's Doppler curve: 800 Hz down over the recording, 20 Hz/s at "
                   "its steepest", 20, ["--doppler", "800,20"], False, None),
    "drift-6": ("20 WPM, tone drifting by 6 Hz a second", 20, ["--drift-rate", "6"], False,
                None),
    "drift-10": ("20 WPM, tone drifting by 10 Hz a second", 20, ["--drift-rate", "10"], False,
                 None),
    "weight": ("20 WPM, heavy weight: dots of 1.2 units, dashes of 3.5 dots, gaps 0.2 units "
               "shorter", 20, ["--weight", "1.2", "--dash", "3.5"], False, None),
    "jitter-15": ("20 WPM, timing jitter of 15 % of a unit", 20, ["--jitter", "0.15"], False,
                  None),
    "jitter-25": ("20 WPM, timing jitter of 25 % of a unit", 20, ["--jitter", "0.25"], False,
                  None),
    "hand": ("20 WPM, hand keying: the speed wandering by 20 %, gaps as uneven", 20,
             ["--hand", "0.2"], False, None),
    "agc": ("20 WPM, a receiver's AGC (attack 50 ms, release 300 ms)", 20, ["--agc", "50,300"],
            False, None),
    "buzz": ("20 WPM, a mains buzz: equal harmonics of 50 Hz, one 3 Hz from the tone, at its "
             "level", 20, ["--buzz", "3,0"], False, None),
    "echo": ("20 WPM, an echo 120 ms late, 6 dB down", 20, ["--echo", "120,-6"], False, None),
    "opus-12k": ("20 WPM, through Opus at 12 kbit/s", 20, ["--bitrate", "12"], False, None),
    "mp3-16k": ("20 WPM, through MP3 at 16 kbit/s (constant)", 20, ["--bitrate", "16"], False,
                None),
}

# The conditions of a real receiver above, the group "receiver" in the
# scripts' --conditions.
RECEIVER = [c for c in CONDITIONS
            if c.startswith(("bursts", "station", "late-", "doppler", "drift-"))
            or c in ("weight", "jitter-15", "jitter-25", "hand", "agc", "buzz", "echo",
                     "opus-12k", "mp3-16k")]

# Conditions whose recording cw_listen_gen encodes (its name's format, at
# its --bitrate) and that are heard decoded back to a WAV: the format and
# the decoder's command (input, output).
CODECS = {
    "opus-12k": ("opus", lambda a, b: ["opusdec", "--quiet", "--rate", str(RATE), a, b]),
    "mp3-16k": ("mp3", lambda a, b: ["lame", "--quiet", "--decode", a, b]),
}



def add_custom_condition(options):
    """A condition "custom": cw_listen_gen with `options` (a string)."""
    words = options.split()
    wpm = 20
    if "--wpm" in words:
        # The speed goes to the generator as every condition's does, once.
        at = words.index("--wpm")
        wpm = float(words[at + 1])
        del words[at:at + 2]
    CONDITIONS["custom"] = (f"{wpm:g} WPM, {options}", wpm, words, False, None)


# The sample rate of every recording [Hz]: a receiver's audio.
RATE = 8000
# ebook2cw's key edges [samples at RATE]: its default, 6.25 ms.
EBOOK2CW_EDGE_SAMPLES = 50


def build_dir():
    return os.environ.get("CW_BUILD", os.path.join(ROOT, "build"))


def seeds(purpose, condition, snr, count, base):
    """The seeds of `count` recordings of a condition at an SNR: a block of
    its own, the same whichever other conditions and SNRs are run with it,
    far above the seeds the tests use."""
    block = zlib.crc32(f"{purpose} {condition} {snr:g}".encode()) % 100000
    assert count <= 1000
    return [base + 1000 * block + i for i in range(count)]


def tone_for(seed, wpm, off_grid):
    """The tone of a recording [Hz], 500 to 1000 Hz by the seed. Off the grid:
    a tone whose whole number of cycles per unit is a quarter to three
    quarters of a cycle away."""
    tone = 500 + (seed * 37) % 500 + 0.3
    if not off_grid:
        return float(int(tone))
    unit_s = 1.2 / wpm
    while not 0.25 <= (tone * unit_s) % 1 <= 0.75:
        tone += 1.1
    return round(tone, 1)


def read_truth(path):
    """The truth file as (start, kind, text) triples."""
    return [tuple(line.split("\t")) for line in open(path).read().splitlines()]


class Truth:
    """What a recording holds, from its truth: the beacon's frames sent whole,
    its frames cut short, and every word it sent."""

    def __init__(self, lines):
        self.frames = [t for _, k, t in lines if k == "frame"]
        self.cut = [t for _, k, t in lines if k == "cut-frame"]
        self.words = {t for _, k, t in lines if k in ("word", "frame", "cut-word", "cut-frame")}


def audio_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def _generate(args, check=True):
    return subprocess.run([os.path.join(build_dir(), "cw_listen_gen"), *args],
                          capture_output=True, check=check)


def _ebook2cw(text, wpm, tone, kind, own, work):
    """ebook2cw's recording of `text`, every option given on its command
    line (`own`: options that replace the defaults here), its settings file
    out of reach (HOME is a scratch folder)."""
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(work, "text.txt"), "w") as f:
        f.write(text)
    edge = str(EBOOK2CW_EDGE_SAMPLES)
    settings = {"-w": str(wpm), "-e": str(wpm), "-W": "0", "-f": f"{tone:g}", "-R": edge,
                "-F": edge, "-T": "0", "-s": str(RATE), "-c": "-", "-o": "cw"}
    settings.update(zip(own[::2], own[1::2]))
    options = [word for pair in settings.items() for word in pair] + ["-p"]
    options += ["-O"] if kind == "ogg" else ["-b", "32", "-q", "2"]
    subprocess.run(["ebook2cw", *options, "text.txt"], cwd=work, capture_output=True,
                   check=True, env={"HOME": home, "PATH": os.environ["PATH"]})
    return os.path.join(work, "cw." + kind), os.path.join(work, "text.txt")


def make_recording(condition, snr, seed, transmissions, work):
    """Makes the recording in `work`; gives its path and its Truth."""
    _, wpm, options, off_grid, ebook = CONDITIONS[condition]
    tone = tone_for(seed, wpm, off_grid)
    wav = os.path.join(work, "rec.wav")
    common = ["--seed", str(seed), "--snr", f"{snr:g}", "--transmissions", str(transmissions)]
    if ebook is None:
        made = wav
        if condition in CODECS:
            made = os.path.join(work, "rec." + CODECS[condition][0])
        _generate([*common, "--wpm", f"{wpm:g}", "--tone", f"{tone:g}", "--rate", str(RATE),
                   *options, made])
        if made != wav:
            subprocess.run(CODECS[condition][1](made, wav), check=True, capture_output=True)
        return wav, Truth(read_truth(made + ".truth"))
    # The same transmissions as the generator's: DE, a call sign and a
    # frame, a pause after each (ebook2cw's |S, in milliseconds).
    _generate([*common, "--wpm", f"{wpm:g}", wav])
    lines = read_truth(wav + ".truth")
    text = "|S1500 "
    for _, kind, word in lines:
        text += word + (" |S3000\n" if kind == "frame" else " ")
    audio, text_file = _ebook2cw(text, wpm, tone, ebook, options, work)
    _generate([*common, "--impair", audio, "--text", text_file, wav])
    return wav, Truth(read_truth(wav + ".truth"))


def timed(command):
    started = time.perf_counter()
    result = subprocess.run(command, capture_output=True)
    return result, time.perf_counter() - started


class Log:
    """What cw_listen wrote: frame lines, the words of the other lines, and
    the "#" lines' texts with the probability that each is wrong (None
    where the line gives none: lost audio, a piece beside a frame) and why
    each is not sure."""

    def __init__(self, text):
        self.frames, self.words, self.unsure = [], [], []
        for line in text.replace("\r", "").split("\n"):
            if not line:
                continue
            if line.startswith("#"):
                m = UNSURE.match(line)
                if m:
                    right = RIGHT.search(m.group(2))
                    wrong = 1 - float(right.group(1)) / 100 if right else None
                    self.unsure.append((m.group(1), wrong, m.group(2)))
            elif len(line) == 57 and HEX46.fullmatch(line[11:]):
                self.frames.append(line[11:])
            else:
                self.words += line[11:].split()


def listen(wav, extra=()):
    """cw_listen's Log of the recording and the seconds it took."""
    result, seconds = timed([os.path.join(build_dir(), "cw_listen"), "--start", "00:00:00",
                             *extra, wav])
    return Log(result.stdout.decode("latin1")), seconds


def multimon(wav, work):
    """multimon-ng's MORSE_CW words of the recording and the seconds it took.
    It reads raw 16-bit samples at 22050 Hz; SoX lowers the level where
    resampling would clip."""
    raw = os.path.join(work, "rec.22050.raw")
    subprocess.run(["sox", "-q", "-D", "-G", wav, "-t", "raw", "-r", "22050", "-e", "signed", "-b",
                    "16", "-c", "1", raw], check=True)
    result, seconds = timed(["multimon-ng", "-q", "-a", "MORSE_CW", "-t", "raw", raw])
    os.remove(raw)
    # Its words, with the patterns it could not read taken out.
    text = re.sub(r"<[^>]*>", " ", result.stdout.decode("latin1").upper())
    return text.split(), seconds


def scratch():
    return tempfile.mkdtemp(prefix="cw_listen_rec_")


def remove(work):
    shutil.rmtree(work, ignore_errors=True)
