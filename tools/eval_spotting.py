#!/usr/bin/python3
"""The phrase spotter as a user meets it, on voices no training run heard, held beside PocketSphinx's keyphrase
search on the same audio.

Per held-out voice of tools/voice_corpus.py (espeak-ng and flite): a stream of the phrases said several times among
everyday sentences and words, and a stream of other speech with near misses ("open the window", "lights on", ...)
but none of the phrases; every utterance rendered alone at a rate of 0.85 to 1.2 and a varied pitch, cut to its
speech, with 0.3 to 1.5 s of exact zeros between utterances, so each phrase's place in the file is known. Each
stream is heard in five conditions: white and pink noise 20 dB below the speech, clean (digital silence between
utterances), clean peaking at -36 dBFS, and babble of other held-out voices 10 dB below the speech. Everything is
drawn from fixed seeds: the same packages give the same files.

Our spotter runs through the recognizer's calls in libkve.so (blocks of 480 samples, spot delay 300 ms, one
recognizer per file); PocketSphinx runs its keyphrase search (US English model, threshold 1e-20 per phrase, the
whole file one utterance). One condition also goes through `kve_layout keyword-spotter` and `kve_host`, and its
in-phrase flag is held against the spots of the calls.

A phrase is found when a spot with its text overlaps where it was said (150 ms of slack on both sides); its begin
counts as on time within 150 ms. Every other spot is false. Speed is the wall time of the decoding alone, one
thread per file, as times real time.

    /usr/bin/python3 tools/eval_spotting.py [--quick] [--verbose] [--model M] [--search S] [--phrases "a,b,c"]
"""
import argparse
import ctypes
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voice_corpus as vc  # noqa: E402
from eval_common import (CONDITIONS, PS_MODEL, PocketSphinx, by_synth, condition_file, decode_files,  # noqa: E402
                         held_out_voices, host_flag_runs, make_streams, missing_message, plan_voice, what_builds)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = vc.RATE
SEED = 20240611
BLOCK = 480
SPOT_DELAY_MS = 300.0
TOLERANCE_MS = 150.0

DEFAULT_PHRASES = ["play music", "lights off", "open the door"]

NEAR_MISSES = [
    "open the window", "open the drawer", "lights on", "play the movie", "the door is open", "music lessons",
    "turn the lights on", "close the door", "play a game", "the lights went out", "open the garden gate",
    "play it again", "lights out", "musical notes", "the music is loud", "shut the door", "light the candles",
    "open the box", "play some songs", "the lights are bright", "the door opens slowly", "a musical evening",
    "open the curtains", "display the map", "the doorbell rang", "lift off",
]

HOST_CONDITION = "pink20"


# ---- our spotter, through the recognizer's calls ----

