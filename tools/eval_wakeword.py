#!/usr/bin/python3
"""The wake word "zarni" as a user meets it, on voices no training run heard, both model images held beside
PocketSphinx's keyphrase search on the same audio: the sibling of eval_spotting.py, on the same voices and conditions.

Per held-out voice of tools/voice_corpus.py (espeak-ng and flite): a stream of the keyword ("Zarni") said several
times among everyday sentences and words, and a stream of other speech with near rhymes of the keyword ("Barney",
"Sarnie", "tsunami", ..., alone and in short sentences) but no keyword; every utterance rendered alone at a rate of
0.85 to 1.2 and a varied pitch, cut to its speech, with 0.3 to 1.5 s of exact zeros between utterances, so the
keyword's place in the file is known. Each stream is heard in five conditions: white and pink noise 20 dB below the
speech, clean (digital silence between utterances), clean peaking at -36 dBFS, and babble of the other held-out
voices 10 dB below the speech (their everyday speech and near rhymes, never their keyword). Everything is drawn from
fixed seeds; renders are cached on disk (--cache).

Decoders, on the same files in the same run:
  D calls, HS calls   each image through the library's wake-word calls (libkve.so by ctypes, 160-sample pushes,
                      energy gate on, threshold 500 = the default), one decoder per file;
  D host, HS host     each image through the `wake-word` layout (`kve_layout wake-word ww.kvx --block 160`) run by
                      `kve_host --block 160`, the image on KVE_SEARCH_PATH under the name the layout loads; a rise of
                      the layout's flag is a detection, the flag's run length back from the rise is its begin;
  PocketSphinx        its keyphrase search (US English model, "zarni" added to its dictionary as Z AA R N IY, the
                      whole file one utterance). Its threshold is taken from 1e-1, 1e-3, 1e-5, 1e-10 and 1e-20 (the
                      one eval_spotting uses) by its own best result on these files: the most keywords found over
                      all conditions among the thresholds that stay within the false limit below in every
                      condition, or, when none does, the fewest false detections; every threshold's figures are
                      printed beside the choice.
The host path needs a build whose kve_layout lists `wake-word`; without one it is reported unavailable and the rest
runs (--no-host leaves it out on purpose).

A keyword is found when a detection overlaps where it was said (150 ms of slack on both sides, as eval_spotting);
every other detection is false, and false detections are counted per 10 minutes of other speech: all the audio that
is not the keyword. The speed of the calls is the wall time of the decoding alone (the ctypes push loop included),
one thread per file, as times real time.

The verdict line per image and path holds the figures against the targets: in white and pink noise at 20 dB,
clean and at -36 dBFS at least 95% found, in babble at 10 dB at least 80%, each at most 1 false detection per 10
minutes; and in each condition more found than PocketSphinx at no more false detections.

    /usr/bin/python3 tools/eval_wakeword.py [--quick] [--verbose] [--d-image PATH] [--hs-image PATH] [--workers N]
                                            [--no-host] [--build DIR] [--cache DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import scipy.io.wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voice_corpus as vc  # noqa: E402
import wakeword_data as wd  # noqa: E402
from eval_common import (CONDITIONS, PS_MODEL, PocketSphinx, by_synth, condition_file, decode_files,  # noqa: E402
                         held_out_voices, host_flag_runs, make_streams, missing_message, plan_voice, what_builds)
from eval_spotting import judge, said_at  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = vc.RATE
SEED = 20261214
KEYWORD = wd.KEYWORD
BLOCK = 160
# The file name the wake-word layout loads its image by.
LAYOUT_IMAGE = "D.en-US.zarni.bin"
# "zarni" as its US English model says it. The non-rhotic reading as a second keyphrase ("zani", Z AA N IY) found
# few more keywords for many more false detections, so it is left out.
PS_KEYPHRASES = ["zarni"]
PS_WORDS = {"zarni": "Z AA R N IY"}
# From strict to eval_spotting's 1e-20.
PS_THRESHOLDS = ["1e-1", "1e-3", "1e-5", "1e-10", "1e-20"]
IMAGES = ["D", "HS"]
PATHS = [("calls", "through the calls"), ("host", "through kve_host")]

# The targets per condition: the share found, and at most this many false detections per 10 minutes.
FOUND_TARGET = {"white20": 95.0, "pink20": 95.0, "clean": 95.0, "quiet36": 95.0, "babble10": 80.0}
FALSE_LIMIT = 1.0

NEAR_RHYMES = [
    "Barney", "Sarnie", "tsunami", "Marnie", "Zara", "army", "carny", "zany", "Johnny", "Bonnie", "Tony", "czar",
    "Marty", "sonny", "Arnie", "farming", "barmy", "Ronnie", "Donny", "Zorro", "salami", "Bernie", "Ernie",
    "party", "Zambia", "Harney",
    "Barney is late again", "I made a cheese sarnie", "the tsunami warning is over", "Marnie called this morning",
    "Zara has a new bike", "he joined the army", "what a zany idea", "Johnny plays the drums", "Bonnie likes the sea",
    "Tony fixed the sink", "the czar ruled for years", "Marty bought a car", "Arnie lifts weights",
    "farming is hard work", "that plan is barmy", "Ronnie and Donny went fishing", "a salami sandwich please",
    "Bernie and Ernie are brothers", "the party starts at nine", "call Marnie", "hey Barney", "where is Zara",
]


def keyword_seconds(said):
    return sum(e - b for _, keyword, b, e in said if keyword) / 1000.0


# ---- the decoders ----

def library_spots(image, audio):
    """The detections of the image through the calls, as spots (keyword, begin ms, end ms), and the decoding
    seconds."""
    detections = []
    start = time.perf_counter()
    STATE["library"].run(image, audio, use_vad=True, threshold=500, on_detection=detections.append)
    seconds = time.perf_counter() - start
    return [(KEYWORD, 1000.0 * d["begin"] / RATE, 1000.0 * d["end"] / RATE) for d in detections], seconds


def host_spots(models_dir, wav):
    """The detections of the layout run by kve_host: the flag rises on the block of the detection and stays up for
    as many samples as lie between the keyword's start and the detection."""
    runs = host_flag_runs(STATE["tools"], STATE["layout"], models_dir, wav, BLOCK)
    return [(KEYWORD, 1000.0 * (rise - (fall - rise)) / RATE, 1000.0 * rise / RATE) for rise, fall in runs]


