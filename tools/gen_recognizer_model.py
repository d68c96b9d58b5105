#!/usr/bin/env python3
"""Trains the recognizer's small keyword model from speech that espeak-ng renders here, and writes the model and its
searches to tools/models/ as object files:
  spot.model        header ("raw"), MFCC tables, names object (phones, then ".garbage", ".any", ".nota"), "nn/cnnC"
  spot-dnn.model    the same, the weights as "dnn/cC" under the key "nnet"
  spot.search       "play music", "lights off", "open the door" for spotting (version 15, start scores, a spot held
                    back while its last phone is shorter than the phone's least)
  spot-v12.search   the same phrases stored as version 12, which keeps no such hold
  commands.search   the three commands in the N-best form (no start scores)
  gender.obj        "speaker/sfa1": male and female Gaussians over the training voices' cepstra (gender.py)
  heldout.txt       frames of voices the training never heard, for the tests: 500 labelled frames, the float
                    network's accuracy on them, and the frames of "lights off" and of a word that is no command
and into the source tree, whatever OUTDIR is:
  Source/Recognizer/Speaker/SpeakerAntiFrames.cpp  the built-in anti-speaker frames enrollment uses, 256 front-end
                    frames of the training voices spread over the phones (anti_frames.py)
Speech: about 50 words in 27 voices (25 train, 2 held out), varied speed and pitch, white or pink noise at 15 to 40
dB; features from the library's MFCC front end; first labels from the known place of the speech in each utterance
(the pause around it, the phones evenly within it), then three rounds of forced alignment of the phones within it;
each phone's shortest and longest duration in the search from the last alignment. Seeded: the same packages give the
same bytes.

usage: gen_recognizer_model.py [LIBKVE] [OUTDIR]
"""
import os
import sys
import tempfile
import time

# One thread for the linear algebra: sums are then taken in the same order on every run.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from recognizer_model import anti_frames, gender, kvelib, network, records, speech  # noqa: E402

WORDS = ("play music lights off open the door on stop turn up down volume next song close window kitchen bedroom "
         "morning weather today call mother timer minutes five seven nine hello yes no cancel pause start coffee "
         "garden radio alarm tomorrow set what time is it blue green heat").split()
PHRASES = ["play music", "lights off", "open the door"]
GRAMMAR = "$commands = %s;" % " | ".join(PHRASES)
TRAIN_VOICES = ["en-us+m1", "en-gb+f1", "en-gb-scotland+m2", "en-gb-x-rp+f2", "en-gb-x-gbclan+m4",
                "en-gb-x-gbcwmd+f3", "en-029+m5", "en-us-nyc+f4", "en-us+m6", "en-gb+m7",
                "en-us+m2", "en-us+m3", "en-us+f1", "en-us+f3", "en-gb+m2", "en-gb+f3", "en-gb+f4", "en-029+f1",
                "en-029+m3", "en-gb-scotland+m5", "en-gb-scotland+f3", "en-gb-x-rp+m1", "en-gb-x-gbclan+f2",
                "en-gb-x-gbcwmd+m6", "en-us-nyc+m3"]
HELD_OUT_VOICES = ["en-us+f5", "en-gb-x-rp+m3"]
SEED = 40
FRAME_MS = 10
SHORT_DURATION = 0.1
# The spot decision holds a phrase back while its last phone is shorter than the phone's shortest duration.
SPOT_FLAGS = 0x08
HELD_OUT_FRAMES = 500


def dialect(voice):
    return voice.split("+")[0]


def corpus(rng, voices, repeats, phrase_repeats):
    """(voice, text, int16 samples) of each word and phrase rendered in each voice with varied settings."""
    items = []
    for voice in voices:
        texts = WORDS * repeats + PHRASES * phrase_repeats
        for text in texts:
            speed, pitch = int(rng.integers(130, 211)), int(rng.integers(25, 76))
            snr, pink = float(rng.uniform(15.0, 40.0)), bool(rng.random() < 0.5)
            lead, tail = int(rng.integers(1600, 6401)), int(rng.integers(1600, 6401))
            clean = speech.render(voice, text, speed, pitch)
            audio = speech.utterance(rng, clean, snr, pink, lead, tail)
            items.append((voice, text, audio, speech.span(clean, lead)))
    return items


def test_item(rng, voice, text):
    return speech.utterance(rng, speech.render(voice, text, 160, 45), 25.0, True, 4800, 4800)


def prepare(kve, items, phone_cache):
    out = []
    for voice, text, audio, _ in items:
        key = (dialect(voice), text)
        if key not in phone_cache:
            phone_cache[key] = speech.phones(dialect(voice), text)
        out.append((voice, text, kve.features(audio), [".pau"] + phone_cache[key] + [".pau"]))
    return out


def spot_counts(said, found):
    """The utterances whose command was spotted rightly, and those where another or no command was said but one was
    reported."""
    hits = sum(1 for w, f in zip(said, found) if w and f == w)
    alarms = sum(1 for w, f in zip(said, found) if f and f != w)
    return hits, alarms


