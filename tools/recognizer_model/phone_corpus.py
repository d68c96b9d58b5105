"""The phone model's speech: thousands of words in sentences and commands, rendered by the training voices of
voice_corpus, each rendering's phones from espeak-ng's phonemiser in the voice's dialect, and augmented copies that
keep the rendering's place in time (so the clean rendering's alignment labels them), each through the library's
filter bank. Rendering and the front end run in worker processes, each item from its own seed: the same packages
give the same frames whatever the worker count."""
import multiprocessing as mp
import os
import re

import numpy as np

import voice_corpus as vc

from . import kvelib

# Words every sentence may take; the rest come from the system's word list.
FUNCTION_WORDS = ("the a an to of and in is it you that on for with as at by from this be are was i we they he she "
                  "my your our his her not can will do have what when where how there here one two three four five "
                  "six seven eight nine ten all some no yes please now then up down off out over").split()
COMMAND_WORDS = ("play music lights off open the door on stop turn up down volume next song close window kitchen "
                 "bedroom morning weather today call mother timer minutes cancel pause start coffee garden radio "
                 "alarm tomorrow set time blue green heat light lamp fan television movie drawer garage gate "
                 "curtains blinds louder quieter previous track skip repeat shuffle temperature degrees hour "
                 "remind reminder message send read news traffic").split()
# Commands as a user says them, the shipped phrases among them, and their near misses.
COMMANDS = ["play music", "lights off", "open the door", "open the window", "close the door", "lights on",
            "play the music", "turn the lights off", "stop the music", "open the garage door", "play some music",
            "the door is open", "switch the lights off", "music off", "open the drawer", "play the next song",
            "turn off the lights", "close the window", "lock the door", "open the front door", "lights out"]
WORD_LIST = "/usr/share/dict/american-english"
BANDS = 40
VOCABULARY = 6000


def vocabulary(rng):
    """The system's word list filtered to plain lower-case words, a seeded draw of them, and the fixed words."""
    with open(WORD_LIST, encoding="utf-8", errors="replace") as f:
        words = sorted({w.strip() for w in f if re.fullmatch(r"[a-z]{3,11}", w.strip())})
    picked = [words[i] for i in np.sort(rng.choice(len(words), VOCABULARY, replace=False))]
    return sorted(set(picked) | set(FUNCTION_WORDS) | set(COMMAND_WORDS))


def sentences(rng, vocab, count):
    """Sentences of 2 to 8 words, about four in ten of them function words; every twelfth a command."""
    content = [w for w in vocab if w not in FUNCTION_WORDS]
    out = []
    for k in range(count):
        if k % 12 == 0:
            out.append(COMMANDS[int(rng.integers(len(COMMANDS)))])
            continue
        n = int(rng.integers(2, 9))
        words = [FUNCTION_WORDS[int(rng.integers(len(FUNCTION_WORDS)))] if rng.random() < 0.4
                 else content[int(rng.integers(len(content)))] for _ in range(n)]
        out.append(" ".join(words))
    return out


_worker = {}


def _init(lib, pool_items):
    _worker["kve"] = kvelib.Kve(lib)
    _worker["fbank"] = _worker["kve"].fbank_tables(BANDS)
    _worker["pool"] = [vc.render(v, t, r, p) for v, t, r, p in pool_items]


def babble_pool_items(rng, voices, texts, count=60):
    return [(voices[int(rng.integers(len(voices)))], texts[int(rng.integers(len(texts)))],
             float(rng.uniform(0.85, 1.2)), float(rng.uniform(0.2, 0.8))) for _ in range(count)]


def _item(job):
    voice, text, rate, pitch, seed, copies = job
    rng = np.random.default_rng(seed)
    kve, tables = _worker["kve"], _worker["fbank"]
    clean = vc.render(voice, text, rate, pitch)
    clean = vc.perturb(rng, clean, 0.92, 1.08)
    lead, tail = int(rng.integers(1600, 12801)), int(rng.integers(1600, 12801))
    first, last = vc.speech_span(clean)
    padded = np.concatenate([np.zeros(lead), clean, np.zeros(tail)])
    phones = [p for word in vc.phonemes(vc.dialect(voice), text) for p in word]
    # The clean rendering at a fixed level, with a faint floor of noise, for the alignment.
    ref = vc.set_peak(padded, -6.0) + vc.white(rng, len(padded)) * 2.0
    feats = [kve.fbank_features(tables, vc.to_int16(ref))]
    for _ in range(copies):
        feats.append(kve.fbank_features(tables, vc.to_int16(vc.augment(rng, padded, _worker["pool"]))))
    return voice, text, phones, (lead + first, lead + last), feats


def render_all(lib, jobs, pool_items, workers):
    """Each job (voice, text, rate, pitch, seed, copies) as (voice, text, phones, speech span in samples, [clean
    frames, augmented copies' frames...]); the frames are the filter bank's raw Q10 log band energies (means 0,
    scales 4096), which the generator normalises once it has seen them all."""
    with mp.get_context("fork").Pool(workers, _init, (lib, pool_items)) as pool:
        return pool.map(_item, jobs, chunksize=8)


def _phonemise(job):
    word, dialects = job
    alts = []
    for d in dialects:
        groups = vc.phonemes(d, word)
        phones = [p for g in groups for p in g]
        if phones and phones not in alts:
            alts.append(phones)
    return word, alts


def lexicon(words, dialects, workers):
    """Each word's phone alternatives in the dialects, as espeak-ng's phonemiser says the word alone."""
    with mp.get_context("fork").Pool(workers) as pool:
        return dict(pool.map(_phonemise, [(w, dialects) for w in words], chunksize=32))


def cpu_count():
    return max(1, min(8, os.cpu_count() or 1))
