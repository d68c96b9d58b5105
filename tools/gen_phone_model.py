#!/usr/bin/env python3
"""Trains the phrase spotter's phone model from speech rendered here and writes it, its search for the three
commands and its lexicon to tools/models/:
  phones.model         header ("raw"), the filter bank's tables ("fbank") and context (5 frames before and after
                       each frame), names object (phones, then ".garbage", ".any", ".nota"), "dnn/cC": one output
                       per phone of a broad English vocabulary
  phones.search        "play music", "lights off", "open the door" for spotting on it (version 15, start scores, a
                       spot held back while its last phone is shorter than the phone's least)
  phones-lexicon.txt   every word of the training vocabulary with its phones (American and British English), and
                       the spotting settings kve_phrases compiles a user's phrases with
Speech (voice_corpus.py): sentences over about 6,000 words of the system's word list and everyday commands, said by
espeak-ng's and flite's training voices at varied rate and pitch; each rendering's phones from espeak-ng's
phonemiser in its voice's dialect; two augmented copies of each (rooms, microphones, levels from -45 to -6 dBFS,
white, pink or babble noise or digital silence). Features from the library's filter bank, its bands normalised over
the augmented copies. First labels: the pause around each rendering's speech, the phones evenly within it; then
rounds of training and forced alignment on the clean rendering, whose labels the augmented copies share. The
network is trained by PyTorch (torch_net.py). The spotting settings are chosen on renderings of training voices;
voices held out of training are only checked (tools/eval_spotting.py). Seeded: the same packages give the same
bytes.

Needs: espeak-ng, flite, sox, wamerican, python3-numpy, python3-scipy, python3-torch and libopenblas0-pthread
(Debian; without an optimised BLAS the training takes a hundred times longer).
usage: gen_phone_model.py [LIBKVE] [OUTDIR] [CACHE]
  CACHE: a file that keeps the rendered speech, its labels and the trained network between runs (written when
  missing, read when present), so that the later steps can be run again without training again.
"""
import os
import sys
import tempfile
import time

# A fixed number of threads for the linear algebra: sums are then taken in the same order on every run.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "3")
os.environ.setdefault("OMP_NUM_THREADS", "3")

import multiprocessing as mp  # noqa: E402
import pickle  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import voice_corpus as vc  # noqa: E402
from gen_recognizer_model import chosen_setting, phone_durations, spot_counts, write  # noqa: E402
from recognizer_model import kvelib, network, phone_corpus, records, torch_net  # noqa: E402

PHRASES = ["play music", "lights off", "open the door"]
GRAMMAR = "$commands = %s;" % " | ".join(PHRASES)
SEED = 55
FRAME_MS = 10
SHORT_DURATION = 0.1
# The spot decision holds a phrase back while its last phone is shorter than the phone's shortest duration.
SPOT_FLAGS = 0x08
HIDDEN = (384, 384)
# Training rounds: the renderings trained on, epochs, first and last rate of each.
ROUNDS = (("clean", 2, 0.003, 0.002), ("clean", 1, 0.002, 0.001), ("every", 1, 0.002, 0.001),
          ("every", 3, 0.0015, 0.00005))
# The log-sigmoid outputs' round on every copy: epochs, first and last rate.
FINAL_ROUND = (2, 0.0015, 0.00005)
RENDERINGS = 8000
COPIES = 2
# Of the renderings, this share is said by flite's voices (three of them against hundreds of espeak-ng's).
FLITE_SHARE = 0.3
# Phones seen fewer times than this in the training speech are no outputs: renderings holding one are left out.
LEAST_PHONE_COUNT = 30
DIALECTS = ("en-us", "en-gb")


def jobs_for(rng, texts, voices, copies):
    espeak = [v for v in voices if v.startswith("espeak:")]
    flite = [v for v in voices if v.startswith("flite:")]
    jobs = []
    for text in texts:
        pool = flite if flite and rng.random() < FLITE_SHARE else espeak
        voice = pool[int(rng.integers(len(pool)))]
        jobs.append((voice, text, float(rng.uniform(0.8, 1.3)), float(rng.uniform(0.15, 0.85)),
                     int(rng.integers(1 << 62)), copies))
    return jobs


