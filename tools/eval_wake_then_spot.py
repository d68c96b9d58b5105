#!/usr/bin/python3
"""examples/wake_then_spot.c as a product runs it, on voices no model learnt: keywords found and commands heard.

Per held-out voice (espeak-ng voices that neither wake-word image, nor phones.model, nor spot.model was trained on),
files each holding two keyword-and-command pairs: "Zarni." then, after a pause of 0.3 to 0.8 s, one of the commands,
1.5 s between the pairs, each utterance rendered alone at a varied rate and pitch and cut to its speech, so that
where each lies is known. Each file is heard in six conditions: clean at -3 dBFS peak, in a room through a small
microphone (voice_corpus's) at -10 dBFS, pink noise and babble of the other voices 15 dB below the speech (peaks at
-10 dBFS), clean at -30 dBFS peak, and pink noise 20 dB down at -30 dBFS. Everything is drawn from a fixed seed:
the same packages give the same figures. About a minute on three processes.

The example is compiled against the build's library and run on every file as a host would run it:
  - with each image and each of two spotters: phones.model with a search kve_phrases compiles from the commands, and
    spot.model with its shipped spotting search of the same commands (its shipped commands.search is an N-best
    search, which the spotter refuses);
  - on a copy of each file levelled by the whole file's peak to -6 dBFS, what a host that levels by the peak feeds:
    the running stage then sees audio already at its target;
  - the recognizer alone, from each found keyword's end for 4 s, on the raw file, on the stream levelled by the
    example's stage, and on that stream dithered: what the spotter hears best.
A keyword is found when a reported span overlaps where it was said (0.2 s slack); a command is right when the line
after the keyword's names the pair's command and overlaps where it was said (0.3 s slack).

    /usr/bin/python3 tools/eval_wake_then_spot.py [--build DIR] [--quick]
"""
import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io.wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voice_corpus as vc  # noqa: E402
from eval_common import missing_message  # noqa: E402
from eval_spotting import Spotter  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = vc.RATE
SEED = 20261216
COMMANDS = ["play music", "lights off", "open the door"]
# Held out of both images' training (voice_corpus.held_out_voices) and of spot.model's (gen_recognizer_model.py's
# TRAIN_VOICES); phones.model learnt from voice_corpus's training voices.
VOICES = ["espeak:en-gb-x-gbcwmd", "espeak:en-gb-x-gbcwmd+m1", "espeak:en-gb-x-gbcwmd+klatt", "espeak:en+f2",
          "espeak:en-029+klatt2", "espeak:en-us-nyc+Annie", "espeak:en-gb-scotland+david", "espeak:en-gb-x-rp+steph"]
CONDITIONS = [("clean", None, None, -3.0), ("room", "room", None, -10.0), ("pink15", "pink", 15.0, -10.0),
              ("babble15", "babble", 15.0, -10.0), ("quiet30", None, None, -30.0),
              ("pink20-quiet30", "pink", 20.0, -30.0)]
FILES_PER_CONDITION = 2
KEYWORD_SLACK = 0.2
COMMAND_SLACK = 0.3
COMMAND_LIMIT = 4.0

# The example's level stage (examples/wake_then_spot.c), for the recognizer-alone comparison.
THRESHOLD_DB, GAIN_DB, RATIO, LOOK_AHEAD = -46.0, 40.0, 100.0, RATE // 10
ATTACK = 1.0 - np.exp(-1000.0 / (RATE * 0.1))
RELEASE = 1.0 - np.exp(-1000.0 / (RATE * 10000.0))


def levelled(x, dither_rng=None):
    """x through the running stage, put back in the file's time (the stage's look-ahead taken out), optionally with
    the triangular dither the images need."""
    size = np.abs(x.astype(np.float64)) / 32768.0
    envelope = np.empty_like(size)
    e = 0.0
    for i, v in enumerate(size.tolist()):
        e += (ATTACK if v > e else RELEASE) * (v - e)
        envelope[i] = e
    over = np.maximum(20.0 * np.log10(np.maximum(envelope, 1e-12)) - THRESHOLD_DB, 0.0)
    gain = 10.0 ** ((GAIN_DB - (1.0 - 1.0 / RATIO) * over) / 20.0)
    # The gain computed LOOK_AHEAD samples later multiplies each sample.
    y = x * np.concatenate([gain[LOOK_AHEAD:], np.full(LOOK_AHEAD, gain[-1])])
    if dither_rng is not None:
        y = y + dither_rng.integers(-256, 256, len(y)) + dither_rng.integers(-256, 256, len(y))
    return vc.to_int16(y)


def render_cut(job):
    voice, text, rate, pitch = job
    x = vc.render(voice, text, rate=rate, pitch=pitch)
    first, last = vc.speech_span(x)
    return x[first:last + 1]


def plan(rng):
    """Two pairs: the keyword, a pause, a command; the pause lengths and the rendering's rate and pitch drawn."""
    pairs = []
    for _ in range(2):
        command = COMMANDS[int(rng.integers(len(COMMANDS)))]
        pairs.append((command, float(rng.uniform(0.3, 0.8)), float(rng.uniform(0.9, 1.15)),
                      float(rng.uniform(0.3, 0.7))))
    return pairs


