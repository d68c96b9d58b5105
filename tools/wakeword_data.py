"""Speech, noise and network input rows for the wake-word models trained here.

Speech comes from voice_corpus: espeak-ng and flite voices at several speeds and pitches (the held-out voices are
never rendered for training), each clip perturbed in speed and pitch. A stream of clips (the keyword, its near
rhymes, everyday speech) is laid out on one timeline with pauses of digital silence, then heard as a user's
microphone hears it: a room, a small microphone, white, pink or babble noise or none, and a level. Streams are
pushed through the library itself (libkve.so by ctypes): a capture image of the network kind an accelerator
evaluates hands every stacked input row to its `setInputCallback`, exactly as the trained network will read it
(energy gate on, as in the module). Each row is placed on the stream's frame grid through the gate's voice-activity
events, so it gets the label of its centre frame. The same library decodes streams of voices the training never used
with a trained image, for the checks an image must pass before it is written.
"""
import ctypes
import hashlib
import os
import re
import shutil

import numpy as np

import gen_wakeword_image as img
import voice_corpus as vc

RATE = 16000
PUSH = 160
KEYWORD = 'Zarni'  # espeak-ng reads the capitalised spelling with the voiced "z" the keyword is named for
# +-300 ms around the centre frame, every third frame: the whole keyword lies in the rows of its middle frames.
STACK_OFFSETS = list(range(-30, 31, 3))
CONTEXT = STACK_OFFSETS[-1]
ROW = len(STACK_OFFSETS) * img.FEATURES  # 420
# A frame's window ends on the push that completes it; the window of frame k covers samples [160 k, 160 k + 400).
FRAME_CENTRE = 200

TRAIN_VOICES = vc.training_voices()
HELD_OUT_VOICES = vc.held_out_voices()
# flite has few voices beside espeak-ng's hundreds of combinations: a clip's voice is flite's this often.
FLITE_SHARE = 0.35
# Training voices whose renders choose the operating points (thresholds), both synthesizers.
VALIDATION_VOICES = ['espeak:en-us', 'espeak:en-gb+m1', 'espeak:en-029+f1', 'espeak:en-gb-x-rp+m4',
                     'espeak:en-us-nyc+f3', 'espeak:en-gb-scotland+m2', 'espeak:en-gb-x-gbclan+f5',
                     'espeak:en-us+klatt', 'flite:kal16', 'flite:slt']
RATES = (0.8, 0.9, 1.0, 1.1, 1.2)
PITCHES = (0.2, 0.35, 0.5, 0.65, 0.8)

# Words that rhyme with the keyword or share its sounds: other speech the network must tell from it, alone and in
# short sentences.
NEAR_KEYWORD = ['Zara', 'Sarnie', 'Barney', 'Zany', 'Army', 'Carny', 'Zeno', 'Johnny', 'Marnie', 'Tony', 'Bonnie',
                'Czar', 'Arnie', 'Ernie', 'tsunami', 'salami', 'Marty', 'Sonny', 'Zorro', 'Darnell', 'Varney',
                'farming', 'barnyard', 'Zambia', 'zanier', 'sari', 'Starsky', 'Carnival', 'Zachary', 'Harney',
                'Varna', 'Zandra', 'Giovanni', 'Ronnie', 'Donny', 'journey', 'sauna', 'Arnold', 'Zen', 'Sanaa']
NEAR_FRAMES = ['call {}', '{} is here', 'hey {}', 'where is {}', 'I like {}', '{} please', 'say {} again']
# Commands after the keyword, so that it is learnt at the start of an utterance as users say it.
FOLLOW_UPS = ['turn on the lights', 'what time is it', 'play some music', 'stop', 'call home', 'set an alarm',
              'how is the weather', 'volume up', '']
WORD_LIST = '/usr/share/dict/american-english'
COMMON = ('the a an to of and in is it you that on for with as at by from this be are was we they he she my your '
          'our not can will do have what when where how there here one two three four five six seven eight nine '
          'ten all some no yes please now then up down off out over').split()


