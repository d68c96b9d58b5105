#!/usr/bin/python3
"""What the shipped wake-word images need to hear, measured: the tables and figures of docs/embedding.md's wake-word
section and of docs/voice-trigger.md's passage on them, printed as those pages write them.

The inputs are rendered by espeak-ng in five voices no training run renders, each voice saying "Zarni." alone and one
sentence that begins with the keyword (the ten keywords), and one sentence in which the keyword runs on from the word
before it (the five run-on sentences), plus two sentences with pauses around the keyword. Each rendering is kept as
espeak-ng gives it (its own silence around the speech), resampled to 16 kHz.

Each condition levels a rendering (or keeps its own level), puts a lead-in of dither or of digital silence before it
and 1 s after it, adds triangular dither (the sum of two independent uniform integers, peak 512 unless a row says
otherwise) to every sample and saturates to 16 bits. Every dither is drawn from --seed: the draw for a sample depends
only on the seed, the input and the dither's peak, so two runs print the same. The audio goes through the wake-word
calls of libkve.so (ctypes, 160-sample pushes, threshold 500, one decoder per file, `useVad` off unless a row says
on), and through the `wake-word` layout run by `kve_host` where a row names the layout. A keyword is found when a
detection's span overlaps the speech (0.15 s of slack on both sides).

The rows near an edge move with the dither's draw, so each table is also run under --draws more draws (the seeds
after --seed), and the rows that move are printed with their least and most. The energy gate is compared, on and off,
under those draws too. About 1.5 minutes.

    /usr/bin/python3 tools/wakeword_conditions.py [--build DIR] [--seed N] [--draws N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voice_corpus as vc  # noqa: E402
import wakeword_data as wd  # noqa: E402
from eval_common import host_flag_runs, missing_message, what_builds  # noqa: E402
from eval_wakeword import host_layout  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = vc.RATE
PUSH = wd.PUSH
SEED = 20251216
IMAGES = ["D", "HS"]
SLACK = int(0.15 * RATE)
TAIL = 1.0
DITHER = 512
# The condition the images need: peaks at -6 dBFS, where the `wake-word` layout's level stage brings speech, the
# layout's dither, and 0.5 s of it before the speech.
BASE = dict(level=-6.0, dither=DITHER, lead=0.5, vad=False)

# Voice i says ALONE and SENTENCES[i], RUN_ON[i]. All five are held out of training (their variants m3 and f2).
VOICES = ["espeak:en-us+m3", "espeak:en+f2", "espeak:en-gb-x-rp+f2", "espeak:en-us-nyc+m3", "espeak:en-gb-scotland+f2"]
ALONE = "Zarni."
SENTENCES = ["Zarni, turn on the lights in the kitchen.", "Zarni, how is the weather tomorrow?",
             "Zarni, what time is it?", "Zarni, please play the next song.", "Zarni, set a timer for ten minutes."]
RUN_ON = ["Hey Zarni, what time is it?", "Hello Zarni, turn on the lights in the kitchen.",
          "I said Zarni, please play the next song.", "Okay Zarni, set a timer for ten minutes.",
          "Hi Zarni, how is the weather tomorrow?"]
PAUSED = [("espeak:en-us+m3", "Hey. Zarni. What time is it?"),
          ("espeak:en-gb-x-rp+f2", "Please, Zarni, play the next song.")]


class Input:
    """A rendering and where its speech lies in it (samples)."""

    def __init__(self, index, voice, text, x):
        self.index, self.voice, self.text, self.x = index, voice, text, x
        self.first, self.last = vc.speech_span(x)

    def peak_dbfs(self):
        return 20.0 * np.log10(np.max(np.abs(self.x)) / 32767.0)


def render_at(voice, text, rate):
    """The text said by an espeak-ng voice, resampled to `rate` without dither (as voice_corpus renders at 16 kHz)."""
    wav = subprocess.run(["espeak-ng", "-v", voice.split(":", 1)[1], "--stdout", text], check=True,
                         capture_output=True).stdout
    raw = subprocess.run(["sox", "-R", "-D", "-t", "wav", "-", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                          "-r", str(rate), "-"], input=wav, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def dither(seed, input_index, peak, n):
    """n samples of triangular dither of the peak: two uniform integers in -peak/2..peak/2-1, summed."""
    rng = np.random.default_rng([seed, input_index, peak])
    half = peak // 2
    return rng.integers(-half, half, size=(2, n)).sum(axis=0)


def audio(inp, seed, level, dither_peak, lead, rate=RATE, tail=TAIL):
    """The input levelled (level None: as rendered), after `lead` s and before `tail` s of dither (or of digital
    silence), dithered, saturated to 16 bits, whole pushes."""
    y = inp.x if level is None else vc.set_peak(inp.x, level)
    start = int(round(lead * rate))
    n = -(-(start + len(y) + int(round(tail * rate))) // PUSH) * PUSH
    z = np.zeros(n)
    z[start:start + len(y)] = np.round(y)
    if dither_peak:
        z += dither(seed, inp.index, dither_peak, n)
    return np.clip(z, -32768, 32767).astype(np.int16), start


class Decoders:
    """Both images through the calls; detections with the pushed samples at their callback (None: from Destroy)."""

    def __init__(self, lib, images):
        self.library = wd.Library(lib)
        self.images = images

    def run(self, name, pcm, vad=False, low_latency=False):
        detections = []
        pushes = len(pcm) // PUSH

        def keep(d):
            d["pushed"] = (d["push"] + 1) * PUSH if d["push"] < pushes else None
            detections.append(d)

        self.library.run(self.images[name], pcm, use_vad=vad, threshold=500, on_detection=keep,
                         low_latency=low_latency)
        return detections


def found(detections, inp, start):
    """The detections that overlap the input's speech."""
    b, e = start + inp.first - SLACK, start + inp.last + SLACK
    return [d for d in detections if d["flag"] and d["begin"] <= e and d["end"] >= b]