def spot_texts(rng, vocab, count):
    """Isolated utterances for choosing the spotting settings: the phrases, their near misses, other sentences."""
    near = [c for c in phone_corpus.COMMANDS if c not in PHRASES]
    out = []
    for k in range(count):
        r = k % 4
        if r == 0:
            out.append(PHRASES[(k // 4) % len(PHRASES)])
        elif r == 1:
            out.append(near[int(rng.integers(len(near)))])
        else:
            out.extend(phone_corpus.sentences(rng, vocab, 1)[:1])
    return out


_tune_state = {}


def _tune_one(garbage):
    t = _tune_state
    found = kvelib.spot_words(t["lib"], t["search"], t["names"], t["scores"], garbage, SHORT_DURATION)
    hits, alarms = spot_counts(t["said"], found)
    return hits - alarms, hits, alarms, t["offset"], garbage


def tune_spotting(kve, prons, names, items, int_scores, workers):
    """The start score offset and garbage value (Q10) under which the spotting search reports the most commands
    rightly less the reports where another or no command was said; of equal ones the offset nearest 0
    and the middle of the garbage values. items: (text, frames) of training voices' renderings. The garbage values
    of one offset are tried in worker processes, which share the search and names through the fork."""
    lib = kvelib.spotter(kve)
    said = [tuple(text.split()) if text in PHRASES else () for text, _ in items]
    results = []
    for offset in (0, -64, 64, -128, 128, -256, 256):
        search = kve.compile_search(GRAMMAR, prons, names, offset, 0.0, SPOT_FLAGS)
        _tune_state.update(lib=lib, search=search, names=names, scores=int_scores, said=said, offset=offset)
        with mp.get_context("fork").Pool(workers) as pool:
            results += pool.map(_tune_one, range(-3072, 1, 64))
        _tune_state.clear()
        lib.freeSearchNet(search)
    hits, alarms, offset, garbage = chosen_setting(results)
    print("start offset %d, garbage %d: %d of %d commands of training voices spotted, %d false reports" % (
        offset, garbage, hits, sum(1 for w in said if w), alarms), flush=True)
    return offset, garbage


_align_state = {}


def _align_one(i):
    s = _align_state
    return network.align_within(s["scores"][i], s["seqs"][i], s["spans"][i])


def align_all(net, clean, seqs, spans, workers):
    """Each rendering's frame labels by forced alignment of its clean network inputs within its speech span."""
    _align_state.update(scores=[net.scores(f) for f in clean], seqs=seqs, spans=spans)
    with mp.get_context("fork").Pool(workers) as pool:
        out = pool.map(_align_one, range(len(clean)), chunksize=16)
    _align_state.clear()
    return out


def stacked_labels(rendered, labels):
    """The labels of every copy of every rendering, in the order their frames are stacked."""
    return np.concatenate([lab for r, lab in zip(rendered, labels) for _ in r[4]])


def train_rounds(net, rendered, labels, seqs, spans, workers, started):
    """Rounds of training and forced alignment: the first on the clean renderings alone (their labels are what
    alignment moves), then on every copy; each round's alignment labels the next."""
    clean = torch_net.Frames([r[4][0] for r in rendered])
    every = torch_net.Frames([f for r in rendered for f in r[4]])
    for round_, (which, epochs, rate, final) in enumerate(ROUNDS):
        if which == "clean":
            net.train_on(clean, np.concatenate(labels), epochs, rate, final, log=progress(started))
        else:
            net.train_on(every, stacked_labels(rendered, labels), epochs, rate, final, log=progress(started))
        if round_ == len(ROUNDS) - 1:
            break
        labels = align_all(net, [torch_net.stacked(r[4][0]) for r in rendered], seqs, spans, workers)
        print("alignment %d: %.0f s" % (round_ + 1, time.time() - started), flush=True)
    return labels


def progress(started):
    return lambda text: print("%s, %.0f s" % (text, time.time() - started), flush=True)


def speech_and_network(lib, workers, started):
    """The training speech rendered and augmented, its phones, the band normalisation, the alignment labels of
    each rendering and the trained network."""
    rng = np.random.default_rng(SEED)
    vocab = phone_corpus.vocabulary(rng)
    voices = vc.training_voices()
    texts = phone_corpus.sentences(rng, vocab, RENDERINGS)
    pool_items = phone_corpus.babble_pool_items(rng, voices, texts)
    rendered = phone_corpus.render_all(lib, jobs_for(rng, texts, voices, COPIES), pool_items, workers)
    hours = sum(len(f) for r in rendered for f in r[4][1:]) * FRAME_MS / 3.6e6
    print("%d renderings, %.1f hours of augmented speech, %.0f s" % (len(rendered), hours, time.time() - started),
          flush=True)

    counts = {}
    for r in rendered:
        for p in r[2]:
            counts[p] = counts.get(p, 0) + 1
    phones = sorted([p for p, c in counts.items() if c >= LEAST_PHONE_COUNT] + [".pau"])
    index = {p: i for i, p in enumerate(phones)}
    rendered = [r for r in rendered if r[2] and all(p in index for p in r[2])
                and len(r[4][0]) > len(r[2]) + 2]
    seqs = [[index[p] for p in [".pau"] + r[2] + [".pau"]] for r in rendered]
    spans = [r[3] for r in rendered]
    print("%d phones: %s" % (len(phones), " ".join(phones)), flush=True)

    # The bands normalised over the augmented copies, whose levels and noises are what a user's audio brings.
    means, scales = torch_net.band_normalisation([f for r in rendered for f in r[4][1:]])
    rendered = [r[:4] + ([torch_net.normalised(f, means, scales) for f in r[4]],) for r in rendered]

    # First labels: the quiet around the speech is the pause, the phones share the speech between them evenly;
    # forced alignment of the clean renderings then moves the borders, and every copy takes its rendering's labels.
    labels = [network.segmented(len(r[4][0]), s, span) for r, s, span in zip(rendered, seqs, spans)]
    net = torch_net.TorchNetwork(SEED, HIDDEN, len(phones))
    labels = train_rounds(net, rendered, labels, seqs, spans, workers, started)
    # The spotting search holds each phone's score against one constant for the garbage: outputs that each say
    # how likely their own phone is serve it better than shares of one whole. The hidden layers stay; a new output
    # layer of log-sigmoids learns on them.
    spotting = torch_net.TorchNetwork(SEED, HIDDEN, len(phones), torch_net.LOG_SIGMOID)
    spotting.hidden.load_state_dict(net.hidden.state_dict())
    spotting.train_on(torch_net.Frames([f for r in rendered for f in r[4]]), stacked_labels(rendered, labels),
                      *FINAL_ROUND, log=progress(started))
    net = spotting
    return vocab, voices, pool_items, rendered, phones, labels, net, (means, scales)


def main(argv):
    started = time.time()
    here = os.path.dirname(os.path.abspath(__file__))
    lib = argv[1] if len(argv) > 1 else os.path.join(here, "..", "build", "release", "Source", "libkve.so")
    lib = os.path.abspath(lib)
    outdir = argv[2] if len(argv) > 2 else os.path.join(here, "models")
    workers = phone_corpus.cpu_count()
    kve = kvelib.Kve(lib)
    cache = argv[3] if len(argv) > 3 else None
    if cache and os.path.exists(cache):
        with open(cache, "rb") as f:
            vocab, voices, pool_items, rendered, phones, labels, net, (means, scales) = pickle.load(f)
    else:
        vocab, voices, pool_items, rendered, phones, labels, net, (means, scales) = speech_and_network(
            lib, workers, started)
        if cache:
            with open(cache, "wb") as f:
                pickle.dump((vocab, voices, pool_items, rendered, phones, labels, net, (means, scales)), f,
                            protocol=4)
    index = {p: i for i, p in enumerate(phones)}
    every = torch_net.Frames([f for r in rendered for f in r[4]])
    y = stacked_labels(rendered, labels)
    sample = torch.from_numpy(np.random.default_rng(SEED + 3).choice(len(y), min(len(y), 200000), replace=False))
    with torch.no_grad():
        guessed = np.argmax(net(every.batch(sample)).numpy(), 1)
    print("training frame accuracy %.3f, %.0f s" % (float(np.mean(guessed == y[sample.numpy()])),
                                                    time.time() - started), flush=True)
    record = net.record()
    normalise = lambda raw: torch_net.normalised(raw, means, scales)  # noqa: E731

    with tempfile.TemporaryDirectory() as tmp:
        scorer = kvelib.DnnScorer(kve, record, os.path.join(tmp, "net.obj"))

        # Held-out voices: only checked. Their renderings' frames labelled by forced alignment with the final
        # network.
        held_voices = vc.held_out_voices()
        held_texts = phone_corpus.sentences(np.random.default_rng(SEED + 1), vocab, 120)
        held_jobs = jobs_for(np.random.default_rng(SEED + 2), held_texts, held_voices, 1)
        held = [r for r in phone_corpus.render_all(lib, held_jobs, pool_items, workers)
                if r[2] and all(p in index for p in r[2])]
        hf, hl = [], []
        for r in held:
            seq = [index[p] for p in [".pau"] + r[2] + [".pau"]]
            lab = network.align_within(net.scores(torch_net.stacked(normalise(r[4][0]))), seq, r[3])
            if lab is None:
                continue
            hf.append(torch_net.stacked(normalise(r[4][1])))
            hl.append(lab)
        hf, hl = np.concatenate(hf), np.concatenate(hl)
        float_acc = float(np.mean(np.argmax(net.scores(hf), 1) == hl))
        int_acc = float(np.mean(np.argmax(scorer.scores(hf, len(phones)), 1) == hl))
        print("held-out frame accuracy (augmented): float %.4f, 8-bit %.4f" % (float_acc, int_acc), flush=True)

        durations = phone_durations(labels, phones)
        print("phone durations (ms): %s" % " ".join("%s %d-%d" % (p, a, b) for p, (a, b) in
                                                    sorted(durations.items())), flush=True)
        names_rec, _ = records.names_object(records.names_description(phones, durations))
        os.makedirs(outdir, exist_ok=True)

        lexicon = phone_corpus.lexicon(sorted(set(vocab) | {w for p in PHRASES for w in p.split()}), DIALECTS,
                                       workers)
        # Only pronunciations the model can say: a phone too rare to be an output leaves its alternative out.
        lexicon = {w: [a for a in alts if all(p in index for p in a)] for w, alts in lexicon.items()}
        lexicon = {w: alts for w, alts in lexicon.items() if alts}
        fbank = kve.encoded(os.path.join(tmp, "fbank.obj"), "fbank/iconstant2",
                            kve.fbank_tables(phone_corpus.BANDS, means, scales))
        front_end = (records.keyed_object("fbank", fbank) + records.keyed_s32("contextbefore", [torch_net.BEFORE])
                     + records.keyed_s32("contextafter", [torch_net.AFTER]))
        names_path = os.path.join(tmp, "names.obj")
        with open(names_path, "wb") as f:
            f.write(names_rec)
        names = kve.read_first(names_path)
        prons = {w: pron_text(lexicon[w]) for w in sorted({w for p in PHRASES for w in p.split()})}

        # The spotting settings from renderings of training voices (new texts and seeds), augmented.
        tune_rng = np.random.default_rng(SEED + 4)
        tune_texts = spot_texts(tune_rng, vocab, 480)
        tuned = phone_corpus.render_all(lib, jobs_for(tune_rng, tune_texts, voices, 1), pool_items, workers)
        tune_items = [(r[1], r[4][1]) for r in tuned]
        tune_scores = [scorer.scores(torch_net.stacked(normalise(f)), len(phones)) for _, f in tune_items]
        offset, garbage = tune_spotting(kve, prons, names, tune_items, tune_scores, workers)

        header = records.model_header(0.0, SHORT_DURATION, 0.05, float(garbage), float(garbage), float(garbage))
        write(outdir, "phones.model", header + front_end + names_rec + record)
        spot = kve.compile_search(GRAMMAR, prons, names, offset, 0.0, SPOT_FLAGS)
        write(outdir, "phones.search", kve.encoded(os.path.join(tmp, "s.obj"), "usearch/searchfC15", spot))
    write_lexicon(outdir, lexicon, index, offset)

    print("pronunciations: %s" % prons)
    print("done in %.0f s" % (time.time() - started))


def pron_text(alternatives):
    # The grammar language reads a bare ">" as a bracket: the phone is written escaped.
    return "|".join("(%s)" % " ".join(p.replace(">", "\\>") for p in alt) for alt in alternatives)


def write_lexicon(outdir, lexicon, index, offset):
    with open(os.path.join(outdir, "phones-lexicon.txt"), "w") as out:
        out.write("# The words of phones.model's training vocabulary and their phones (espeak-ng's phonemiser,\n"
                  "# American then British English), and the settings kve_phrases compiles a spotting search with.\n")
        out.write("#@ start-offset %d\n#@ flags %d\n#@ frame-ms %d\n" % (offset, SPOT_FLAGS, FRAME_MS))
        for word in sorted(lexicon):
            out.write("%s\t%s\n" % (word, "\t".join(" ".join(a) for a in lexicon[word])))


if __name__ == "__main__":
    main(sys.argv)