def everyday_words(seed=17, count=5000):
    """A seeded draw of plain words from the system's word list: everyday speech of many words, not a fixed few."""
    with open(WORD_LIST, encoding='utf-8', errors='replace') as f:
        words = sorted({w.strip() for w in f if re.fullmatch(r'[a-z]{2,11}', w.strip())})
    rng = np.random.default_rng(seed)
    picked = [words[i] for i in np.sort(rng.choice(len(words), count, replace=False))]
    # Nothing that sounds like the keyword by spelling: those come as near rhymes, on purpose.
    return [w for w in picked if not re.search(r'arn|zar', w)]


def everyday_text(rng, words):
    """One to seven words, most of them the common ones a sentence is made of."""
    n = int(rng.integers(1, 8))
    return ' '.join(COMMON[rng.integers(len(COMMON))] if rng.random() < 0.4 else words[rng.integers(len(words))]
                    for _ in range(n))


def near_text(rng):
    word = NEAR_KEYWORD[rng.integers(len(NEAR_KEYWORD))]
    return word if rng.random() < 0.5 else NEAR_FRAMES[rng.integers(len(NEAR_FRAMES))].format(word)


def pick_voice(rng, voices):
    flite = [v for v in voices if v.startswith('flite:')]
    espeak = [v for v in voices if not v.startswith('flite:')]
    group = flite if flite and (not espeak or rng.random() < FLITE_SHARE) else espeak
    return group[rng.integers(len(group))]


class Renderer:
    """voice_corpus renders (in int16 units), cached on disk by voice, rate, pitch and text as float32."""

    def __init__(self, cache):
        self.cache = cache
        os.makedirs(cache, exist_ok=True)

    def __call__(self, voice, text, rate=1.0, pitch=0.5, keep=True):
        """keep=False renders without the cache: texts drawn at random are rarely heard twice."""
        if not keep:
            return vc.render(voice, text, rate, pitch)
        key = hashlib.sha1(('%s|%.3f|%.3f|%s' % (voice, rate, pitch, text)).encode()).hexdigest()
        path = os.path.join(self.cache, key + '.f32')
        if not os.path.exists(path):
            x = vc.render(voice, text, rate, pitch).astype(np.float32)
            # Renamed into place whole, so that runs sharing the cache never read half a file.
            x.tofile(path + '.%d' % os.getpid())
            shutil.move(path + '.%d' % os.getpid(), path)
        return np.fromfile(path, np.float32).astype(np.float64)


def voiced_span(x):
    """First and last sample of the 10 ms frames within 40 dB of the loudest: the part a listener hears."""
    n = len(x) // PUSH
    e = (x[:n * PUSH].reshape(n, PUSH) ** 2).mean(axis=1)
    on = np.nonzero(e > e.max() * 1e-4)[0]
    return int(on[0] * PUSH), int((on[-1] + 1) * PUSH)


def active_rms(x):
    """RMS over the frames within 40 dB of the loudest (as the test rig measures speech levels)."""
    n = len(x) // 320
    e = (x[:n * 320].reshape(n, 320) ** 2).mean(axis=1)
    return float(np.sqrt(e[e > e.max() * 1e-4].mean()))


