"""What the held-out checks of the phrase spotter (eval_spotting.py) and of the wake word (eval_wakeword.py) share:
the everyday speech their streams are made of, how a voice's two streams are planned, rendered and heard in each
condition, PocketSphinx's keyphrase search they are held beside, and a layout's run through the host program.
"""
import ctypes
import multiprocessing
import os
import subprocess
import time
import warnings

import numpy as np
import scipy.io.wavfile

import voice_corpus as vc

RATE = vc.RATE
PS_THRESHOLD = "1e-20"
PS_MODEL = "/usr/share/pocketsphinx/model/en-us"

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The build the checks use unless --build names another, which scripts/run.sh makes: the library and every program
# the checks run. Each program's build target, for a build of another folder.
DEFAULT_BUILD = os.path.join(ROOT, "build/release")
BUILD_TARGETS = {"Source/libkve.so": "kve", "tools/kve_host": "kve_host", "tools/kve_layout": "kve_layout",
                 "tools/kve_phrases": "kve_phrases"}


def what_builds(build, programs):
    """The command that builds `programs` (paths within the build, as in BUILD_TARGETS) in the build folder `build`."""
    if os.path.realpath(build) == os.path.realpath(DEFAULT_BUILD):
        return "scripts/run.sh builds %s" % ("it" if len(programs) == 1 else "them")
    return "cmake --build %s --target %s" % (build, " ".join(BUILD_TARGETS[p] for p in programs))


def missing_message(path, build):
    """The message a check ends with when a file it needs is missing: the file and what gives it (the set-up for
    PocketSphinx's model, the build command for the library and the programs)."""
    if path == PS_MODEL:
        return "pocketsphinx-en-us is not installed (scripts/setup.sh installs it): %s is missing" % PS_MODEL
    for program in BUILD_TARGETS:
        if os.path.abspath(path) == os.path.abspath(os.path.join(build, program)):
            return "missing: %s (%s)" % (path, what_builds(build, [program]))
    return "missing: " + path

SENTENCES = [
    "what time is it", "set a timer for five minutes", "call my mother", "the weather is nice today",
    "turn up the volume", "good morning", "the garden is green", "next song please", "cancel the alarm",
    "we went to the market on sunday", "can you tell me a joke", "the coffee is still hot", "it is raining again",
    "remind me to buy bread", "how far is the station", "the children are asleep", "pass me the salt please",
    "I left my keys in the car", "dinner will be ready at seven", "the train was late this morning",
    "she reads a book every week", "my friend lives near the river", "the meeting starts in ten minutes",
    "put the milk in the fridge", "the cat is sitting on the chair", "I need a new pencil",
    "we should travel in the summer", "the bridge is closed for repairs", "what is the temperature outside",
    "add apples to the shopping list", "the doctor called yesterday", "tomorrow will be cold and windy",
    "he bought a silver bicycle", "the paper is on the table", "turn left at the next street",
    "how many hours until lunch", "thank you very much", "see you later", "the kitchen window is dirty",
    "my phone battery is low",
]
WORDS = [
    "kitchen", "window", "weather", "today", "mother", "timer", "minutes", "seven", "hello", "yes", "no", "cancel",
    "pause", "coffee", "garden", "radio", "alarm", "tomorrow", "morning", "evening", "bedroom", "stop", "volume",
    "yellow", "river", "mountain", "paper", "pencil", "table", "chair", "letter", "water", "bread", "summer",
    "winter", "city", "market", "station", "happy", "number", "twenty", "friend", "teacher", "doctor", "picture",
    "orange", "silver", "ocean", "forest", "island", "bridge", "street", "house", "school", "dinner", "night",
]

CONDITIONS = [
    ("white20", "white noise 20 dB"),
    ("pink20", "pink noise 20 dB"),
    ("clean", "clean, digital silence"),
    ("quiet36", "clean at -36 dBFS"),
    ("babble10", "babble 10 dB"),
]
SYNTHS = [("espeak", "espeak-ng"), ("flite", "flite")]


def held_out_voices(quick):
    """The voices a check speaks with: every held-out voice, or two of espeak-ng's and one of flite's for a quick
    look."""
    voices = vc.held_out_voices()
    if quick:
        voices = [v for v in voices if v.startswith("espeak:")][:2] + [v for v in voices if v.startswith("flite:")][:1]
    return voices


def by_synth(rows, voices):
    """(name, rows) of all the voices, then of each synthesizer's that has rows: the groups a report's lines show."""
    groups = [("all", rows)]
    for synth, name in SYNTHS:
        part = [r for r in rows if voices[r["voice"]].startswith(synth + ":")]
        if part:
            groups.append((name, part))
    return groups


def phrase_in(text, phrases):
    padded = " " + text + " "
    return any(" " + p + " " in padded for p in phrases)


def everyday(rng, phrases):
    """One utterance of everyday speech: a sentence, or one to three words, none holding a phrase."""
    while True:
        if rng.random() < 0.7:
            text = SENTENCES[int(rng.integers(len(SENTENCES)))]
        else:
            text = " ".join(WORDS[int(k)] for k in rng.integers(len(WORDS), size=int(rng.integers(1, 4))))
        if not phrase_in(text, phrases):
            return text