def count(decoders, name, inputs, seed, condition):
    """How many of the inputs the image finds in the condition."""
    hits = 0
    for inp in inputs:
        pcm, start = audio(inp, seed, condition["level"], condition["dither"], condition["lead"])
        hits += bool(found(decoders.run(name, pcm, condition.get("vad", False)), inp, start))
    return hits


def table_rows(inputs):
    """(label, conditions, bold) of the table: each condition one figure of the row, the figures joined by " / "."""
    offsets = [inp.first / RATE for inp in inputs]
    return [
        ("as rendered, no dither, no lead-in", [dict(level=None, dither=0, lead=0.0)], False),
        ("as rendered, no dither, 0.5 s of silence before", [dict(level=None, dither=0, lead=0.5)], False),
        ("peaks at -6 dBFS, no dither, 0.5 s of silence before", [dict(level=-6.0, dither=0, lead=0.5)], False),
        ("as rendered, dither, 0.5 s of dither before", [dict(level=None, dither=DITHER, lead=0.5)], False),
        ("peaks at -6 dBFS, dither, 0.5 s of dither before", [BASE], True),
        ("the same with `useVad` on", [dict(BASE, vad=True)], False),
        ("peaks at -1 / -3 / -9 dBFS (dither, 0.5 s before)", [dict(BASE, level=v) for v in (-1.0, -3.0, -9.0)],
         False),
        ("peaks at -12 / -15 / -18 / -20 dBFS", [dict(BASE, level=v) for v in (-12.0, -15.0, -18.0, -20.0)], False),
        ("dither of half the amplitude (peak 256) / peak 384 / 1,024",
         [dict(BASE, dither=p) for p in (256, 384, 1024)], False),
        ("dither of peak 2,048 / 4,096", [dict(BASE, dither=p) for p in (2048, 4096)], False),
        ("peaks at -6 dBFS, dither, lead-in 0 / 0.1 / 0.2 / 0.3 s (the keyword begins %s later)"
         % seconds_range(offsets), [dict(BASE, lead=v) for v in (0.0, 0.1, 0.2, 0.3)], False),
    ]


