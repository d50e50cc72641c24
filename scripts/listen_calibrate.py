#!/usr/bin/env python3
"""Whether the probability that cw_listen states for a frame being wrong
holds: the evidence for its default --sure. Run by hand, one command:

    python3 scripts/listen_calibrate.py [--conditions steady:-8,wandering:-5,...]
        [--frames 2000] [--transmissions 5] [--seed 800000] [--jobs 6]
        [--save FRAMES.csv] [--plot PLOT.png]

For each condition (CONDITION:SNR, the conditions of
scripts/listen_recordings.py; receiver:SNR for each of a real receiver's:
bursts, a station, Doppler, drift, weight, jitter, hand keying, AGC, buzz,
echo, codecs) it makes recordings of at least --frames
frames on seeds that no test uses and runs cw_listen on each with --sure at
its least, so that nearly every frame goes out as a "#" line with the
probability it was heard wrong (a frame line stands for one below that
least). Every whole frame heard (46 hexadecimal digits) is right when it is
a frame sent in that recording (a frame cut short by the recording's or the
tone's end, too, where every one of its characters was heard as sent: that
is its telemetry as sent), else wrong. It prints, per condition:

- the reliability table: per bucket of the probability stated, the frames
  heard that no other rule refuses (those the bound alone decides on), the
  mean probability stated and the share of them that were wrong;
- per candidate --sure: the frames that would be written as frame lines
  (those refused by no other rule: not cut, not under lost audio, ...), as a
  share of the frames sent and of the frames whose best reading was exact,
  and the share of them wrong, with the 95 % upper bound on it.

--save writes every frame heard as condition, SNR, seed, probability
stated (empty: none stated, audio lost), whether only the probability kept
it from a frame line, right; --plot draws stated against measured, per
condition (matplotlib), and with --replot A.csv,B.csv from saved frames
alone.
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


def curve_of(stated):
    """Per bucket of the probability stated (wrong, right pairs): the mean
    stated, the share wrong measured and the frames."""
    curve = []
    for i in range(len(BUCKETS)):
        high = BUCKETS[i + 1] if i + 1 < len(BUCKETS) else 1.01
        inside = [(w, r) for w, r in stated if BUCKETS[i] <= w < high]
        if inside:
            mean = sum(w for w, _ in inside) / len(inside)
            wrong = sum(1 for _, r in inside if not r)
            curve.append((i, mean, wrong, len(inside)))
    return curve


def plot(curves, path, pooled=None):
    """Stated against measured: per condition, a point per bucket of 100
    frames or more (where none was wrong, a hollow point at the 95 % upper
    bound: the share wrong lies below it); and all conditions pooled."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(10, 6.5))
    ax.plot([1e-5, 1], [1e-5, 1], color="grey", linestyle="--", label="measured = stated")
    styles = ["-", "--", ":", "-."]
    series = list(curves) + ([("all conditions", pooled)] if pooled else [])
    for k, (name, curve) in enumerate(series):
        points = [(m, w, n) for _, m, w, n in curve if n >= 100]
        if not points:
            continue
        xs = [m for m, _, _ in points]
        ys = [w / n if w else 3.84 / n for m, w, n in points]
        last = name == "all conditions"
        line, = ax.plot(xs, ys, marker="o", linewidth=3 if last else 1,
                        color="black" if last else None,
                        linestyle="-" if last else styles[(k // 10) % len(styles)], label=name)
        for (m, w, n), y in zip(points, ys):
            if w == 0:
                ax.plot([m], [y], marker="o", markerfacecolor="white", color=line.get_color())
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlim(5e-5, 1)
    ax.set_ylim(1e-4, 1)
    ax.set_xlabel("probability of being wrong stated (mean of the bucket)")
    ax.set_ylabel("share wrong measured (hollow: none wrong, at the 95 % upper bound)")
    ax.set_title("cw_listen's frames: stated against measured (buckets of 100 frames or more)")
    ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1))
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def replot(paths, out):
    """The plot of frames saved by --save (one or more files)."""
    frames = {}
    for path in paths:
        with open(path) as f:
            next(f)
            for line in f:
                name, snr, _, wrong, only, right = line.strip().split(",")
                if wrong and only == "1":
                    frames.setdefault(f"{name} {float(snr):+g} dB", []).append(
                        (float(wrong), right == "1"))
    curves = [(name, curve_of(stated)) for name, stated in frames.items()]
    pooled = curve_of([f for stated in frames.values() for f in stated])
    print_reliability(curves + [("all conditions", pooled)])
    plot(curves, out, pooled)


def print_reliability(curves):
    """The reliability tables of saved frames: one row per condition and
    bucket."""
    print("| condition | stated P(wrong) | frames | mean stated | measured wrong | "
          "95 % upper bound |")
    print("|---|---|---|---|---|---|")
    for name, curve in curves:
        for i, mean, wrong, n in curve:
            print(f"| {name} | {bucket_name(i)} | {n} | {percent(mean)} | "
                  f"{percent(wrong / n)} ({wrong}) | {percent(upper_bound(wrong, n))} |")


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
    p.add_argument("--replot", help="CSV,...: draw --plot from frames saved by --save, "
                   "and run nothing")
    args = p.parse_args()
    if args.replot:
        if not args.plot:
            p.error("--replot needs --plot")
        return replot(args.replot.split(","), args.plot)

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
        # Frames that only their probability could keep from a frame line:
        # those that another rule refuses are never written, whatever it.
        stated = [(w, r) for w, only, r in frames if only]
        vetoed = [r for w, _, r in frames if w is None]
        refused = [r for w, only, r in frames if w is not None and not only]
        print(f"### {name}\n")
        print(f"{sent[c]} frames sent, {exact[c]} heard exactly; {len(frames)} whole frames "
              f"heard, {len(vetoed)} of them under lost audio "
              f"({sum(1 for r in vetoed if not r)} wrong), {len(refused)} refused by "
              f"another rule ({sum(1 for r in refused if not r)} wrong).\n")
        print("| stated P(wrong) | frames | mean stated | measured wrong | 95 % upper bound |")
        print("|---|---|---|---|---|")
        curve = curve_of(stated)
        for i, mean, wrong, n in curve:
            print(f"| {bucket_name(i)} | {n} | {percent(mean)} | "
                  f"{percent(wrong / n)} ({wrong}) | {percent(upper_bound(wrong, n))} |")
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
        pooled = curve_of([(w, r) for frames in heard for w, only, r in frames if only])
        plot(curves, args.plot, pooled)

if __name__ == "__main__":
    sys.exit(main())
