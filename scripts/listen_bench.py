#!/usr/bin/env python3
"""Benchmark of cw_listen against multimon-ng's MORSE_CW, run by hand.

For each condition (scripts/listen_recordings.py lists them) and SNR, makes
recordings on seeds that no test uses, runs both listeners on each, and
prints a Markdown table per condition, a row per SNR:

- frames: the frames sent whole (a frame cut short by the recording's end
  is not counted, and a frame line of it is not false);
- exact: frame lines that are a frame sent, as a share of the frames sent;
- false: frame lines of a text never sent by the beacon (a frame of a
  second signal copied counts: in the log it is a wrong frame);
- wrong words: words on cw_listen's word lines (written as sure) that the
  beacon never sent; for multimon-ng, every word it wrote that is not a
  frame and was never sent;
- heard exactly: frames sent that cw_listen wrote exactly, as a frame line
  or a "#" line;
- x real time: the recordings' length (read from the files) over the time
  each listener took on them, one core each.

With --fldigi, fldigi's CW copy (scripts/fldigi_copy.py: under Xvfb, the
recording played to it in real time, its tone set to the recording's at
its start, AFC and speed tracking on) is scored as multimon-ng's is, in
three more columns: exact, false, wrong words. It takes the recording's
length, so a row of 8 recordings of 5 transmissions takes half an hour of
a process.

Rows run in parallel processes (--jobs, at most 6 by default). Needs
multimon-ng, SoX, ebook2cw, opus-tools and LAME (bash scripts/install_deps.sh
listen-bench; --fldigi also fldigi, Xvfb and PulseAudio).

    python3 scripts/listen_bench.py [--conditions steady,carrier,...|all|receiver]
        [--snrs 10,5,0,-5,-7,-8,-10] [--recordings 8] [--transmissions 5]
        [--seed 700000] [--jobs 6] [--sure P] [--known-wpm] [--fldigi]
        [--custom "OPTIONS OF cw_listen_gen"]
"""

import argparse
import multiprocessing
import sys
import time

import fldigi_copy
import listen_recordings as rec


def start_tone(condition, seed):
    """The recording's tone at its start [Hz]: where a listener is tuned. A
    Doppler curve's tone given is its middle's, and it falls by the sweep."""
    _, wpm, options, off_grid, _ = rec.CONDITIONS[condition]
    tone = rec.tone_for(seed, wpm, off_grid)
    if "--doppler" in options:
        tone += float(options[options.index("--doppler") + 1].split(",")[0]) / 2
    return tone


def score_words(words, truth, allowed, prefix):
    """The counts of a listener that writes plain words (multimon-ng,
    fldigi): frames among its words, frames never sent, and every other
    word that was never sent."""
    heard = [w for w in words if rec.HEX46.fullmatch(w)]
    return {
        prefix + "exact": sum(1 for f in truth.frames if f in heard),
        prefix + "false": sum(1 for f in heard if f not in allowed),
        prefix + "wrong words": sum(1 for w in words
                                    if not rec.HEX46.fullmatch(w) and w not in truth.words),
    }


def one_recording(job):
    """Makes and scores one recording: the counts of its row."""
    condition, snr, seed, transmissions, sure, known_wpm, fldigi = job
    work = rec.scratch()
    try:
        wav, truth = rec.make_recording(condition, snr, seed, transmissions, work)
        sent = set(truth.frames)
        allowed = sent | set(truth.cut)
        seconds = rec.audio_seconds(wav)
        extra = [] if sure is None else ["--sure", f"{sure:g}"]
        if known_wpm:
            extra += ["--wpm", f"{rec.CONDITIONS[condition][1]:g}"]
        log, listen_s = rec.listen(wav, extra)
        unsure = {text for text, *_ in log.unsure}
        words, multimon_s = rec.multimon(wav, work)
        counts = score_words(words, truth, allowed, "mm ")
        if fldigi:
            text, _ = fldigi_copy.copy(wav, start_tone(condition, seed),
                                       rec.CONDITIONS[condition][1] if known_wpm else None)
            counts.update(score_words((text or "").upper().split(), truth, allowed, "fl "))
            counts["fl failed"] = int(text is None)
        return counts | {
            "frames": len(truth.frames),
            "exact": sum(1 for f in truth.frames if f in log.frames),
            "false": sum(1 for f in log.frames if f not in allowed),
            "wrong words": sum(1 for w in log.words if w not in truth.words),
            "heard exactly": sum(1 for f in truth.frames if f in log.frames or f in unsure),
            "listen s": listen_s,
            "mm s": multimon_s,
            "audio s": seconds,
        }
    finally:
        rec.remove(work)


