#!/usr/bin/env python3
"""Whether the probability that cw_listen states for a frame being wrong
holds: the evidence for its default --sure. Run by hand, one command:

    python3 scripts/listen_calibrate.py [--conditions steady:-8,wandering:-5,...]
        [--frames 2000] [--transmissions 5] [--seed 800000] [--jobs 6]
        [--save FRAMES.csv] [--plot PLOT.png]

For each condition (CONDITION:SNR, the conditions of
scripts/listen_recordings.py) it makes recordings of at least --frames
frames on seeds that no test uses and runs cw_listen on each with --sure at
its least, so that nearly every frame goes out as a "#" line with the
probability it was heard wrong (a frame line stands for one below that
least). Every whole frame heard (46 hexadecimal digits) is right when it is
a frame sent in that recording (a frame cut short by the recording's or the
tone's end, too, where every one of its characters was heard as sent: that
is its telemetry as sent), else wrong. It prints, per condition:

- the reliability table: per bucket of the probability stated, the frames
  heard, the mean probability stated and the share of them that were wrong;
- per candidate --sure: the frames that would be written as frame lines
  (those refused by no other rule: not cut, not under lost audio, ...), as a
  share of the frames sent and of the frames whose best reading was exact,
  and the share of them wrong, with the 95 % upper bound on it.

--save writes every frame heard as condition, SNR, seed, probability
stated (empty: none stated, audio lost), whether only the probability kept
it from a frame line, right; --plot draws stated against measured, per
condition (matplotlib).
"""

import argparse
import math
import multiprocessing
import sys
import time

import listen_recordings as rec

DEFAULT_CONDITIONS = ("steady:-7,steady:-8,steady:-10,slow-fading:-5,wandering:-5,wpm30:-8,"
                      "dropouts:0,phase-restarts:0,ebook2cw-mp3:0")
# The least --sure cw_listen takes: a frame line stands for a frame heard
# wrong with a probability below it.
LEAST = 1e-4
# Buckets of the probability stated: their lower edges.
BUCKETS = [0, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2, 3e-2, 0.1, 0.3]
CANDIDATES = [3e-4, 1e-3, 2e-3, 3e-3, 1e-2]


def one_recording(job):
    """The frames heard in one recording: (probability stated or None,
    whether only the probability stood in the way of a frame line, right),
    the frames sent, and how many of them were heard exactly."""
    condition, snr, seed, transmissions = job
    work = rec.scratch()
    try:
        wav, truth = rec.make_recording(condition, snr, seed, transmissions, work)
        log, _ = rec.listen(wav, ["--sure", f"{LEAST:g}"])
        sent = set(truth.frames) | set(truth.cut)
        heard = [(wrong, wrong is not None and "," not in why, text in sent)
                 for text, wrong, why in log.unsure if rec.HEX46.fullmatch(text)]
        heard += [(LEAST, True, text in sent) for text in log.frames]
        texts = {text for text, *_ in log.unsure} | set(log.frames)
        exact = sum(1 for f in truth.frames if f in texts)
        return heard, len(truth.frames), exact
    finally:
        rec.remove(work)


def bucket_name(i):
    low = BUCKETS[i]
    high = BUCKETS[i + 1] if i + 1 < len(BUCKETS) else 1
    return f"{low:g} to {high:g}"


def upper_bound(wrong, n):
    """The 95 % upper bound on a share of which `wrong` of `n` were seen:
    3.84/n with none seen, a Wilson bound else."""
    if n == 0:
        return 1.0
    if wrong == 0:
        return min(1.0, 3.84 / n)
    z = 1.96
    p = wrong / n
    centre = p + z * z / (2 * n)
    spread = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return min(1.0, (centre + spread) / (1 + z * z / n))