# ---- the run ----

STATE = {}


def evaluate(task):
    """One condition of one voice's stream: its file made, every decoder over it."""
    cond_index, voice_index, kind = task
    audio = condition_file(task, STATE["streams"], STATE["babble"], SEED)
    if "library" not in STATE:
        STATE["library"] = wd.Library(STATE["lib"])
        STATE["peers"] = {t: PocketSphinx(PS_KEYPHRASES, STATE["workdir"], t, PS_WORDS) for t in PS_THRESHOLDS}
    spots, seconds = {}, {}
    for name in IMAGES:
        spots[name + " calls"], seconds[name + " calls"] = library_spots(STATE["images"][name], audio)
    if STATE["layout"]:
        wav = os.path.join(STATE["workdir"], "c%d-v%d-%d.wav" % task)
        scipy.io.wavfile.write(wav, RATE, audio)
        for name in IMAGES:
            spots[name + " host"] = host_spots(STATE["models_dirs"][name], wav)
        os.remove(wav)
    for t, peer in STATE["peers"].items():
        spots["PocketSphinx " + t], seconds["PocketSphinx " + t] = peer.spot(audio)
    for decoder in spots:
        # One keyword: whatever a decoder calls it, a detection names it.
        spots[decoder] = [(KEYWORD, b, e) for _, b, e in spots[decoder]]
    said = STATE["streams"][voice_index][kind][1]
    return {"cond": cond_index, "voice": voice_index, "kind": kind, "seconds": len(audio) / RATE,
            "other_seconds": len(audio) / RATE - keyword_seconds(said), "spots": spots, "time": seconds}


def tally(results, decoder):
    """found, said, false, minutes of other speech and decoding seconds over the results."""
    found = said = false = 0
    other = decoding = 0.0
    for r in results:
        stream_said = STATE["streams"][r["voice"]][r["kind"]][1]
        f, fl = judge(stream_said, r["spots"][decoder])
        found += len(f)
        said += sum(1 for s in stream_said if s[1])
        false += len(fl)
        other += r["other_seconds"] / 60.0
        decoding += r["time"].get(decoder, 0.0)
    return found, said, false, other, decoding