def percent(part, whole):
    return f"{100 * part / whole:.0f} %" if whole else "-"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--conditions", default="all",
                   help="a list of: " + ", ".join(rec.CONDITIONS) +
                   "; all; receiver (the receiver's: " + ", ".join(rec.RECEIVER) + ")")
    p.add_argument("--snrs", default="10,5,0,-5,-7,-8,-10", help="dB in 2500 Hz")
    p.add_argument("--recordings", type=int, default=8, help="per row")
    p.add_argument("--transmissions", type=int, default=5, help="per recording")
    p.add_argument("--seed", type=int, default=700000, help="the seeds' base")
    p.add_argument("--jobs", type=int, default=6, help="processes at once")
    p.add_argument("--sure", type=float, default=None, help="cw_listen's --sure")
    p.add_argument("--known-wpm", action="store_true", help="tell cw_listen the speed")
    p.add_argument("--fldigi", action="store_true",
                   help="fldigi's copy too (real time, under Xvfb)")
    p.add_argument("--custom", metavar="OPTIONS",
                   help="one more condition, 'custom': these options of cw_listen_gen")
    args = p.parse_args()
    if args.custom:
        rec.add_custom_condition(args.custom)

    conditions = []
    for c in args.conditions.split(","):
        conditions += (list(rec.CONDITIONS) if c == "all" else
                       rec.RECEIVER if c == "receiver" else [c])
    for c in conditions:
        if c not in rec.CONDITIONS:
            p.error(f"no condition '{c}' (there are: {', '.join(rec.CONDITIONS)})")
    snrs = [float(s) for s in args.snrs.split(",")]

    # Every recording of every row, each on a seed of its own.
    jobs, rows = [], []
    for condition in conditions:
        for snr in snrs:
            rows.append((condition, snr, len(jobs), len(jobs) + args.recordings))
            for seed in rec.seeds("bench", condition, snr, args.recordings, args.seed):
                jobs.append((condition, snr, seed, args.transmissions, args.sure, args.known_wpm,
                         args.fldigi))
    started = time.perf_counter()
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(one_recording, jobs, chunksize=1)

    print(f"{args.recordings} recordings of {args.transmissions} transmissions a row, seeds "
          f"from {args.seed} (a block of 1000 per row), {args.jobs} at once"
          + (f", --sure {args.sure:g}" if args.sure is not None else "")
          + (", speed given" if args.known_wpm else ""))
    failed = sum(r.get("fl failed", 0) for r in results)
    if failed:
        print(f"fldigi gave no copy of {failed} recordings (counted as copying nothing)")
    for condition in conditions:
        print(f"\n{rec.CONDITIONS[condition][0]} (`{condition}`):\n")
        print("| SNR (dB, 2500 Hz) | frames | cw_listen exact | false | wrong words "
              "| heard exactly | × real time | multimon-ng exact | false | wrong words "
              "| × real time |" + (" fldigi exact | false | wrong words |" if args.fldigi else ""))
        print("|---|---|---|---|---|---|---|---|---|---|---|" + ("---|---|---|" if args.fldigi else ""))
        for c, snr, first, end in rows:
            if c != condition:
                continue
            total = {}
            for r in results[first:end]:
                for k, v in r.items():
                    total[k] = total.get(k, 0) + v
            n = total["frames"]
            cells = [f"{snr:+g}", str(n), percent(total["exact"], n), str(total["false"]),
                     str(total["wrong words"]), percent(total["heard exactly"], n),
                     f"{total['audio s'] / total['listen s']:.0f}",
                     percent(total["mm exact"], n), str(total["mm false"]),
                     str(total["mm wrong words"]), f"{total['audio s'] / total['mm s']:.0f}"]
            if args.fldigi:
                cells += [percent(total["fl exact"], n), str(total["fl false"]),
                          str(total["fl wrong words"])]
            print("| " + " | ".join(cells) + " |")
    print(f"\n{len(jobs)} recordings in {time.perf_counter() - started:.0f} s", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