class Spotter:
    def __init__(self, lib_path, model, search):
        lib = ctypes.CDLL(lib_path)
        vp = ctypes.c_void_p
        lib.qhvSessionCreate.restype = vp
        lib.qhvGetLastError.restype = ctypes.c_char_p
        lib.qhvGetLastError.argtypes = [vp]
        lib.qhvRecogCreateFromFile.restype = vp
        lib.qhvRecogCreateFromFile.argtypes = [vp, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint16, ctypes.c_uint8]
        lib.qhvSearchCreateFromFile.restype = vp
        lib.qhvSearchCreateFromFile.argtypes = [vp, vp, ctypes.c_char_p, ctypes.c_uint16]
        lib.qhvPhrasespotConfigSet.argtypes = [vp, vp, vp, ctypes.c_int, ctypes.c_float]
        lib.qhvRecogInit.argtypes = [vp, vp, vp, ctypes.c_uint8]
        lib.qhvRecogReset.argtypes = [vp, vp]
        lib.qhvRecogPipe.argtypes = [vp, vp, ctypes.c_uint64, vp, ctypes.c_uint8, ctypes.POINTER(ctypes.c_uint16)]
        lib.qhvRecogPipeFlush.argtypes = [vp, vp, ctypes.c_uint8, ctypes.POINTER(ctypes.c_uint16)]
        lib.qhvRecogResult.argtypes = [vp, vp, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_char_p),
                                       ctypes.POINTER(ctypes.c_char_p), vp, vp, vp, vp, vp]
        lib.qhvSearchDestroy.argtypes = [vp]
        lib.qhvRecogDestroy.argtypes = [vp]
        lib.qhvSessionDestroy.argtypes = [vp]
        self.lib, self.model, self.search = lib, model.encode(), search.encode()

    def spot(self, x):
        """Spots (text, begin ms, end ms) of the samples and the seconds the decoding took. A new recognizer for
        each file: the front end carries its cepstral mean from one stream into the next."""
        lib = self.lib
        session = lib.qhvSessionCreate()
        recog = lib.qhvRecogCreateFromFile(session, self.model, 10080, 65535, 0)
        search = lib.qhvSearchCreateFromFile(session, recog, self.search, 1) if recog else None
        try:
            # PS_DELAY: 300 ms after the phrase may end, the whole of it is behind the decoder.
            if not (search and lib.qhvPhrasespotConfigSet(session, recog, search, 3, SPOT_DELAY_MS) == 1
                    and lib.qhvRecogInit(session, recog, search, 2)):
                raise RuntimeError("the recognizer refused the model or the search: %s"
                                   % lib.qhvGetLastError(session).decode(errors="replace"))
            x = np.ascontiguousarray(x, dtype=np.int16)
            base = x.ctypes.data
            status = ctypes.c_uint16()
            spots = []
            start = time.perf_counter()
            lib.qhvRecogReset(session, recog)
            for at in range(0, len(x), BLOCK):
                n = min(BLOCK, len(x) - at)
                if not lib.qhvRecogPipe(session, recog, n, base + 2 * at, 2, ctypes.byref(status)):
                    raise RuntimeError(lib.qhvGetLastError(session).decode(errors="replace"))
                if status.value == 3:
                    spots.append(self._result(session, recog))
            lib.qhvRecogPipeFlush(session, recog, 2, ctypes.byref(status))
            if status.value == 3:
                spots.append(self._result(session, recog))
            return spots, time.perf_counter() - start
        finally:
            lib.qhvSearchDestroy(search)
            lib.qhvRecogDestroy(recog)
            lib.qhvSessionDestroy(session)

    def _result(self, session, recog):
        score = ctypes.c_float()
        text = ctypes.c_char_p()
        align = ctypes.c_char_p()
        if not self.lib.qhvRecogResult(session, recog, ctypes.byref(score), ctypes.byref(text), ctypes.byref(align),
                                       None, None, None, None, None):
            raise RuntimeError(self.lib.qhvGetLastError(session).decode(errors="replace"))
        # One line per word, "begin end label score" in ms from the reset.
        lines = [line.split() for line in (align.value or b"").decode().splitlines() if line.strip()]
        begin = float(lines[0][0]) if lines else 0.0
        end = float(lines[-1][1]) if lines else 0.0
        return (text.value or b"").decode(), begin, end


# ---- the layout a user starts ----

def host_flag_rises(tools_dir, layout, models_dir, x, workdir, name):
    """The in-phrase flag of the keyword-spotter layout run by kve_host over the samples: per rise, the sample it
    rises at and where it puts the phrase's start (the flag stays up one block, then for as many samples as lie
    between the phrase's start and the end of the spotting block)."""
    wav = os.path.join(workdir, name + ".wav")
    scipy.io.wavfile.write(wav, RATE, x)
    runs = host_flag_runs(tools_dir, layout, models_dir, wav, BLOCK)
    os.remove(wav)
    rises = []
    for rise, fall in runs:
        begin = rise + 2 * BLOCK - (fall - rise)
        rises.append((1000.0 * rise / RATE, 1000.0 * begin / RATE))
    return rises


# ---- scoring ----

def judge(said, spots):
    """Each spot against the phrases said: right when it names the phrase it overlaps most (with the slack) and no
    earlier spot took it. Returns the found phrases (index, begin error ms) and the false spots."""
    phrases = [(k, s) for k, s in enumerate(said) if s[1]]
    taken = set()
    found, false = [], []
    for spot in spots:
        text, begin, end = spot
        best, best_overlap = None, 0.0
        for k, (_, _, b, e) in phrases:
            overlap = min(end, e + TOLERANCE_MS) - max(begin, b - TOLERANCE_MS)
            if k not in taken and overlap > best_overlap:
                best, best_overlap = k, overlap
        if best is None or said[best][0] != text:
            false.append(spot)
            continue
        taken.add(best)
        found.append((best, abs(begin - said[best][2])))
    return found, false