class Stream:
    """A run of clips on one timeline, with the keyword's spans (samples) and the other speech's spans."""

    def __init__(self):
        self.parts, self.keyword_spans, self.speech_spans, self.length = [], [], [], 0

    def add(self, x, keyword=False):
        if keyword or np.any(x):
            begin, end = voiced_span(x) if np.any(x) else (0, 0)
            (self.keyword_spans if keyword else self.speech_spans).append((self.length + begin, self.length + end))
        self.parts.append(x)
        self.length += len(x)

    def silence(self, seconds):
        self.add(np.zeros(int(seconds * RATE)))

    def clean(self):
        """The clips as added, cut to whole pushes."""
        x = np.concatenate(self.parts) if self.parts else np.zeros(0)
        return x[:len(x) // PUSH * PUSH]

    def speech_rms(self, x):
        """RMS of x over the stream's speech (keyword and other)."""
        mask = np.zeros(len(x), bool)
        for begin, end in self.keyword_spans + self.speech_spans:
            mask[begin:end] = True
        return float(np.sqrt(np.mean(x[mask] ** 2))) if mask.any() else 1.0

    def heard(self, rng, kind, snr_db, speech_dbfs, pool=None, room=False, microphone=False):
        """The stream as a microphone hears it, int16: a room's reverberation and a small microphone's response if
        asked, white, pink or babble noise `snr_db` below the speech (none for "silence": digital silence between
        the clips), the speech at an RMS of `speech_dbfs` (what is louder than full scale clips). Reverberation keeps
        the direct sound in place, so the spans stay where they are."""
        x = self.clean()
        if room:
            x = vc.reverberate(rng, x)
        if microphone:
            x = vc.microphone(rng, x)
        rms = self.speech_rms(x)
        if kind != 'silence':
            x = x + vc.noise(rng, kind, len(x), pool) * rms * 10.0 ** (-snr_db / 20.0)
        return vc.to_int16(x * (32768.0 * 10.0 ** (speech_dbfs / 20.0) / rms))


def frame_labels(stream, frames, classes):
    """Per frame: 0 noise, 1 other speech, then the keyword's classes. With one keyword class, frames centred in the
    middle of the word (whose context of +-30 frames holds all of it) are the keyword and those at its edges, which
    look like the edges of many words, are left out (-1); with two, its first and second halves."""
    labels = np.zeros(frames, np.int64)
    centres = np.arange(frames) * PUSH + FRAME_CENTRE
    for begin, end in stream.speech_spans:
        labels[(centres >= begin) & (centres < end)] = 1
    for begin, end in stream.keyword_spans:
        inside = (centres >= begin) & (centres < end)
        if classes == 1:
            edge = (end - begin) // 5
            labels[inside] = -1
            labels[(centres >= begin + edge) & (centres < end - edge)] = 2
        else:
            middle = (begin + end) // 2
            labels[inside & (centres < middle)] = 2
            labels[inside & (centres >= middle)] = 3
    return labels


# ---------------------------------------------------------------------------------------------------------------------
# The library by ctypes


class ConstFloats(ctypes.Structure):
    _fields_ = [('data', ctypes.POINTER(ctypes.c_float)), ('count', ctypes.c_uint32)]


class Blob(ctypes.Structure):
    _fields_ = [('length', ctypes.c_uint32), ('data', ctypes.c_void_p)]


class Score(ctypes.Structure):
    _fields_ = [('detectionFlag', ctypes.c_uint32), ('confidence', ctypes.c_float)]


class Result(ctypes.Structure):
    _fields_ = [('beginSampleIndex', ctypes.c_int64), ('endSampleIndex', ctypes.c_int64),
                ('keyword', ctypes.c_char_p), ('metadataBlob', Blob), ('detection', ctypes.POINTER(Score))]


class VadEvent(ctypes.Structure):
    _fields_ = [('voicePresent', ctypes.c_uint32)]


DETECTION_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Result))
VAD_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(VadEvent))
SCORE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ConstFloats))
LOAD_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
RELEASE_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)
SET_INPUT_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_uint32,
                                ctypes.POINTER(ctypes.c_int32))
GET_OUTPUT_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32), ctypes.c_uint32,
                                 ctypes.POINTER(ctypes.c_int32))


class AccelConfig(ctypes.Structure):
    _fields_ = [('load', LOAD_FN), ('release', RELEASE_FN), ('setInput', SET_INPUT_FN), ('getOutput', GET_OUTPUT_FN)]


class Options(ctypes.Structure):
    _fields_ = [('rawThreshold', ctypes.c_float), ('reportAll', ctypes.c_uint8), ('useRawThreshold', ctypes.c_uint8),
                ('dnnScoreCallback', SCORE_FN)]


