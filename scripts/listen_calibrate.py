#!/usr/bin/env python3
"""How often a frame that cw_listen heard by a margin was wrong: the
evidence for its default --sure. Run by hand, one command:

    python3 scripts/listen_calibrate.py [--conditions steady:-8,wandering:-5,...]
        [--frames 2000] [--transmissions 5] [--seed 800000] [--jobs 6]
        [--sure 1000] [--save FRAMES.csv]

For each condition (CONDITION:SNR, the conditions of
scripts/listen_recordings.py; receiver:SNR for each of a real receiver's:
bursts, a station, Doppler, drift, weight, jitter, hand keying, AGC, buzz,
echo, codecs) it makes recordings of at least --frames
frames on seeds that no test uses and runs cw_listen on each with a --sure
so high that every frame goes out as a "#" line with the margin it was
heard by. Every whole frame heard (46 hexadecimal digits) is right when it
is a frame sent in that recording (a frame cut short by the recording's or
the tone's end, too, where every one of its characters was heard as sent:
that is its telemetry as sent), else wrong. It prints:

- per margin bucket and condition, and over all of them: the frames
  heard, the wrong ones and their share;
- per candidate default margin and condition: the share of the frames
  sent that would be written as frame lines, and the share of those that
  would be wrong.

A frame that the listener still writes as a frame line (a --sure it caps
below the one given) counts as heard by the --sure given. --save writes
every frame heard as condition, SNR, seed, margin, right.
"""

import argparse
import multiprocessing
import sys
import time

import listen_recordings as rec

DEFAULT_CONDITIONS = ("steady:-8,steady:-10,slow-fading:-5,wandering:-5,wpm30:-8,dropouts:0,"
                      "phase-restarts:0,ebook2cw-mp3:0")
# Margin buckets' lower edges; the last is open above.
BUCKETS = [float("-inf"), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20]
CANDIDATES = [3, 4, 5, 6, 7, 8, 10, 12]


def one_recording(job):
    """The frames heard in one recording: (margin, right) pairs, and the
    number of frames sent."""
    condition, snr, seed, transmissions, sure = job
    work = rec.scratch()
    try:
        wav, truth = rec.make_recording(condition, snr, seed, transmissions, work)
        log, _ = rec.listen(wav, ["--sure", f"{sure:g}"])
        sent = set(truth.frames) | set(truth.cut)
        heard = [(m, t in sent) for t, m in log.unsure if rec.HEX46.fullmatch(t)]
        heard += [(sure, t in sent) for t in log.frames]
        return heard, len(truth.frames)
    finally:
        rec.remove(work)


def bucket_name(i):
    low = BUCKETS[i]
    if i + 1 == len(BUCKETS):
        return f"{low:g} and above"
    return f"below {BUCKETS[i + 1]:g}" if low == float("-inf") else f"{low:g} to {BUCKETS[i + 1]:g}"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--conditions", default=DEFAULT_CONDITIONS,
                   help="CONDITION:SNR,... of: " + ", ".join(rec.CONDITIONS))
    p.add_argument("--frames", type=int, default=2000, help="at least, per condition (to 5000)")
    p.add_argument("--transmissions", type=int, default=5, help="per recording")
    p.add_argument("--seed", type=int, default=800000, help="the seeds' base")
    p.add_argument("--jobs", type=int, default=6, help="processes at once")
    p.add_argument("--sure", type=float, default=1000,
                   help="cw_listen's --sure, above every margin")
    p.add_argument("--save", help="write every frame heard to this CSV file")
    args = p.parse_args()

    conditions = []
    for item in args.conditions.split(","):
        name, _, snr = item.partition(":")
        names = rec.RECEIVER if name == "receiver" else [name]
        if not snr or any(n not in rec.CONDITIONS for n in names):
            p.error(f"'{item}' is not CONDITION:SNR (conditions: {', '.join(rec.CONDITIONS)}; "
                    "receiver: every one of a real receiver's)")
        conditions += [(n, float(snr)) for n in names]

    recordings = -(-args.frames // args.transmissions)
    jobs = []
    for name, snr in conditions:
        jobs += [(name, snr, seed, args.transmissions, args.sure)
                 for seed in rec.seeds("calibration", name, snr, recordings, args.seed)]
    started = time.perf_counter()
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(one_recording, jobs, chunksize=1)
    elapsed = time.perf_counter() - started

    # Per condition: its frames heard and frames sent.
    heard = [[] for _ in conditions]
    sent = [0] * len(conditions)
    for k, (frames, count) in enumerate(results):
        c = k // recordings
        heard[c] += frames
        sent[c] += count
    if args.save:
        with open(args.save, "w") as f:
            f.write("condition,snr,seed,margin,right\n")
            for k, (frames, _) in enumerate(results):
                name, snr, seed_k, _, _ = jobs[k]
                for margin, right in frames:
                    f.write(f"{name},{snr:g},{seed_k},{margin:g},{int(right)}\n")

    names = [f"{name} {snr:+g} dB" for name, snr in conditions]
    print(f"{recordings} recordings of {args.transmissions} transmissions per condition, "
          f"seeds from {args.seed} (a block of 1000 per condition), {args.jobs} at once, "
          f"{elapsed:.0f} s; "
          f"frames sent: " + ", ".join(f"{n} {s}" for n, s in zip(names, sent)) + "\n")
    print("Per margin bucket: the frames heard by that margin, the wrong ones and "
          "their share.\n")
    print("| margin | " + " | ".join(names) + " | all |")
    print("|---" * (len(names) + 2) + "|")
    for i in range(len(BUCKETS)):
        high = BUCKETS[i + 1] if i + 1 < len(BUCKETS) else float("inf")
        cells = [bucket_name(i)]
        for frames in heard + [[f for frames in heard for f in frames]]:
            inside = [right for margin, right in frames if BUCKETS[i] <= margin < high]
            wrong = sum(1 for right in inside if not right)
            share = f" ({100 * wrong / len(inside):.1f} %)" if inside else ""
            cells.append(f"{len(inside)}, {wrong} wrong{share}")
        print("| " + " | ".join(cells) + " |")

    print("\nPer candidate default margin: the frames written as frame lines (share "
          "of the frames sent) / the share of them that are wrong (count).\n")
    print("| --sure | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for candidate in CANDIDATES:
        cells = [f"{candidate:g}"]
        for c in range(len(conditions)):
            written = [right for margin, right in heard[c] if margin >= candidate]
            wrong = sum(1 for right in written if not right)
            share = f"{100 * wrong / len(written):.1f} % ({wrong})" if written else "- (0)"
            cells.append(f"{100 * len(written) / sent[c]:.0f} % / {share}")
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    sys.exit(main())