def said_at(said, ms):
    """The text said at (or last before) a moment of the file."""
    last = ""
    for text, _, b, _ in said:
        if b > ms:
            break
        last = text
    return last


# ---- the run ----

STATE = {}


def evaluate(task):
    """One condition of one voice's stream: its file made, both spotters over it (and the host for one condition)."""
    cond_index, voice_index, kind = task
    cond = CONDITIONS[cond_index][0]
    audio = condition_file(task, STATE["streams"], STATE["clips"], SEED)
    if "spotter" not in STATE:
        STATE["spotter"] = Spotter(STATE["lib"], STATE["model"], STATE["search"])
        STATE["peer"] = PocketSphinx(STATE["phrases"], STATE["workdir"])
    ours, our_time = STATE["spotter"].spot(audio)
    theirs, their_time = STATE["peer"].spot(audio)
    rises = None
    if cond == HOST_CONDITION and kind == 0 and STATE["layout"]:
        rises = host_flag_rises(STATE["tools"], STATE["layout"], STATE["models_dir"], audio, STATE["workdir"],
                                "v%d-%d" % (voice_index, kind))
    return {"cond": cond_index, "voice": voice_index, "kind": kind, "seconds": len(audio) / RATE,
            "spots": {"KVE": ours, "PocketSphinx": theirs}, "time": {"KVE": our_time, "PocketSphinx": their_time},
            "rises": rises}


def host_check(results, voices, verbose):
    """The flag of the layout against the calls' spots: the same spots when every rise puts its phrase's start
    near a spot's begin and every spot has its rise."""
    agree = only_host = only_calls = 0
    lines = []
    for r in results:
        if r["rises"] is None:
            continue
        spots = list(r["spots"]["KVE"])
        for rise_ms, begin_ms in r["rises"]:
            near = [s for s in spots if abs(s[1] - begin_ms) <= TOLERANCE_MS]
            if near:
                spots.remove(near[0])
                agree += 1
            else:
                only_host += 1
                lines.append("  flag only  %-26s rises at %.2f s, start %.2f s" % (voices[r["voice"]], rise_ms / 1000,
                                                                                 begin_ms / 1000))
        for text, b, e in spots:
            only_calls += 1
            lines.append("  calls only %-26s \"%s\" %.2f-%.2f s" % (voices[r["voice"]], text, b / 1000, e / 1000))
    print("\nkve_layout keyword-spotter + kve_host, %s, phrase streams: %d flag rises at the calls' spots, %d rises "
          "without a spot, %d spots without a rise" % (dict(CONDITIONS)[HOST_CONDITION], agree, only_host,
                                                      only_calls))
    if verbose:
        print("\n".join(lines))