class DecoderConfig(ctypes.Structure):
    _fields_ = [('detectionCallback', DETECTION_FN), ('vadCallback', VAD_FN), ('detectThreshold', ctypes.c_int32),
                ('useVad', ctypes.c_uint8), ('lowLatency', ctypes.c_uint8), ('model', ctypes.c_void_p),
                ('sizeofModel', ctypes.c_uint64), ('decoderMem', ctypes.c_void_p),
                ('sizeofDecoderMem', ctypes.c_uint64), ('dnnAccel', ctypes.POINTER(AccelConfig)),
                ('options', ctypes.POINTER(Options))]


class ModelAttributes(ctypes.Structure):
    _fields_ = [('modelVersion', ctypes.c_char_p), ('requiredDecoderMem', ctypes.c_uint64),
                ('reservedZero', ctypes.c_uint64)]


class SessionInfo(ctypes.Structure):
    _fields_ = [('samplesPerFrame', ctypes.c_uint32), ('engineVersion', ctypes.c_char_p), ('reserved', ctypes.c_void_p),
                ('modelVersion', ctypes.c_char_p), ('requiredDecoderMem', ctypes.c_uint64),
                ('reservedZero', ctypes.c_uint64 * 2)]


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.VeltoLite_GetModelAttributes.argtypes = [ctypes.c_void_p, ctypes.c_uint64,
                                                          ctypes.POINTER(ModelAttributes)]
        self.lib.VeltoLiteDecoder_Initialize.argtypes = [ctypes.POINTER(DecoderConfig), ctypes.POINTER(SessionInfo),
                                                         ctypes.POINTER(ctypes.c_void_p)]
        self.lib.VeltoLiteDecoder_PushAudioSamples.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16),
                                                               ctypes.c_int32]
        self.lib.VeltoLiteDecoder_Destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def run(self, image, pcm, use_vad=True, threshold=500, on_detection=None, on_vad=None, on_input=None,
            on_scores=None, report_all=False, low_latency=False):
        """Pushes the samples (a multiple of 160) through a decoder of the image; callbacks get plain values."""
        model = ctypes.create_string_buffer(bytes(image), len(image))
        attributes = ModelAttributes()
        status = self.lib.VeltoLite_GetModelAttributes(model, len(image), ctypes.byref(attributes))
        if status != 0:
            raise RuntimeError('model refused: %d' % status)
        memory = ctypes.create_string_buffer(attributes.requiredDecoderMem)
        pushed = [-1]  # callbacks during initialisation see push -1

        def detection(_, result):
            r = result.contents
            if on_detection is not None:
                on_detection(dict(begin=r.beginSampleIndex, end=r.endSampleIndex, keyword=r.keyword.decode(),
                                  flag=r.detection.contents.detectionFlag,
                                  confidence=r.detection.contents.confidence, push=pushed[0]))

        def vad(_, event):
            if on_vad is not None:
                on_vad(pushed[0], event.contents.voicePresent)

        def set_input(_, inputs, count, scale):
            if on_input is not None:
                on_input(pushed[0], np.ctypeslib.as_array(inputs, (count,)).copy())
            return 0

        def get_output(_, outputs, count, scale):
            ctypes.memset(outputs, 0, 4 * count)
            return 0

        def scores(_, vector):
            if on_scores is not None:
                v = vector.contents
                on_scores(pushed[0], np.ctypeslib.as_array(v.data, (v.count,)).copy())

        keep = [DETECTION_FN(detection), VAD_FN(vad), LOAD_FN(lambda c, b, s: 0), RELEASE_FN(lambda c: 0),
                SET_INPUT_FN(set_input), GET_OUTPUT_FN(get_output), SCORE_FN(scores)]
        accel = AccelConfig(keep[2], keep[3], keep[4], keep[5])
        options = Options(0.0, int(report_all), 0, keep[6] if on_scores is not None else SCORE_FN())
        config = DecoderConfig(keep[0], keep[1] if use_vad else VAD_FN(), threshold, int(use_vad), int(low_latency),
                               ctypes.cast(model, ctypes.c_void_p), len(image), ctypes.cast(memory, ctypes.c_void_p),
                               attributes.requiredDecoderMem, ctypes.pointer(accel), ctypes.pointer(options))
        handle = ctypes.c_void_p()
        info = SessionInfo()
        status = self.lib.VeltoLiteDecoder_Initialize(ctypes.byref(config), ctypes.byref(info), ctypes.byref(handle))
        if status != 0:
            raise RuntimeError('decoder refused: %d' % status)
        samples = np.ascontiguousarray(pcm, np.int16)
        base = samples.ctypes.data_as(ctypes.POINTER(ctypes.c_int16))
        push = self.lib.VeltoLiteDecoder_PushAudioSamples
        for p in range(len(samples) // PUSH):
            pushed[0] = p
            status = push(handle, ctypes.cast(ctypes.addressof(base.contents) + 2 * PUSH * p,
                                              ctypes.POINTER(ctypes.c_int16)), PUSH)
            if status != 0:
                raise RuntimeError('push refused: %d' % status)
        pushed[0] = len(samples) // PUSH
        self.lib.VeltoLiteDecoder_Destroy(ctypes.byref(handle))
        del keep


def front_end_record():
    """The FEAT record of every model here: 20 log mel energies against their running mean, stacked over +-30
    frames every 3rd, each band passed as it is (the networks hold their standardisation in their first layer)."""
    f = img.front_end(np.random.default_rng(5), left=CONTEXT, right=CONTEXT, offsets=STACK_OFFSETS)
    f['norm_offsets'] = [0] * img.FEATURES
    f['norm_scales'] = [1 << 25] * img.FEATURES
    f['reserved_coefficient1'] = f['reserved_coefficient2'] = f['reserved_value'] = 0
    return f


def capture_image(outputs=3):
    """A model an accelerator would evaluate: the front end and stacker of the trained models, no weights."""
    return img.encode({
        'order': ['VTLM', 'VDNN', 'GNA1', 'GNA2', 'FEAT', 'SCRR', 'MTSP'],
        'VTLM': {'text': 'kve-capture'},
        'VDNN': {'version': 2, 'kind': 1, 'input_length_field': ROW, 'outputs': outputs, 'input_length': ROW,
                 'layer_count': 0, 'priors': np.zeros(outputs, np.float32)},
        'GNA1': {'bytes': bytes(4)}, 'GNA2': {'bytes': bytes(4)},
        'FEAT': front_end_record(),
        'SCRR': img.scorer(orchestra_value=0, scale=1.0, window_rows=1, frame_skip=0),
        'MTSP': {'version': 0, 'targets': [{
            'keyword': 'capture', 'output_index': outputs - 1, 'average_length': 10, 'hold': 0, 'minimum_gap': 100,
            'default': 0.5, 'low': 0.3, 'high': 0.9}]},
    })


def capture_rows(library, pcm):
    """The network input rows the library builds from the samples (int16, 10 fraction bits) and the frame each
    row is centred on. Frames pass the gate while it is open; the gate's state is followed through its events."""
    rows, pushes = [], []
    events = {}

    def on_vad(push, present):
        events[push] = present

    def on_input(push, row):
        rows.append(row[:ROW])
        pushes.append(push)

    library.run(capture_image(), pcm, use_vad=True, on_vad=on_vad, on_input=on_input)
    # Frame k is complete on push k + 2. It passes when the gate was open before it; the frame that opens the gate
    # and the first frame after a reset are dropped, the frame that closes it passes.
    state = events.get(-1, 1)
    passed = []
    centre_of_push = {}
    for p in range(len(pcm) // PUSH):
        k = p - 2
        if k >= 0 and state and k > 0:
            passed.append(k)
            # The row handed over on that push is centred R = CONTEXT passed frames before the newest.
            if len(passed) > CONTEXT:
                centre_of_push[p] = passed[-CONTEXT - 1]
        state = events.get(p, state)
    centres = np.array([centre_of_push.get(p, -1) for p in pushes], np.int64)
    return (np.array(rows, np.int16).reshape(-1, ROW) if rows else np.zeros((0, ROW), np.int16)), centres