def compose(voice, pairs, rendered):
    """The file's samples and where each keyword and command lies, (begin s, end s, command, its begin, its end)."""
    parts, at, said = [np.zeros(int(0.7 * RATE))], int(0.7 * RATE), []
    for (command, pause, _, _), (keyword, spoken) in zip(pairs, rendered):
        k = (at / RATE, (at + len(keyword)) / RATE)
        at += len(keyword) + int(pause * RATE)
        said.append(k + (command, at / RATE, (at + len(spoken)) / RATE))
        at += len(spoken) + int(1.5 * RATE)
        parts += [keyword, np.zeros(int(pause * RATE)), spoken, np.zeros(int(1.5 * RATE))]
    return np.concatenate(parts[:-1] + [np.zeros(RATE)]), said


def condition(x, cond, rng, pool):
    _, kind, snr, peak = cond
    if kind == "room":
        y = vc.microphone(rng, vc.reverberate(rng, x))
    else:
        y = x if kind is None else vc.mix(rng, x, kind, snr, pool=pool)
    return vc.to_int16(vc.set_peak(y, peak))


def run_example(binary, lib_dir, image, model, search, wav):
    out = subprocess.run([binary, image, model, search, wav], capture_output=True, text=True,
                         env=dict(os.environ, LD_LIBRARY_PATH=lib_dir))
    if out.returncode != 0:
        raise RuntimeError("wake_then_spot failed on %s: %s" % (wav, out.stderr.strip()))
    return out.stdout.splitlines()


def judge(lines, said):
    """Keywords found, false keywords, commands right, of the file's pairs."""
    found, false, right = set(), 0, 0
    current = None
    for line in lines:
        words = line.split()
        if words[0] == "keyword":
            b, e = float(words[1]), float(words[2])
            current = next((i for i, s in enumerate(said)
                            if b < s[1] + KEYWORD_SLACK and e > s[0] - KEYWORD_SLACK and i not in found), None)
            if current is None:
                false += 1
            else:
                found.add(current)
        elif words[0] == "command" and current is not None:
            b, e, text = float(words[1]), float(words[2]), " ".join(words[3:])
            s = said[current]
            right += text == s[2] and b < s[4] + COMMAND_SLACK and e > s[3] - COMMAND_SLACK
    return len(found), false, right


def keyword_ends(lines, said):
    """(the reported end of each keyword found, its pair) from the example's lines."""
    ends = []
    for line in lines:
        words = line.split()
        if words[0] == "keyword":
            b, e = float(words[1]), float(words[2])
            pair = next((i for i, s in enumerate(said) if b < s[1] + KEYWORD_SLACK and e > s[0] - KEYWORD_SLACK), None)
            if pair is not None:
                ends.append((e, pair))
    return ends


def first_spot_right(spotter, x, start, said_pair):
    """Whether the recognizer alone, from start (s) for the example's limit, first spots the pair's command where
    it was said."""
    a = int(start * RATE)
    spots, _ = spotter.spot(x[a:a + int(COMMAND_LIMIT * RATE)])
    if not spots:
        return False
    text, b, e = spots[0]
    return (text == said_pair[2] and start + b / 1000.0 < said_pair[4] + COMMAND_SLACK
            and start + e / 1000.0 > said_pair[3] - COMMAND_SLACK)


def evaluate(task):
    """Every run on one file: (setup name, keywords found, false keywords, commands right) rows, and the
    recognizer-alone rows."""
    index, name, x, said, ctx = task
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "in.wav")
        scipy.io.wavfile.write(wav, RATE, x)
        peak = os.path.join(tmp, "peak.wav")
        scipy.io.wavfile.write(peak, RATE, vc.to_int16(vc.set_peak(x.astype(np.float64), -6.0)))
        for image in ("D", "HS"):
            image_path = os.path.join(ROOT, "tests/models/%s.en-US.zarni.bin" % image)
            for spot_name, (model, search) in ctx["spotters"].items():
                for host, path in (("running", wav), ("file-peak", peak)):
                    lines = run_example(ctx["binary"], ctx["lib_dir"], image_path, model, search, path)
                    rows.append(((image, spot_name, host), name) + judge(lines, said))
                    if (image, spot_name, host) == ("D", ctx["main"], "running"):
                        found = keyword_ends(lines, said)
        alone = []
        rng = np.random.default_rng([SEED, 7, index])
        streams = {"raw": x, "levelled": levelled(x), "levelled+dither": levelled(x, rng)}
        for spot_name, (model, search) in ctx["spotters"].items():
            spotter = Spotter(ctx["lib"], model, search)
            for stream, y in streams.items():
                right = sum(first_spot_right(spotter, y, end, said[pair]) for end, pair in found)
                alone.append(((spot_name, stream), name, len(found), right))
    return rows, alone


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--quick", action="store_true", help="three voices, one file per condition")
    args = parser.parse_args()
    lib_dir = os.path.join(os.path.abspath(args.build), "Source")
    tools_dir = os.path.join(os.path.abspath(args.build), "tools")
    models = os.path.join(ROOT, "tools/models")
    voices = VOICES[:3] if args.quick else VOICES
    files = 1 if args.quick else FILES_PER_CONDITION
    assert all(vc.is_held_out(v) for v in voices)

    for path in (os.path.join(lib_dir, "libkve.so"), os.path.join(tools_dir, "kve_phrases")):
        if not os.path.exists(path):
            sys.exit(missing_message(path, args.build))
    with tempfile.TemporaryDirectory(prefix="kve-wts.") as work:
        run(voices, files, work, lib_dir, tools_dir, models)


