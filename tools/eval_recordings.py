#!/usr/bin/python3
"""The phrase spotter on recordings of people, held beside PocketSphinx's keyphrase search on the same files.

The recordings and their transcripts are those Debian's pocketsphinx-testdata ships (scripts/setup.sh installs it):
"go forward ten meters" (goforward.raw; its sentence is the first rule of goforward.gram), five utterances of card
names (cards/) and five sentences read from a novel (librivox/), eleven files at 16 kHz, 37 s in all, read as they
are. The phrases are written with kve_phrases for the model (its lexicon, espeak-ng for words it lacks) and spotted
through the recognizer's calls in libkve.so as tools/eval_spotting.py spots them (blocks of 480 samples, spot delay
300 ms, one recognizer per file), through `kve_layout keyword-spotter` run by `kve_host` (its in-phrase flag), and
by PocketSphinx's keyphrase search (US English model, each threshold given, the whole file one utterance). With
--alone each phrase is compiled into a search of its own and spotted alone (the calls and PocketSphinx; the layout's
run is left out).

The transcripts give no times: a spot is found when its phrase is in the file's transcript and has not been spotted
there as often as it is said; every other spot is false.

    /usr/bin/python3 tools/eval_recordings.py [--alone] [--model M] [--lexicon L] [--phrases "a,b,c"]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from eval_common import PS_MODEL, PS_THRESHOLD, PocketSphinx, missing_message, what_builds  # noqa: E402
from eval_spotting import BLOCK, TOLERANCE_MS, Spotter, host_flag_rises  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTDATA = "/usr/share/pocketsphinx/test/data"
RATE = 16000

DEFAULT_PHRASES = [
    "go forward ten meters",
    "ten of clubs", "queen of clubs", "seven of clubs", "eight of spades", "four of clubs", "seven of hearts",
    "john dashwood", "leisure to consider", "ill disposed", "young man", "cold hearted", "rather selfish",
    "amiable woman", "more respectable", "amiable himself",
]

# ---- the recordings ----

def transcript_lines(path):
    """{file id: words} of a transcript of "<s> words </s> (id)" lines."""
    texts = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*(.*?)\s*\(([^()]+)\)\s*$", line)
            if m:
                words = [w for w in m.group(1).lower().split() if w not in ("<s>", "</s>")]
                texts[m.group(2)] = " ".join(words)
    return texts


def grammar_sentence(path):
    """The words of the grammar's first public rule, which is the recording's sentence."""
    with open(path) as f:
        m = re.search(r"public\s*<[^>]+>\s*=\s*([^;|<>\[\]()]+);", f.read())
    return " ".join(m.group(1).lower().split())


def read_samples(path):
    if path.endswith(".raw"):
        return np.fromfile(path, dtype="<i2")
    rate, x = scipy.io.wavfile.read(path)
    if rate != RATE or x.dtype != np.int16 or x.ndim != 1:
        raise ValueError("%s: not 16-bit mono at %d Hz" % (path, RATE))
    return x


def recordings():
    """(name, samples, transcript) of every recording the package ships with a transcript, or an exit naming the
    first file missing."""
    needed = [os.path.join(TESTDATA, p) for p in ("goforward.raw", "goforward.gram", "cards/cards.fileids",
                                                  "cards/cards.transcription", "librivox/fileids",
                                                  "librivox/transcription")]
    for path in needed:
        if not os.path.exists(path):
            sys.exit("pocketsphinx-testdata is not installed (scripts/setup.sh installs it): %s is missing" % path)
    found = [("goforward", os.path.join(TESTDATA, "goforward.raw"),
              grammar_sentence(os.path.join(TESTDATA, "goforward.gram")))]
    for folder, ids, transcript in (("cards", "cards.fileids", "cards.transcription"),
                                    ("librivox", "fileids", "transcription")):
        texts = transcript_lines(os.path.join(TESTDATA, folder, transcript))
        with open(os.path.join(TESTDATA, folder, ids)) as f:
            for file_id in f.read().split():
                path = os.path.join(TESTDATA, folder, file_id + ".wav")
                if not os.path.exists(path) or file_id not in texts:
                    sys.exit("pocketsphinx-testdata is not installed whole: %s or its transcript is missing" % path)
                found.append(("%s/%s" % (folder, file_id), path, texts[file_id]))
    return [(name, read_samples(path), text) for name, path, text in found]


# ---- scoring ----

def phrases_said(transcript, phrases):
    """Each phrase as often as the transcript says it, word for word."""
    words = transcript.split()
    said = []
    for phrase in phrases:
        p = phrase.split()
        said += [phrase] * sum(1 for k in range(len(words) - len(p) + 1) if words[k:k + len(p)] == p)
    return said


def score(said, spots):
    """The spots (text first) against the phrases said in a file: found while a phrase said there is left unspotted,
    false otherwise. Returns the found spots, the false ones and the phrases left unspotted."""
    left = list(said)
    found, false = [], []
    for spot in spots:
        if spot[0] in left:
            left.remove(spot[0])
            found.append(spot)
        else:
            false.append(spot)
    return found, false, left


def totals(rows, system):
    """(found, said, false) of a system over the rows, each {"said": [...], "spots": {system: [...]}}."""
    found = said = false = 0
    for row in rows:
        f, fl, _ = score(row["said"], row["spots"][system])
        found += len(f)
        said += len(row["said"])
        false += len(fl)
    return found, said, false


def flag_agreement(rises, spots):
    """The layout's flag rises against the calls' spots: (rises at a spot's begin, rises without, spots without)."""
    spots = list(spots)
    agree = 0
    for _, begin_ms in rises:
        near = [s for s in spots if abs(s[1] - begin_ms) <= TOLERANCE_MS]
        if near:
            spots.remove(near[0])
            agree += 1
    return agree, len(rises) - agree, len(spots)


# ---- the run ----

def compile_search(tools, model, lexicon, phrases, out):
    result = subprocess.run([os.path.join(tools, "kve_phrases"), model, lexicon, out] + phrases,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("kve_phrases refused %s: %s" % (", ".join(phrases), (result.stderr or result.stdout).strip()))


def describe(spots):
    return ", ".join("\"%s\" %.2f-%.2f s" % (t, b / 1000, e / 1000) for t, b, e in spots) or "-"


def report(rows, systems, layout_ran):
    for row in rows:
        peak = 20 * np.log10(max(1, int(np.max(np.abs(row["samples"].astype(np.int32))))) / 32768.0)
        print("\n%s (%.1f s, peak %.0f dBFS): \"%s\"" % (row["name"], len(row["samples"]) / RATE, peak,
                                                       row["text"]))
        print("  said:   %s" % (", ".join(row["said"]) or "-"))
        for system in systems:
            print("  %-22s %s" % (system + ":", describe(row["spots"][system])))
        if layout_ran:
            rises = ", ".join("rises at %.2f s, phrase from %.2f s" % (r / 1000, b / 1000) for r, b in row["rises"])
            print("  %-22s %s" % ("layout flag:", rises or "-"))
    print("\n%-24s %9s %6s" % ("system", "found", "false"))
    for system in systems:
        found, said, false = totals(rows, system)
        print("%-24s %4d/%-4d %6d" % (system, found, said, false))
    if layout_ran:
        counts = [flag_agreement(row["rises"], row["spots"]["KVE"]) for row in rows]
        print("kve_layout keyword-spotter + kve_host: %d flag rises at the calls' spots, %d rises without a spot, "
              "%d spots without a rise" % tuple(sum(c[k] for c in counts) for k in range(3)))


def spot_all(rows, groups, args, paths, workdir):
    """Every group of phrases compiled into a search and spotted in every recording by the calls and PocketSphinx
    (each threshold), and for a single group by the layout too; the spots land in the rows."""
    thresholds = [t.strip() for t in args.ps_thresholds.split(",") if t.strip()]
    systems = ["KVE"] + ["PocketSphinx %s" % t for t in thresholds]
    for row in rows:
        row["spots"] = {s: [] for s in systems}
        row["rises"] = []
    models_dir = os.path.join(workdir, "models")
    os.mkdir(models_dir)
    os.symlink(os.path.abspath(args.model), os.path.join(models_dir, "phones.model"))
    search = os.path.join(models_dir, "phones.search")
    for group in groups:
        compile_search(paths["tools"], args.model, paths["lexicon"], group, search)
        spotter = Spotter(paths["lib"], args.model, search)
        peers = [PocketSphinx(group, workdir, threshold=t) for t in thresholds]
        for row in rows:
            row["spots"]["KVE"] += spotter.spot(row["samples"])[0]
            for t, peer in zip(thresholds, peers):
                row["spots"]["PocketSphinx %s" % t] += peer.spot(row["samples"])[0]
            if paths["layout"] and len(groups) == 1:
                row["rises"] = host_flag_rises(paths["tools"], paths["layout"], models_dir, row["samples"], workdir,
                                               row["name"].replace("/", "-"))
    for row in rows:
        for spots in row["spots"].values():
            spots.sort(key=lambda s: s[1])
    return systems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model", default=os.path.join(ROOT, "tools/models/phones.model"))
    ap.add_argument("--lexicon", default=os.path.join(ROOT, "tools/models/phones-lexicon.txt"))
    ap.add_argument("--phrases", default=",".join(DEFAULT_PHRASES),
                    help="the phrases, comma-separated (default: %(default)s)")
    ap.add_argument("--alone", action="store_true", help="each phrase in a search of its own")
    ap.add_argument("--ps-thresholds", default=PS_THRESHOLD,
                    help="PocketSphinx's thresholds, comma-separated (default: %(default)s)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"),
                    help="the build holding Source/libkve.so and tools/kve_phrases, kve_host, kve_layout")
    args = ap.parse_args()

    started = time.time()
    phrases = [p.strip().lower() for p in args.phrases.split(",") if p.strip()]
    rows = [{"name": name, "samples": x, "text": text, "said": phrases_said(text, phrases)}
            for name, x, text in recordings()]
    tools = os.path.join(args.build, "tools")
    lib = os.path.join(args.build, "Source/libkve.so")
    if not os.path.exists(PS_MODEL):
        sys.exit(missing_message(PS_MODEL, args.build))
    for path in (lib, os.path.join(tools, "kve_phrases"), args.model, args.lexicon):
        if not os.path.exists(path):
            sys.exit(missing_message(path, args.build))

    with tempfile.TemporaryDirectory(prefix="kve_eval_") as workdir:
        layout = os.path.join(workdir, "kw.kvx")
        if args.alone:
            layout = None
        elif os.path.exists(os.path.join(tools, "kve_layout")) and os.path.exists(os.path.join(tools, "kve_host")):
            subprocess.run([os.path.join(tools, "kve_layout"), "keyword-spotter", layout, "--block", str(BLOCK)],
                           check=True, capture_output=True)
        else:
            print("no kve_layout / kve_host in %s: the layout's run is left out (%s)"
                  % (tools, what_builds(args.build, ["tools/kve_layout", "tools/kve_host"])))
            layout = None
        paths = {"tools": tools, "lib": lib, "layout": layout, "lexicon": args.lexicon}
        groups = [[p] for p in phrases] if args.alone else [phrases]
        systems = spot_all(rows, groups, args, paths, workdir)

    print("model %s, %s, phrases: %s" % (args.model, "each phrase alone" if args.alone else "one search",
                                         ", ".join(phrases)))
    report(rows, systems, layout is not None)
    print("\ntotal %.1f s" % (time.time() - started))


if __name__ == "__main__":
    main()