def print_table(title, decoders, inputs, seed, draws, layout_counts):
    """The table under the seed's dither, then the rows whose figures move when the dither is drawn again."""
    rows = table_rows(inputs)

    def figures(draw_seed):
        return [[[count(decoders, name, inputs, draw_seed, c) for c in conditions] for name in IMAGES]
                for _, conditions, _ in rows]

    print("\n%s found of %d:\n" % (title, len(inputs)))
    print("| Input | D | HS |\n|---|---|---|")
    main = figures(seed)
    for (label, _, bold), row in zip(rows, main):
        cells = [" / ".join(str(v) for v in per_image) for per_image in row]
        if bold:
            label, cells = "**%s**" % label, ["**%s**" % c for c in cells]
        print("| %s | %s | %s |" % (label, cells[0], cells[1]))
    if layout_counts is not None:
        print("| the `wake-word` layout by `kve_host`, peaks at -6 / -30 dBFS, 0.5 s of silence before, 1 s after "
              "| %s | %s |" % tuple(" / ".join(str(c) for c in layout_counts[name]) for name in IMAGES))
    others = [figures(seed + 1 + d) for d in range(draws)]
    moving = []
    for r, (label, _, _) in enumerate(rows):
        spread = [[(min(o[r][i][k] for o in [main] + others), max(o[r][i][k] for o in [main] + others))
                   for k in range(len(main[r][i]))] for i in range(len(IMAGES))]
        if any(lo != hi for per_image in spread for lo, hi in per_image):
            moving.append("  %s: %s" % (label.split(" (")[0], ", ".join(
                "%s %s" % (name, " / ".join("%d" % lo if lo == hi else "%d-%d" % (lo, hi) for lo, hi in per_image))
                for name, per_image in zip(IMAGES, spread))))
    print("\nunder this dither and %d other draws (seeds %d to %d), the rows that move, least-most:"
          % (draws, seed + 1, seed + draws))
    print("\n".join(moving) if moving else "  none")


def seconds_range(values):
    lo, hi = min(values), max(values)
    return "%.2f s" % lo if round(lo, 2) == round(hi, 2) else "%.2f to %.2f s" % (lo, hi)


def signed_range(values):
    def side(v):
        return "%.2f s %s" % (abs(v), "before" if v < 0 else "after")
    return "from %s to %s" % (side(min(values)), side(max(values)))


def timing_figures(decoders, keywords, words, seed):
    """The callback's delay after endSampleIndex, lowLatency's, and the spans against the speech."""
    print("\nDetections (peaks at -6 dBFS, dither, 0.5 s before, 1 s after):")
    for name in IMAGES:
        for low_latency in ([False, True] if name == "D" else [False]):
            delays, begins, ends, hits = [], [], [], 0
            for inp in keywords:
                pcm, start = audio(inp, seed, BASE["level"], BASE["dither"], BASE["lead"])
                hit = found(decoders.run(name, pcm, False, low_latency), inp, start)
                hits += bool(hit)
                delays += [(d["pushed"] - d["end"]) / RATE for d in hit if d["pushed"] is not None]
                begins += [(d["begin"] - start - inp.first) / RATE for d in hit]
                if inp.text == ALONE:
                    ends += [(d["end"] - start - inp.last) / RATE for d in hit]
            print("  %s%s: %d of %d found; the callback %s after endSampleIndex; began %s the keyword's first sound "
                  "(ten keywords), ended %s the word's last sound (the words alone)"
                  % (name, " lowLatency" if low_latency else "", hits, len(keywords), seconds_range(delays),
                     signed_range(begins), signed_range(ends)))
    words_destroy = {}
    for name in IMAGES:
        by_destroy = hits = 0
        for inp in words:
            pcm, start = audio(inp, seed, BASE["level"], BASE["dither"], BASE["lead"], tail=0.0)
            hit = found(decoders.run(name, pcm), inp, start)
            hits += bool(hit)
            by_destroy += any(d["pushed"] is None for d in hit)
        words_destroy[name] = (hits, by_destroy)
    print("  the words alone with nothing after them: %s" % ", ".join(
        "%s %d of %d found (%d delivered by Destroy)" % (n, h, len(words), b) for n, (h, b) in words_destroy.items()))