def per_10min(false, minutes):
    return 10.0 * false / max(1e-9, minutes)


def choose_threshold(results):
    """PocketSphinx's threshold by its own best result; prints every threshold's figures."""
    rows = []
    for t in PS_THRESHOLDS:
        per_cond = [tally([r for r in results if r["cond"] == c], "PocketSphinx " + t) for c in range(len(CONDITIONS))]
        within = all(per_10min(fl, mins) <= FALSE_LIMIT for _, _, fl, mins, _ in per_cond)
        rows.append((t, within, sum(p[0] for p in per_cond), sum(p[1] for p in per_cond),
                     sum(p[2] for p in per_cond)))
    within = [row for row in rows if row[1]]
    best = max(within, key=lambda row: row[2]) if within else min(rows, key=lambda row: (row[4], -row[2]))
    print("\nPocketSphinx thresholds (found, false over all conditions; * within %g false per 10 min in each): %s"
          % (FALSE_LIMIT, ", ".join("%s %d/%d %d%s" % (t, f, s, fl, "*" if w else "") for t, w, f, s, fl in rows)))
    print("PocketSphinx threshold chosen: %s" % best[0])
    return "PocketSphinx " + best[0]


def report(results, voices, decoders, verbose):
    for cond_index, (cond, title) in enumerate(CONDITIONS):
        rows = [r for r in results if r["cond"] == cond_index]
        print("\n%s (%.1f min of audio, %.1f min of other speech)" % (
            title, sum(r["seconds"] for r in rows) / 60.0, sum(r["other_seconds"] for r in rows) / 60.0))
        print("  %-22s %-10s %9s %7s %6s %12s %8s" % ("decoder", "voices", "found", "%", "false", "false/10min",
                                                      "speed"))
        for decoder in decoders:
            for synth_name, part in by_synth(rows, voices):
                found, said, false, minutes, decoding = tally(part, decoder)
                speed = "%7.0fx" % (sum(r["seconds"] for r in part) / decoding) if decoding else ""
                print("  %-22s %-10s %4d/%-4d %6.1f%% %6d %12.2f %8s" % (
                    decoder if synth_name == "all" else "", synth_name, found, said, 100.0 * found / max(1, said),
                    false, per_10min(false, minutes), speed))
        if verbose:
            for decoder in decoders:
                for v, voice in enumerate(voices):
                    found, said, false, minutes, _ = tally([r for r in rows if r["voice"] == v], decoder)
                    print("    %-22s %-32s %3d/%-3d false %d" % (decoder, voice, found, said, false))
            for decoder in decoders:
                if decoder.startswith("PocketSphinx"):
                    continue
                for r in rows:
                    stream_said = STATE["streams"][r["voice"]][r["kind"]][1]
                    for _, b, e in judge(stream_said, r["spots"][decoder])[1]:
                        print("    %-22s false %-32s %.2f-%.2f s, in \"%s\"" % (
                            decoder, voices[r["voice"]], b / 1000, e / 1000, said_at(stream_said, b)))


def verdict(results, decoders, peer, image_names):
    """One line per image and path: the targets met or not, and where not."""
    for name in IMAGES:
        for path, how in PATHS:
            decoder = name + " " + path
            if decoder not in decoders:
                continue
            short, noisy, behind = [], [], []
            for cond_index, (cond, _) in enumerate(CONDITIONS):
                rows = [r for r in results if r["cond"] == cond_index]
                found, said, false, minutes, _ = tally(rows, decoder)
                peer_found, _, peer_false, _, _ = tally(rows, peer)
                if 100.0 * found < FOUND_TARGET[cond] * said:
                    short.append("%s %.1f%%" % (cond, 100.0 * found / max(1, said)))
                if per_10min(false, minutes) > FALSE_LIMIT:
                    noisy.append("%s %.2f" % (cond, per_10min(false, minutes)))
                if not (found > peer_found and false <= peer_false):
                    behind.append("%s %d found/%d false beside its %d/%d" % (cond, found, false, peer_found,
                                                                              peer_false))
            met = not (short or noisy or behind)
            print("verdict %s %s: %s%s%s%s" % (
                image_names[name], how, "MET" if met else "NOT MET",
                "; found below target: " + ", ".join(short) if short else "",
                "; false per 10 min above %g: %s" % (FALSE_LIMIT, ", ".join(noisy)) if noisy else "",
                "; not ahead of PocketSphinx: " + ", ".join(behind) if behind else ""))