def report(results, voices, verbose):
    engines = ["KVE", "PocketSphinx"]
    for cond_index, (cond, title) in enumerate(CONDITIONS):
        rows = [r for r in results if r["cond"] == cond_index]
        minutes = sum(r["seconds"] for r in rows) / 60.0
        print("\n%s (%.1f min of audio)" % (title, minutes))
        print("  %-13s %-10s %9s %8s %14s %9s" % ("spotter", "voices", "found", "<=150ms", "false/10min", "speed"))
        for engine in engines:
            for synth_name, part in by_synth(rows, voices):
                said = found = on_time = false = 0
                for r in part:
                    stream_said = STATE["streams"][r["voice"]][r["kind"]][1]
                    f, fl = judge(stream_said, r["spots"][engine])
                    said += sum(1 for s in stream_said if s[1])
                    found += len(f)
                    on_time += sum(1 for _, err in f if err <= TOLERANCE_MS)
                    false += len(fl)
                mins = sum(r["seconds"] for r in part) / 60.0
                speed = sum(r["seconds"] for r in part) / max(1e-9, sum(r["time"][engine] for r in part))
                print("  %-13s %-10s %4d/%-4d %7.0f%% %8.1f (%3d) %8.0fx" % (
                    engine if synth_name == "all" else "", synth_name, found, said, 100.0 * on_time / max(1, found),
                    10.0 * false / max(1e-9, mins), false, speed))
        if verbose:
            for engine in engines:
                for r in rows:
                    stream_said = STATE["streams"][r["voice"]][r["kind"]][1]
                    f, fl = judge(stream_said, r["spots"][engine])
                    got = {k for k, _ in f}
                    for k, (text, phrase, b, e) in enumerate(stream_said):
                        if phrase and k not in got:
                            print("    %-12s missed %-26s \"%s\" at %.2f-%.2f s" % (engine, voices[r["voice"]], text,
                                                                                   b / 1000, e / 1000))
                    for text, b, e in fl:
                        print("    %-12s false  %-26s \"%s\" at %.2f-%.2f s, in \"%s\"" % (
                            engine, voices[r["voice"]], text, b / 1000, e / 1000, said_at(stream_said, b)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model", default=os.path.join(ROOT, "tools/models/phones.model"))
    ap.add_argument("--search", default=os.path.join(ROOT, "tools/models/phones.search"))
    ap.add_argument("--phrases", default=",".join(DEFAULT_PHRASES),
                    help="the search's phrases, comma-separated (default: %(default)s)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"),
                    help="the build holding Source/libkve.so and tools/kve_host, tools/kve_layout")
    ap.add_argument("--quick", action="store_true", help="three voices and a few minutes, for a fast look")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--verbose", action="store_true", help="list each missed phrase and false spot")
    args = ap.parse_args()

    phrases = [p.strip().lower() for p in args.phrases.split(",") if p.strip()]
    voices = held_out_voices(args.quick)
    if args.quick:
        repeats, other_seconds = 2, 40.0
    else:
        repeats, other_seconds = 5, 60.0

    lib = os.path.join(args.build, "Source/libkve.so")
    tools = os.path.join(args.build, "tools")
    for path in (lib, args.model, args.search, PS_MODEL):
        if not os.path.exists(path):
            sys.exit(missing_message(path, args.build))

    workdir = tempfile.mkdtemp(prefix="kve_eval_")
    # The layout names phones.model and phones.search; a folder of links under those names puts the files being
    # checked on the engine's search path.
    models_dir = os.path.join(workdir, "models")
    os.mkdir(models_dir)
    os.symlink(os.path.abspath(args.model), os.path.join(models_dir, "phones.model"))
    os.symlink(os.path.abspath(args.search), os.path.join(models_dir, "phones.search"))
    layout = os.path.join(workdir, "kw.kvx")
    if os.path.exists(os.path.join(tools, "kve_layout")) and os.path.exists(os.path.join(tools, "kve_host")):
        subprocess.run([os.path.join(tools, "kve_layout"), "keyword-spotter", layout, "--block", str(BLOCK)],
                       check=True, capture_output=True)
    else:
        print("no kve_layout / kve_host in %s: the layout's check is left out (%s)"
              % (tools, what_builds(args.build, ["tools/kve_layout", "tools/kve_host"])))
        layout = None

    started = time.time()
    plans = [plan_voice(v, phrases, repeats, other_seconds, NEAR_MISSES, SEED) for v in range(len(voices))]
    streams, utterances = make_streams(voices, plans, vc.render, args.jobs, SEED)
    clips_of = [[clip for _, clip in said_clips] for said_clips in utterances]
    STATE.update(streams=streams, clips=clips_of, lib=lib, model=args.model, search=args.search, phrases=phrases,
                 workdir=workdir, tools=tools, layout=layout, models_dir=models_dir)

    results = decode_files(evaluate, streams, args.jobs)

    print("\nmodel %s, search %s, phrases: %s" % (args.model, args.search, ", ".join(phrases)))
    print("voices: %s" % ", ".join(voices))
    report(results, voices, args.verbose)
    if layout:
        host_check(results, voices, args.verbose)
    for name in os.listdir(models_dir):
        os.remove(os.path.join(models_dir, name))
    os.rmdir(models_dir)
    for name in os.listdir(workdir):
        os.remove(os.path.join(workdir, name))
    os.rmdir(workdir)
    print("\ntotal %.0f s" % (time.time() - started))


if __name__ == "__main__":
    main()