def other_rates(decoders, seed):
    """The words alone rendered at 8 and 12 kHz and pushed as they are (levelled, dithered, lead-in at that rate)."""
    for rate in (8000, 12000):
        inputs = [Input(i, v, ALONE, render_at(v, ALONE, rate)) for i, v in enumerate(VOICES)]
        cells = []
        for name in IMAGES:
            hits = 0
            for inp in inputs:
                pcm, _ = audio(inp, seed, BASE["level"], BASE["dither"], BASE["lead"], rate=rate)
                hits += bool(decoders.run(name, pcm))
            cells.append("%s %d" % (name, hits))
        print("  \"Zarni.\" alone rendered at %d kHz, pushed as it is: detections of %d: %s"
              % (rate // 1000, len(inputs), ", ".join(cells)))


def gate_figures(decoders, keywords, seed, draws):
    """The energy gate: what it drops in dither and silence, and detections with it against without."""
    print("\nThe energy gate (`useVad`):")
    for peak in (0, 32, 64, 128, DITHER):
        pcm = np.clip(dither(seed, 1000, peak, 10 * RATE) if peak else np.zeros(10 * RATE), -32768, 32767)
        events = []
        decoders.library.run(decoders.images["D"], pcm.astype(np.int16), use_vad=True,
                             on_vad=lambda push, present: events.append((push, present)))
        moves = ["%s at %.2f s" % ("closed" if present == 0 else "opened", (push + 1) * PUSH / RATE)
                 for push, present in events[1:-1]]
        print("  10 s of %s: %d reports, %s" % ("dither of peak %d" % peak if peak else "digital silence",
                                                len(events), "; ".join(moves) if moves else "no change between"))
    for name in IMAGES:
        files = same_found = same_span = 0
        moved = []
        for draw in range(draws):
            for inp in keywords:
                pcm, start = audio(inp, seed + 1 + draw, BASE["level"], BASE["dither"], BASE["lead"])
                off = found(decoders.run(name, pcm, False), inp, start)
                on = found(decoders.run(name, pcm, True), inp, start)
                files += 1
                same_found += bool(off) == bool(on)
                same_span += [(d["begin"], d["end"]) for d in off] == [(d["begin"], d["end"]) for d in on]
                moved += [abs(a["confidence"] - b["confidence"]) for a, b in zip(off, on)]
        print("  %s, ten keywords under %d dither draws (seeds %d to %d), gate on against off: found alike in %d of "
              "%d, the same spans in %d, confidence moved by up to %.3f"
              % (name, draws, seed + 1, seed + draws, same_found, files, same_span, max(moved or [0.0])))


class Layout:
    """The `wake-word` layout run by kve_host, each image in a search folder of its own under the name the layout
    loads."""

    def __init__(self, tools, workdir, image_paths):
        self.tools, self.workdir = tools, workdir
        self.layout, self.dirs = host_layout(tools, workdir, image_paths)

    def flags(self, name, pcm):
        """The flag's runs, (first sample, sample after the last) each, over the samples."""
        wav = os.path.join(self.workdir, "in.wav")
        scipy.io.wavfile.write(wav, RATE, pcm)
        return host_flag_runs(self.tools, self.layout, self.dirs[name], wav, PUSH)

    def finds(self, name, inp, level):
        """Whether the layout flags the input levelled, after 0.5 s and before 1 s of digital silence (the layout
        dithers)."""
        pcm, start = audio(inp, 0, level, 0, 0.5)
        b, e = start + inp.first - SLACK, start + inp.last + SLACK
        # The flag rises at the detection and stays up as long as the keyword ran before it.
        return any(rise - (fall - rise) <= e and rise >= b for rise, fall in self.flags(name, pcm))

    def counts(self, inputs, levels):
        return {name: [sum(self.finds(name, inp, v) for inp in inputs) for v in levels] for name in IMAGES}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"),
                    help="the build holding Source/libkve.so, tools/kve_host and tools/kve_layout")
    ap.add_argument("--seed", type=int, default=SEED, help="the seed of every dither (default %(default)s)")
    ap.add_argument("--draws", type=int, default=7,
                    help="other dither draws the tables and the gate are tried under (seeds after --seed)")
    args = ap.parse_args()
    started = time.time()

    lib = os.path.join(args.build, "Source/libkve.so")
    tools = os.path.join(args.build, "tools")
    image_paths = {n: os.path.join(ROOT, "tests/models/%s.en-US.zarni.bin" % n) for n in IMAGES}
    for path in [lib] + list(image_paths.values()):
        if not os.path.exists(path):
            sys.exit(missing_message(path, args.build))
    images = {}
    for name, path in image_paths.items():
        with open(path, "rb") as f:
            images[name] = f.read()
    decoders = Decoders(lib, images)

    words = [Input(i, v, ALONE, vc.render(v, ALONE)) for i, v in enumerate(VOICES)]
    keywords = words + [Input(5 + i, v, t, vc.render(v, t)) for i, (v, t) in enumerate(zip(VOICES, SENTENCES))]
    run_on = [Input(10 + i, v, t, vc.render(v, t)) for i, (v, t) in enumerate(zip(VOICES, RUN_ON))]
    paused = [Input(15 + i, v, t, vc.render(v, t)) for i, (v, t) in enumerate(PAUSED)]

    print("seed %d; library %s" % (args.seed, lib))
    print("the ten keywords as rendered peak at %.1f to %.1f dBFS; the run-on sentences at %.1f to %.1f dBFS"
          % (min(i.peak_dbfs() for i in keywords), max(i.peak_dbfs() for i in keywords),
             min(i.peak_dbfs() for i in run_on), max(i.peak_dbfs() for i in run_on)))

    workdir = tempfile.mkdtemp(prefix="kve_ww_conditions_")
    try:
        layout = Layout(tools, workdir, image_paths)
        if layout.layout is None:
            layout = None
            print("the layout rows are left out: %s has no wake-word layout (or no kve_host; %s)"
                  % (tools, what_builds(args.build, ["tools/kve_layout", "tools/kve_host"])))
        levels = (-6.0, -30.0)
        print_table("Keywords", decoders, keywords, args.seed, args.draws, layout.counts(keywords, levels) if layout else None)
        print_table("Run-on sentences", decoders, run_on, args.seed, args.draws, layout.counts(run_on, levels) if layout else None)

        print("\nEach sentence (peaks at -6 dBFS, dither, 0.5 s of dither before; the layout at -6 dBFS):\n")
        print("| Sentence | Voice | D | HS |%s\n|---|---|---|---|%s"
              % (" layout D | layout HS |" if layout else "", "---|---|" if layout else ""))
        for inp in run_on + paused:
            cells = []
            for name in IMAGES:
                cells.append("found" if count(decoders, name, [inp], args.seed, BASE) else "not found")
            if layout:
                cells += ["found" if layout.finds(name, inp, -6.0) else "not found" for name in IMAGES]
            print("| \"%s\" | %s | %s |" % (inp.text, inp.voice.split(":", 1)[1], " | ".join(cells)))

        if layout:
            flags = {name: sum(bool(layout.flags(name, np.round(inp.x).astype(np.int16))) for inp in words)
                     for name in IMAGES}
            print("\nthe layout on the words alone as rendered (%.2f to %.2f s each, nothing around): flags %s"
                  % (min(len(i.x) for i in words) / RATE, max(len(i.x) for i in words) / RATE,
                     ", ".join("%s %d of %d" % (n, f, len(words)) for n, f in flags.items())))

        timing_figures(decoders, keywords, words, args.seed)
        other_rates(decoders, args.seed)
        gate_figures(decoders, keywords, args.seed, args.draws)
    finally:
        shutil.rmtree(workdir)
    print("\ntotal %.0f s" % (time.time() - started), file=sys.stderr)


if __name__ == "__main__":
    main()