def plan_voice(voice_index, phrases, repeats, other_seconds, near_misses, seed):
    """The utterances of a voice's two streams, (text, is_phrase, rate, pitch) each: the phrases said `repeats`
    times each among everyday speech, and other speech of about `other_seconds` with near misses but no phrase."""
    rng = np.random.default_rng([seed, 1, voice_index])

    def said(text, phrase):
        return (text, phrase, float(rng.uniform(0.85, 1.2)), float(rng.uniform(0.2, 0.8)))

    order = [p for p in phrases for _ in range(repeats)]
    rng.shuffle(order)
    phrase_stream = []
    for p in order:
        for _ in range(int(rng.integers(1, 3))):
            phrase_stream.append(said(everyday(rng, phrases), False))
        phrase_stream.append(said(p, True))
    phrase_stream.append(said(everyday(rng, phrases), False))
    misses = [m for m in near_misses if not phrase_in(m, phrases)]
    other_stream = []
    # About 3 s an utterance with its pause.
    for _ in range(int(np.ceil(other_seconds / 3.0))):
        if misses and rng.random() < 0.4:
            other_stream.append(said(misses[int(rng.integers(len(misses)))], False))
        else:
            other_stream.append(said(everyday(rng, phrases), False))
    return phrase_stream, other_stream


def compose(voice_index, stream, clips, kind, seed):
    """The utterances one after another with exact zeros between them; what was said where, in ms."""
    rng = np.random.default_rng([seed, 2, voice_index, kind])
    parts = [np.zeros(int(0.5 * RATE))]
    at = len(parts[0])
    said = []
    for (text, phrase, _, _), x in zip(stream, clips):
        said.append((text, phrase, 1000.0 * at / RATE, 1000.0 * (at + len(x)) / RATE))
        gap = np.zeros(int(rng.uniform(0.3, 1.5) * RATE))
        parts += [x, gap]
        at += len(x) + len(gap)
    parts.append(np.zeros(RATE))
    return np.concatenate(parts), said


RENDER = {}


def _render_cut(job):
    voice, text, rate, pitch = job
    x = RENDER["render"](voice, text, rate=rate, pitch=pitch)
    first, last = vc.speech_span(x)
    return x[first:last + 1]


def make_streams(voices, plans, render, workers, seed):
    """Every utterance of the voices' plans rendered by render(voice, text, rate=, pitch=) in `workers` processes and
    cut to its speech, and each voice's streams composed. Returns per voice the (samples, said) of its streams, and
    per voice its utterances with their clips, (utterance, clip) each."""
    started = time.time()
    jobs = [(voices[v], text, rate, pitch) for v, plan in enumerate(plans) for stream in plan
            for text, _, rate, pitch in stream]
    RENDER["render"] = render
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        rendered = pool.map(_render_cut, jobs, chunksize=4)
    print("%d utterances rendered in %d voices in %.0f s" % (len(jobs), len(voices), time.time() - started))
    streams, utterances = [], []
    at = 0
    for v, plan in enumerate(plans):
        per_voice, said_clips = [], []
        for kind, stream in enumerate(plan):
            clips = rendered[at:at + len(stream)]
            at += len(stream)
            per_voice.append(compose(v, stream, clips, kind, seed))
            said_clips += zip(stream, clips)
        streams.append(per_voice)
        utterances.append(said_clips)
    return streams, utterances


def condition_audio(name, x, rng, pool):
    if name == "white20":
        y = vc.set_peak(vc.mix(rng, x, "white", 20.0), -6.0)
    elif name == "pink20":
        y = vc.set_peak(vc.mix(rng, x, "pink", 20.0), -6.0)
    elif name == "clean":
        y = vc.set_peak(x, -6.0)
    elif name == "quiet36":
        y = vc.set_peak(x, -36.0)
    elif name == "babble10":
        y = vc.set_peak(vc.mix(rng, x, "babble", 10.0, pool=pool), -6.0)
    else:
        raise ValueError(name)
    return vc.to_int16(y)


def condition_file(task, streams, pools, seed):
    """The samples of a task (condition, voice, stream): the voice's stream heard in the condition, babble drawn
    from the pools (clips per voice) of the other voices."""
    cond_index, voice_index, kind = task
    rng = np.random.default_rng([seed, 3, cond_index, voice_index, kind])
    pool = [c for v, clips in enumerate(pools) if v != voice_index for c in clips]
    return condition_audio(CONDITIONS[cond_index][0], streams[voice_index][kind][0], rng, pool)


def decode_files(evaluate, streams, workers):
    """evaluate((condition, voice, stream)) over every condition of every stream in `workers` processes."""
    tasks = [(c, v, k) for c in range(len(CONDITIONS)) for v in range(len(streams)) for k in range(len(streams[v]))]
    # Longest first, so that the workers finish together.
    tasks.sort(key=lambda t: -len(streams[t[1]][t[2]][0]))
    started = time.time()
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        results = pool.map(evaluate, tasks, chunksize=1)
    print("%d files decoded in %.0f s" % (len(results), time.time() - started))
    return results