def chosen_setting(results):
    """Of rows (merit, hits, alarms, offset, garbage): the best merit at the first offset that reaches it (the offsets
    are tried nearest 0 first), the middle of that offset's garbage values that reach it; (hits, alarms, offset,
    garbage)."""
    top = max(r[0] for r in results)
    offset = next(r[3] for r in results if r[0] == top)
    chosen = [r for r in results if r[0] == top and r[3] == offset]
    return chosen[len(chosen) // 2][1:]


def tune_spotting(kve, texts, names, held, scores):
    """The start score offset and garbage value (Q10) under which the spotting search reports the most held-out
    commands rightly less the reports where another or no command was said; of equal ones the offset nearest 0 and
    the middle of the garbage values."""
    lib = kvelib.spotter(kve)
    utterances, at = [], 0
    for _, _, f, _ in held:
        utterances.append(scores[at:at + len(f)])
        at += len(f)
    said = [tuple(text.split()) if text in PHRASES else () for _, text, _, _ in held]
    results = []
    for offset in (0, -64, 64, -128, 128, -256, 256):
        search = kve.compile_search(GRAMMAR, texts, names, offset, 0.0, SPOT_FLAGS)
        for garbage in range(-2048, 1, 32):
            found = kvelib.spot_words(lib, search, names, utterances, garbage, SHORT_DURATION)
            hits, alarms = spot_counts(said, found)
            results.append((hits - alarms, hits, alarms, offset, garbage))
        lib.freeSearchNet(search)
    hits, alarms, offset, garbage = chosen_setting(results)
    print("start offset %d, garbage %d: %d of %d held-out commands spotted, %d false reports" % (
        offset, garbage, hits, sum(1 for w in said if w), alarms), flush=True)
    search = kve.compile_search(GRAMMAR, texts, names, offset, 0.0, SPOT_FLAGS)
    found = kvelib.spot_words(lib, search, names, utterances, garbage, SHORT_DURATION)
    lib.freeSearchNet(search)
    for (voice, text, _, _), w, f in zip(held, said, found):
        if w != f:
            print("  %s \"%s\": %s" % (voice, text, " ".join(f) if f else "nothing spotted"))
    return offset, garbage


def main(argv):
    started = time.time()
    here = os.path.dirname(os.path.abspath(__file__))
    lib = argv[1] if len(argv) > 1 else os.path.join(here, "..", "build", "h6-rel", "Source", "libkve.so")
    outdir = argv[2] if len(argv) > 2 else os.path.join(here, "models")
    kve = kvelib.Kve(lib)
    rng = np.random.default_rng(SEED)
    cache = {}
    train_items = corpus(rng, TRAIN_VOICES, 2, 3)
    spans = [item[3] for item in train_items]
    train = prepare(kve, train_items, cache)
    held = prepare(kve, corpus(rng, HELD_OUT_VOICES, 1, 2), cache)
    phones = sorted({p for _, _, _, seq in train for p in seq})
    index = {p: i for i, p in enumerate(phones)}
    held = [h for h in held if all(p in index for p in h[3])]
    print("%d training and %d held-out utterances, %d phones, %.0f s" % (len(train), len(held), len(phones),
                                                                         time.time() - started), flush=True)

    x = np.concatenate([network.inputs(f) for _, _, f, _ in train])
    seqs = [[index[p] for p in seq] for _, _, _, seq in train]
    # First labels: the quiet around the speech (its place in the rendering is known) is the pause, the phones share
    # the speech between them evenly; forced alignment then moves the borders.
    labels = np.concatenate([network.segmented(len(f), s, span) for (_, _, f, _), s, span in zip(train, seqs, spans)])
    net = network.Network(rng, x.shape[1], len(phones))
    for round_ in range(4):
        net.train(rng, x, labels, epochs=4 if round_ < 3 else 8)
        if round_ == 3:
            break
        labels = np.concatenate(train_alignments(net, x, train, seqs, spans))
        print("alignment %d: training frame accuracy %.3f, %.0f s" % (
            round_ + 1, np.mean(np.argmax(net.scores(x), 1) == labels), time.time() - started), flush=True)

    # Held-out labels by forced alignment with the final network.
    hx, hl = [], []
    for _, _, f, seq in held:
        xi = network.inputs(f)
        hx.append(f)
        hl.append(network.align(net.scores(xi), [index[p] for p in seq]))
    hf, hl = np.concatenate(hx), np.concatenate(hl)
    float_acc = float(np.mean(np.argmax(net.scores(network.inputs(hf)), 1) == hl))
    scales1, w1q = network.quantise(net.w1)
    scales2, w2q = network.quantise(net.w2)
    scales = np.concatenate([scales1, scales2])
    int_scores = network.integer_scores(hf, scales, w1q, w2q)
    int_acc = float(np.mean(np.argmax(int_scores, 1) == hl))
    print("held-out frame accuracy: float %.4f, 8-bit %.4f" % (float_acc, int_acc), flush=True)

    alignments = train_alignments(net, x, train, seqs, spans)
    durations = phone_durations(alignments, phones)
    print("phone durations (ms): %s" % " ".join("%s %d-%d" % (p, a, b) for p, (a, b) in sorted(durations.items())),
          flush=True)
    names_rec, crc = records.names_object(records.names_description(phones, durations))
    os.makedirs(outdir, exist_ok=True)
    gender.write(kve, outdir, train, alignments, phones)
    anti_frames.write(train, alignments, phones)
    with tempfile.TemporaryDirectory() as tmp:
        mfcc = kve.encoded(os.path.join(tmp, "mfcc.obj"), "mfccdd/iconstant6", kve.tables)
        names_path = os.path.join(tmp, "names.obj")
        with open(names_path, "wb") as f:
            f.write(names_rec)
        names = kve.read_first(names_path)
        prons = {}
        for word in sorted({w for p in PHRASES for w in p.split()}):
            alts = []
            for d in ("en-us", "en-gb"):
                # The grammar language reads a bare ">" as a bracket: the phone is written escaped.
                text = "(%s)" % " ".join(p.replace(">", "\\>") for p in speech.phones(d, word))
                if text not in alts:
                    alts.append(text)
            prons[word] = "|".join(alts)
        offset, garbage = tune_spotting(kve, prons, names, held, int_scores)
        header = records.model_header(0.0, SHORT_DURATION, 0.05, float(garbage), float(garbage), float(garbage))
        cnn = records.cnn_record(scales, w1q, w2q)
        dnn = records.keyed_object("nnet", records.three_layer_dnn_record(scales, w1q, w2q))
        write(outdir, "spot.model", header + mfcc + names_rec + cnn)
        write(outdir, "spot-dnn.model", header + mfcc + names_rec + dnn)

        spot = kve.compile_search(GRAMMAR, prons, names, offset, 0.0, SPOT_FLAGS)
        write(outdir, "spot.search", kve.encoded(os.path.join(tmp, "s.obj"), "usearch/searchfC15", spot))
        # Version 12 stores no duration rule for the spot decision.
        old = kve.compile_search(GRAMMAR, prons, names, offset, 0.0)
        write(outdir, "spot-v12.search", kve.encoded(os.path.join(tmp, "s12.obj"), "usearch/searchfC12",
                                                     kve.version12(old)))
        nbest = kve.compile_search(GRAMMAR, prons, names, 32767, 0.0)
        write(outdir, "commands.search", kve.encoded(os.path.join(tmp, "n.obj"), "usearch/searchfC15", nbest))

    # Held-out frames for the tests.
    pick = np.sort(np.random.default_rng(SEED + 1).choice(len(hf), HELD_OUT_FRAMES, replace=False))
    # Fresh renderings, neither trained on nor used for tuning: a command and a word that is none.
    test_rng = np.random.default_rng(SEED + 2)
    spoken = kve.features(test_item(test_rng, HELD_OUT_VOICES[0], "lights off"))
    other = kve.features(test_item(test_rng, HELD_OUT_VOICES[1], "kitchen"))
    with open(os.path.join(outdir, "heldout.txt"), "w") as out:
        out.write("# names CRC %u; garbage %d; start offset %d; held-out accuracy of the float network, then of "
                  "the 8-bit one\n" % (crc, garbage, offset))
        out.write("accuracy %.6f %.6f\n" % (float_acc, int_acc))
        out.write("frames %d %d\n" % (HELD_OUT_FRAMES, hf.shape[1]))
        for i in pick:
            out.write("%d %s\n" % (hl[i], " ".join(str(int(v)) for v in hf[i])))
        for name, f in (("lights_off", spoken), ("kitchen", other)):
            out.write("utterance %s %d\n" % (name, len(f)))
            for row in f:
                out.write(" ".join(str(int(v)) for v in row) + "\n")
    print("phones: %s" % " ".join(phones))
    print("pronunciations: %s" % prons)
    print("done in %.0f s" % (time.time() - started))


def train_alignments(net, x, train, seqs, spans):
    """Each training utterance's frame labels by forced alignment within its speech span."""
    at, parts = 0, []
    for (_, _, f, _), s, span in zip(train, seqs, spans):
        parts.append(network.align_within(net.scores(x[at:at + len(f)]), s, span))
        at += len(f)
    return parts


def phone_durations(alignments, phones):
    """Each phone's shortest and longest duration (ms) for the search: the tenth percentile of its lengths in the
    alignments of the training speech (at least 20 ms), and twice the longest (at least 400 ms). A phone the search
    lets pass in a frame or two is where a phrase gets reported before its last word is over."""
    lengths = {p: [] for p in phones}
    for labels in alignments:
        change = np.flatnonzero(np.diff(labels)) + 1
        for a, b in zip(np.concatenate([[0], change]), np.concatenate([change, [len(labels)]])):
            lengths[phones[labels[a]]].append(b - a)
    durations = {}
    for p in phones:
        runs = np.array(lengths[p] or [2]) * FRAME_MS
        durations[p] = (max(20, int(np.percentile(runs, 10))), min(2500, max(400, 2 * int(runs.max()))))
    durations[".pau"] = (10, 1000)
    return durations


def write(outdir, name, data):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