def percent(x):
    return f"{100 * x:.2g} %" if x < 0.01 else f"{100 * x:.1f} %"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--conditions", default=DEFAULT_CONDITIONS,
                   help="CONDITION:SNR,... of: " + ", ".join(rec.CONDITIONS))
    p.add_argument("--frames", type=int, default=2000, help="at least, per condition")
    p.add_argument("--transmissions", type=int, default=5, help="per recording")
    p.add_argument("--seed", type=int, default=800000, help="the seeds' base")
    p.add_argument("--jobs", type=int, default=6, help="processes at once")
    p.add_argument("--save", help="write every frame heard to this CSV file")
    p.add_argument("--plot", help="draw stated against measured to this PNG file")
    args = p.parse_args()

    conditions = []
    for item in args.conditions.split(","):
        name, _, snr = item.partition(":")
        if name not in rec.CONDITIONS or not snr:
            p.error(f"'{item}' is not CONDITION:SNR (conditions: {', '.join(rec.CONDITIONS)})")
        conditions.append((name, float(snr)))

    recordings = -(-args.frames // args.transmissions)
    jobs = []
    for name, snr in conditions:
        jobs += [(name, snr, seed, args.transmissions)
                 for seed in rec.seeds("calibration", name, snr, recordings, args.seed)]
    started = time.perf_counter()
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(one_recording, jobs, chunksize=1)
    elapsed = time.perf_counter() - started

    heard = [[] for _ in conditions]
    sent = [0] * len(conditions)
    exact = [0] * len(conditions)
    for k, (frames, count, exactly) in enumerate(results):
        c = k // recordings
        heard[c] += frames
        sent[c] += count
        exact[c] += exactly
    if args.save:
        with open(args.save, "w") as f:
            f.write("condition,snr,seed,wrong,only_probability,right\n")
            for k, (frames, _, _) in enumerate(results):
                name, snr, seed_k, _ = jobs[k]
                for wrong, only, right in frames:
                    stated = "" if wrong is None else f"{wrong:.3g}"
                    f.write(f"{name},{snr:g},{seed_k},{stated},{int(only)},{int(right)}\n")

    names = [f"{name} {snr:+g} dB" for name, snr in conditions]
    print(f"{recordings} recordings of {args.transmissions} transmissions per condition, "
          f"seeds from {args.seed} (a block of 1000 per condition), {args.jobs} at once, "
          f"{elapsed:.0f} s.\n")
    curves = []
    for c, name in enumerate(names):
        frames = heard[c]
        stated = [(w, r) for w, _, r in frames if w is not None]
        vetoed = [r for w, _, r in frames if w is None]
        print(f"### {name}\n")
        print(f"{sent[c]} frames sent, {exact[c]} heard exactly; {len(frames)} whole frames "
              f"heard, {len(vetoed)} of them under lost audio "
              f"({sum(1 for r in vetoed if not r)} wrong).\n")
        print("| stated P(wrong) | frames | mean stated | measured wrong | 95 % upper bound |")
        print("|---|---|---|---|---|")
        curve = []
        for i in range(len(BUCKETS)):
            high = BUCKETS[i + 1] if i + 1 < len(BUCKETS) else 1.01
            inside = [(w, r) for w, r in stated if BUCKETS[i] <= w < high]
            if not inside:
                continue
            mean = sum(w for w, _ in inside) / len(inside)
            wrong = sum(1 for _, r in inside if not r)
            share = wrong / len(inside)
            curve.append((mean, share, len(inside)))
            print(f"| {bucket_name(i)} | {len(inside)} | {percent(mean)} | "
                  f"{percent(share)} ({wrong}) | {percent(upper_bound(wrong, len(inside)))} |")
        curves.append((name, curve))
        print()
        print("| --sure | written / sent | written / heard exactly | wrong among written | "
              "95 % upper bound | mean stated |")
        print("|---|---|---|---|---|---|")
        for candidate in CANDIDATES:
            written = [(w, r) for w, only, r in frames if only and w < candidate]
            wrong = sum(1 for _, r in written if not r)
            right = len(written) - wrong
            mean = sum(w for w, _ in written) / len(written) if written else 0
            print(f"| {candidate:g} | {100 * len(written) / max(1, sent[c]):.0f} % | "
                  f"{100 * right / max(1, exact[c]):.0f} % | "
                  f"{percent(wrong / max(1, len(written)))} ({wrong} of {len(written)}) | "
                  f"{percent(upper_bound(wrong, len(written)))} | {percent(mean)} |")
        print()

    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(7, 6))
        ax.plot([1e-7, 1], [1e-7, 1], color="grey", linestyle="--", label="stated = measured")
        for name, curve in curves:
            points = [(m, s, n) for m, s, n in curve if m > 0]
            if not points:
                continue
            # None wrong shows at the 95 % upper bound's height, hollow.
            xs = [m for m, _, _ in points]
            ys = [s if s > 0 else 3.84 / n for _, s, n in points]
            line, = ax.plot(xs, ys, marker="o", label=name)
            for (m, s, n), y in zip(points, ys):
                if s == 0:
                    ax.plot([m], [y], marker="o", markerfacecolor="white",
                            color=line.get_color())
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlim(1e-7, 1)
        ax.set_ylim(1e-5, 1)
        ax.set_xlabel("stated probability of being wrong (bucket mean)")
        ax.set_ylabel("measured share wrong (hollow: none wrong, 95 % bound)")
        ax.set_title("cw_listen: frames' stated against measured probability of being wrong")
        ax.legend(fontsize=7)
        ax.grid(True, which="both", alpha=0.3)
        fig.tight_layout()
        fig.savefig(args.plot, dpi=100)


if __name__ == "__main__":
    sys.exit(main())