class PocketSphinx:
    """PocketSphinx's keyphrase search over whole files (US English model), every phrase at one threshold. words
    maps words its dictionary lacks to their phones."""

    def __init__(self, phrases, workdir, threshold=PS_THRESHOLD, words=None):
        self.ps = ctypes.CDLL("libpocketsphinx.so.3")
        self.sb = ctypes.CDLL("libsphinxbase.so.3")
        vp = ctypes.c_void_p
        self.ps.ps_args.restype = vp
        self.sb.cmd_ln_parse_r.restype = vp
        self.sb.cmd_ln_parse_r.argtypes = [vp, vp, ctypes.c_int32, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32]
        self.sb.cmd_ln_free_r.argtypes = [vp]
        self.ps.ps_init.restype = vp
        self.ps.ps_init.argtypes = [vp]
        self.ps.ps_free.argtypes = [vp]
        self.ps.ps_add_word.argtypes = [vp, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        self.ps.ps_set_kws.argtypes = [vp, ctypes.c_char_p, ctypes.c_char_p]
        self.ps.ps_set_search.argtypes = [vp, ctypes.c_char_p]
        self.ps.ps_start_utt.argtypes = [vp]
        self.ps.ps_end_utt.argtypes = [vp]
        self.ps.ps_process_raw.argtypes = [vp, vp, ctypes.c_size_t, ctypes.c_int, ctypes.c_int]
        self.ps.ps_seg_iter.restype = vp
        self.ps.ps_seg_iter.argtypes = [vp]
        self.ps.ps_seg_next.restype = vp
        self.ps.ps_seg_next.argtypes = [vp]
        self.ps.ps_seg_word.restype = ctypes.c_char_p
        self.ps.ps_seg_word.argtypes = [vp]
        self.ps.ps_seg_frames.argtypes = [vp, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.words = dict(words or {})
        # One list per decoder and threshold: a worker may hold several.
        self.list_path = os.path.join(workdir, "keyphrases-%d-%s.txt" % (os.getpid(), threshold))
        with open(self.list_path, "w") as f:
            for p in phrases:
                f.write("%s /%s/\n" % (p, threshold))

    def spot(self, x):
        """Spots and decoding seconds of the samples as one utterance; silence removal off, so that frames count
        from the file's start. A new decoder for each file, as for ours: its cepstral mean carries over too."""
        argv = [b"-hmm", (PS_MODEL + "/en-us").encode(), b"-dict", (PS_MODEL + "/cmudict-en-us.dict").encode(),
                b"-logfn", b"/dev/null", b"-remove_silence", b"no"]
        config = self.sb.cmd_ln_parse_r(None, self.ps.ps_args(), len(argv), (ctypes.c_char_p * len(argv))(*argv), 1)
        decoder = self.ps.ps_init(config) if config else None
        try:
            if not decoder or any(self.ps.ps_add_word(decoder, w.encode(), p.encode(), 0) < 0
                                  for w, p in self.words.items()) or \
                    self.ps.ps_set_kws(decoder, b"phrases", self.list_path.encode()) != 0 or \
                    self.ps.ps_set_search(decoder, b"phrases") != 0:
                raise RuntimeError("PocketSphinx refused its model or the phrases")
            x = np.ascontiguousarray(x, dtype=np.int16)
            sf, ef = ctypes.c_int(), ctypes.c_int()
            spots = []
            start = time.perf_counter()
            self.ps.ps_start_utt(decoder)
            self.ps.ps_process_raw(decoder, x.ctypes.data, len(x), 0, 1)
            self.ps.ps_end_utt(decoder)
            seg = self.ps.ps_seg_iter(decoder)
            while seg:
                self.ps.ps_seg_frames(seg, ctypes.byref(sf), ctypes.byref(ef))
                spots.append((self.ps.ps_seg_word(seg).decode().strip(), 10.0 * sf.value, 10.0 * ef.value))
                seg = self.ps.ps_seg_next(seg)
            return spots, time.perf_counter() - start
        finally:
            if decoder:
                self.ps.ps_free(decoder)
            if config:
                self.sb.cmd_ln_free_r(config)


def host_flag_runs(tools_dir, layout, models_dir, wav, block):
    """kve_host plays the mono WAVE file through the layout, the models of models_dir on the file search path: the
    runs of its output channel 0 above 0.5, (first sample, sample after the last) each."""
    out = wav[:-len(".wav")] + "-flag.wav"
    env = dict(os.environ, KVE_SEARCH_PATH=models_dir)
    subprocess.run([os.path.join(tools_dir, "kve_host"), "--channels-in", "1", "--channels-out", "1", "--block",
                    str(block), "--float", layout, wav, out], check=True, capture_output=True, env=env)
    with warnings.catch_warnings():
        # kve_host's float WAV carries a fact chunk, which the reader skips with a warning.
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        _, flag = scipy.io.wavfile.read(out)
    os.remove(out)
    up = np.asarray(flag).reshape(-1) > 0.5
    edges = np.flatnonzero(np.diff(np.concatenate([[0], up.astype(np.int8), [0]])))
    return list(zip(edges[0::2], edges[1::2]))