def run(voices, files, work, lib_dir, tools_dir, models):
    binary = os.path.join(work, "wake_then_spot")
    subprocess.run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-O2", "-I" + os.path.join(ROOT, "include"),
                    "-o", binary, os.path.join(ROOT, "examples/wake_then_spot.c"), "-L" + lib_dir, "-lkve", "-lm"],
                   check=True)
    user_search = os.path.join(work, "user.search")
    subprocess.run([os.path.join(tools_dir, "kve_phrases"), os.path.join(models, "phones.model"),
                    os.path.join(models, "phones-lexicon.txt"), user_search] + COMMANDS,
                   check=True, capture_output=True, env=dict(os.environ, LD_LIBRARY_PATH=lib_dir))
    spotters = {"phones": (os.path.join(models, "phones.model"), user_search),
                "spot": (os.path.join(models, "spot.model"), os.path.join(models, "spot.search"))}

    rng = np.random.default_rng(SEED)
    jobs, layout = [], []
    for voice in voices:
        for cond in CONDITIONS:
            for f in range(files):
                pairs = plan(rng)
                layout.append((voice, cond, f, pairs))
                for command, _, rate, pitch in pairs:
                    jobs += [(voice, "Zarni.", rate, pitch), (voice, command, rate, pitch)]
    babble_jobs = [(v, s, 1.0, 0.5) for v in voices for s in ("what time is it", "the weather is nice today",
                                                               "call my mother", "the coffee is still hot")]
    with multiprocessing.get_context("fork").Pool(3) as pool:
        clips = pool.map(render_cut, jobs + babble_jobs, chunksize=4)
    babble = clips[len(jobs):]
    ctx = {"binary": binary, "lib_dir": lib_dir, "lib": os.path.join(lib_dir, "libkve.so"), "spotters": spotters,
           "main": "phones"}
    tasks = []
    for k, (voice, cond, f, pairs) in enumerate(layout):
        x, said = compose(voice, pairs, [(clips[4 * k + 2 * p], clips[4 * k + 2 * p + 1]) for p in range(2)])
        others = [c for i, c in enumerate(babble) if babble_jobs[i][0] != voice]
        x = condition(x, cond, np.random.default_rng([SEED, 3, k]), others)
        tasks.append((k, "%s %s %d" % (voice, cond[0], f), x, said, ctx))
    with multiprocessing.get_context("fork").Pool(3) as pool:
        results = pool.map(evaluate, tasks)

    pairs_per_file = 2
    print("%d files (%d voices, %d conditions), %d keyword-and-command pairs" % (
        len(tasks), len(voices), len(CONDITIONS), pairs_per_file * len(tasks)))
    setups = sorted({r[0] for rows, _ in results for r in rows})
    conds = [c[0] for c in CONDITIONS]
    print("%-32s %-14s %8s %8s %8s" % ("image, spotter, levelling", "condition", "keyword", "false", "command"))
    for setup in setups:
        for cond in conds + ["all"]:
            rows = [r for rows, _ in results for r in rows
                    if r[0] == setup and (cond == "all" or " %s " % cond in r[1])]
            n = pairs_per_file * len(rows)
            print("%-32s %-14s %4d/%-3d %8d %4d/%-3d" % (", ".join(setup), cond, sum(r[2] for r in rows), n,
                                                        sum(r[3] for r in rows), sum(r[4] for r in rows), n))
    print("\nPer voice, D with the phones spotter and the running stage: keywords found, clean and in all conditions")
    for voice in voices:
        rows = [r for rows, _ in results for r in rows
                if r[0] == ("D", "phones", "running") and r[1].startswith(voice + " ")]
        clean = [r for r in rows if " clean " in r[1]]
        print("  %-30s %d/%d clean, %d/%d in all" % (voice, sum(r[2] for r in clean), pairs_per_file * len(clean),
                                                  sum(r[2] for r in rows), pairs_per_file * len(rows)))
    print("\nThe recognizer alone, 4 s from each keyword D found (running stage, phones spotter):")
    for key in sorted({a[0] for _, alone in results for a in alone}):
        rows = [a for _, alone in results for a in alone if a[0] == key]
        print("  %-30s commands right %d of %d keywords" % (", ".join(key), sum(a[3] for a in rows),
                                                             sum(a[2] for a in rows)))


if __name__ == "__main__":
    main()
