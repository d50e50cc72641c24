#!/usr/bin/env python3
"""Benchmark of cw_listen against multimon-ng's MORSE_CW, run by hand.

Makes recordings with cw_listen_gen (seeds that no test uses), runs both
listeners on each, and prints per SNR: the share of frames copied exactly,
the character error rate over the frames sent, the false frames (frame
lines of text never sent), and how many times faster than real time each
ran; for cw_listen also the share of frames heard exactly, sure or not
(frame lines and "#" lines together). Needs multimon-ng and SoX
(bash scripts/install_deps.sh listen-bench).

    python3 scripts/listen_bench.py [--wpm 20] [--snrs 10,5,...] [--recordings 4]
        [--transmissions 5] [--seed 9000] [--drift HZ] [--fade SHARE] [--jitter SHARE]
        [--sure MARGIN] [--known-wpm]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
HEX46 = re.compile(r"02[0-9A-F]{44}")


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def score(sent, heard):
    """Exact frames, character errors over the frames sent, false frames."""
    exact = sum(1 for f in sent if f in heard)
    errors = 0
    for f in sent:
        # Each frame sent against the closest frame heard (or nothing).
        errors += min([edit_distance(f, h) for h in heard] + [len(f)])
    false = sum(1 for h in heard if h not in sent)
    return exact, errors, false


def frames_of_log(text):
    """The frame lines of a receiver log, as cw_decoder would take them."""
    frames = []
    for line in text.replace("\r", "").split("\n"):
        if len(line) == 57 and line[11:13] == "02":
            frames.append(line[11:])
    return frames


def run(command, **kwargs):
    started = time.perf_counter()
    result = subprocess.run(command, capture_output=True, **kwargs)
    return result, time.perf_counter() - started


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wpm", type=float, default=20)
    p.add_argument("--snrs", default="10,5,2.5,0,-5,-8,-10,-12.5,-15")
    p.add_argument("--recordings", type=int, default=4)
    p.add_argument("--transmissions", type=int, default=5)
    p.add_argument("--seed", type=int, default=9000)
    p.add_argument("--drift", type=float, default=0)
    p.add_argument("--fade", type=float, default=0)
    p.add_argument("--jitter", type=float, default=0)
    p.add_argument("--sure", type=float, default=None, help="cw_listen's --sure")
    p.add_argument("--known-wpm", action="store_true", help="tell cw_listen the speed (--wpm)")
    args = p.parse_args()

    listen = os.path.join(BUILD, "cw_listen")
    generate = os.path.join(BUILD, "cw_listen_gen")
    work = tempfile.mkdtemp(prefix="cw_listen_bench_")
    print(f"{args.wpm:g} WPM{' (given)' if args.known_wpm else ''}, {args.recordings} recordings x "
          f"{args.transmissions} frames per SNR, drift {args.drift:g} Hz, fading {args.fade:g}, "
          f"jitter {args.jitter:g}; in {work}")
    print("| SNR (dB, 2500 Hz) | cw_listen exact | CER | false | x real time | heard exactly "
          "| multimon-ng exact | CER | false | x real time |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    seed = args.seed
    for snr in [float(s) for s in args.snrs.split(",")]:
        totals = {"listen": [0, 0, 0, 0.0], "multimon": [0, 0, 0, 0.0]}
        sent_frames = sent_chars = heard_exactly = 0
        audio_seconds = 0.0
        for r in range(args.recordings):
            seed += 1
            wav = os.path.join(work, f"snr{snr:g}_{r}.wav")
            subprocess.run([generate, "--seed", str(seed), "--snr", str(snr), "--wpm", str(args.wpm),
                            "--tone", str(500 + (seed * 37) % 500), "--drift", str(args.drift),
                            "--drift-period", "20", "--fade", str(args.fade), "--jitter", str(args.jitter),
                            "--transmissions", str(args.transmissions), wav], check=True)
            truth = [line.split("\t") for line in open(wav + ".truth").read().splitlines()]
            sent = [t[2] for t in truth if t[1] == "frame"]
            sent_frames += len(sent)
            sent_chars += sum(len(f) for f in sent)
            audio_seconds += float(truth[-1][0]) + 60

            given = [] if args.sure is None else ["--sure", str(args.sure)]
            if args.known_wpm:
                given += ["--wpm", str(args.wpm)]
            result, seconds = run([listen, "--start", "00:00:00", *given, wav])
            log = result.stdout.decode("latin1")
            heard = frames_of_log(log)
            unsure = re.findall(r'heard "([0-9A-F]+)"', log)
            heard_exactly += sum(1 for f in sent if f in heard or f in unsure)
            exact, errors, false = score(sent, heard)
            for k, v in enumerate((exact, errors, false, seconds)):
                totals["listen"][k] += v

            # multimon-ng reads raw 16-bit samples at 22050 Hz; SoX lowers the
            # level where resampling would clip.
            raw = wav[:-4] + ".22050.raw"
            subprocess.run(["sox", "-q", "-G", wav, "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1",
                            raw], check=True)
            result, seconds = run(["multimon-ng", "-q", "-a", "MORSE_CW", "-t", "raw", raw])
            os.remove(raw)
            # Its words, with the patterns it could not read taken out.
            words = re.sub(r"<[^>]*>", " ", result.stdout.decode("latin1").upper()).split()
            heard = [w for w in words if HEX46.fullmatch(w)]
            exact, errors, false = score(sent, heard)
            for k, v in enumerate((exact, errors, false, seconds)):
                totals["multimon"][k] += v
        cells = [f"{snr:+g}"]
        for name in ("listen", "multimon"):
            exact, errors, false, seconds = totals[name]
            cells += [f"{100 * exact / sent_frames:.0f} %", f"{100 * errors / sent_chars:.1f} %",
                      f"{false}", f"{audio_seconds / seconds:.0f}"]
            if name == "listen":
                cells.append(f"{100 * heard_exactly / sent_frames:.0f} %")
        print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