def host_layout(tools, workdir, images):
    """The wake-word layout and one search folder per image holding it under the name the layout loads, or None
    when the build's kve_layout has no such layout yet."""
    kve_layout = os.path.join(tools, "kve_layout")
    if not (os.path.exists(kve_layout) and os.path.exists(os.path.join(tools, "kve_host"))):
        return None, None
    listing = subprocess.run([kve_layout], capture_output=True, text=True)
    if not any(line.split()[:1] == ["wake-word"] for line in (listing.stdout + listing.stderr).splitlines()):
        return None, None
    layout = os.path.join(workdir, "ww.kvx")
    subprocess.run([kve_layout, "wake-word", layout, "--block", str(BLOCK)], check=True, capture_output=True)
    dirs = {}
    for name, path in images.items():
        dirs[name] = os.path.join(workdir, "models-" + name)
        os.mkdir(dirs[name])
        shutil.copyfile(path, os.path.join(dirs[name], LAYOUT_IMAGE))
    return layout, dirs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--d-image", default=os.path.join(ROOT, "tests/models/D.en-US.zarni.bin"))
    ap.add_argument("--hs-image", default=os.path.join(ROOT, "tests/models/HS.en-US.zarni.bin"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"),
                    help="the build holding Source/libkve.so and tools/kve_host, tools/kve_layout")
    ap.add_argument("--cache", default=os.path.join(ROOT, "build/eval-renders"), help="where renders are kept")
    ap.add_argument("--quick", action="store_true", help="three voices and fewer keywords, for a fast look")
    ap.add_argument("--no-host", action="store_true", help="leave out the layout run by kve_host")
    ap.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 1) - 2),
                    help="processes rendering and decoding (default: all cores but two, %(default)s)")
    ap.add_argument("--verbose", action="store_true", help="figures per voice and each false detection")
    args = ap.parse_args()

    voices = held_out_voices(args.quick)
    # Full: about 16 minutes of other speech per condition and 120 keywords; about 4 minutes on 6 free cores.
    repeats, other_seconds = (4, 40.0) if args.quick else (10, 60.0)

    lib = os.path.join(args.build, "Source/libkve.so")
    tools = os.path.join(args.build, "tools")
    image_paths = {"D": args.d_image, "HS": args.hs_image}
    for path in [lib, PS_MODEL] + list(image_paths.values()):
        if not os.path.exists(path):
            sys.exit(missing_message(path, args.build))
    images = {}
    for name, path in image_paths.items():
        with open(path, "rb") as f:
            images[name] = f.read()

    workdir = tempfile.mkdtemp(prefix="kve_eval_ww_")
    try:
        layout = models_dirs = None
        if args.no_host:
            print("the layout run by kve_host is left out (--no-host)")
        else:
            layout, models_dirs = host_layout(tools, workdir, image_paths)
            if not layout:
                print("the host path is unavailable: %s has no wake-word layout (or no kve_host; %s)"
                      % (tools, what_builds(args.build, ["tools/kve_layout", "tools/kve_host"])))

        started = time.time()
        plans = [plan_voice(v, [KEYWORD], repeats, other_seconds, NEAR_RHYMES, SEED) for v in range(len(voices))]
        streams, utterances = make_streams(voices, plans, wd.Renderer(args.cache), args.workers, SEED)
        # The other voices' babble holds everything they say but the keyword.
        babble = [[clip for (_, keyword, _, _), clip in said_clips if not keyword] for said_clips in utterances]
        STATE.update(streams=streams, babble=babble, lib=lib, images=images, workdir=workdir, tools=tools,
                     layout=layout, models_dirs=models_dirs)
        results = decode_files(evaluate, streams, args.workers)

        print("\nimages: D %s, HS %s" % (args.d_image, args.hs_image))
        print("voices: %s" % ", ".join(voices))
        peer = choose_threshold(results)
        decoders = [name + " " + path for path, _ in PATHS for name in IMAGES if path == "calls" or layout] + [peer]
        report(results, voices, decoders, args.verbose)
        print()
        verdict(results, decoders, peer, {n: os.path.basename(p) for n, p in image_paths.items()})
        print("\ntotal %.0f s" % (time.time() - started))
    finally:
        shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
