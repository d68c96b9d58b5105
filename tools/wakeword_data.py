"""Speech, noise and network input rows for the wake-word models trained here.

Speech is rendered by espeak-ng (voice, speed and pitch varied) and resampled to 16 kHz by sox; noise is seeded
white or pink noise. Streams of clips (noise, other speech, the keyword) are pushed through the library itself
(libkve.so by ctypes): a capture image of the network kind an accelerator evaluates hands every stacked input row to
its `setInputCallback`, exactly as the trained network will read it (energy gate on, as in the module). Each row is
placed on the stream's frame grid through the gate's voice-activity events, so it gets the label of its centre
frame. The same library decodes held-out streams with a trained image, for the checks an image must pass before it
is written.
"""
import ctypes
import hashlib
import os
import shutil
import subprocess
import tempfile

import numpy as np
import scipy.signal

import gen_wakeword_image as img

RATE = 16000
PUSH = 160
KEYWORD = 'Zarni'  # espeak-ng reads the capitalised spelling with the voiced "z" the keyword is named for
STACK_OFFSETS = list(range(-20, 21, 4))
ROW = len(STACK_OFFSETS) * img.FEATURES  # 220
# A frame's window ends on the push that completes it; the window of frame k covers samples [160 k, 160 k + 400).
FRAME_CENTRE = 200

BASE_VOICES = ['en-us', 'en-gb', 'en-gb-scotland', 'en-gb-x-gbclan', 'en-gb-x-rp', 'en-gb-x-gbcwmd', 'en-029',
               'en-us-nyc']
VARIANTS = ['', '+m1', '+m2', '+m3', '+m4', '+m5', '+m6', '+m7', '+f1', '+f2', '+f3', '+f4', '+f5', '+klatt',
            '+klatt2']
# Never rendered for training: a whole regional voice and three variants, in every combination.
HELD_OUT_BASE = 'en-gb-x-gbcwmd'
HELD_OUT_VARIANTS = ('+m3', '+f2', '+klatt2')
TRAIN_VOICES = [b + v for b in BASE_VOICES for v in VARIANTS
                if b != HELD_OUT_BASE and v not in HELD_OUT_VARIANTS]
HELD_OUT_VOICES = ['en-gb-x-gbcwmd', 'en-us+m3', 'en-gb+f2', 'en-029+klatt2', 'en-gb-x-rp+f2', 'en-us-nyc+m3',
                   'en-gb-x-gbcwmd+f4', 'en-gb-scotland+f2', 'en-us+klatt2', 'en-gb-x-gbclan+m3']
# Training voices whose renders at the tests' speed and pitch choose the operating points (thresholds).
VALIDATION_VOICES = ['en-us', 'en-gb+m1', 'en-029+f1', 'en-gb-x-rp+m4', 'en-us-nyc+f3', 'en-gb-scotland+m2',
                     'en-gb-x-gbclan+f5', 'en-us+klatt', 'en-gb+m6', 'en-029+m7']

# Words that rhyme with the keyword or share its start: trained on as other speech, so that the network learns the
# whole word, and kept out of the held-out check of everyday speech.
NEAR_KEYWORD = ['Zara', 'Sarnie', 'Barney', 'Zany', 'Army', 'Carny', 'Zeno', 'Johnny', 'Marnie', 'Tony', 'Bonnie',
                'Czar']
# Other speech: everyday words and commands, and sentences.
OTHER_TEXTS = [
    'Zone', 'Zero', 'Honey', 'Money', 'Funny', 'Sunny', 'Party', 'Darling', 'hello', 'window', 'music', 'kitchen', 'seven', 'weather', 'yesterday', 'computer', 'garden', 'banana',
    'turn on the lights', 'what time is it', 'play the next song', 'set a timer for ten minutes',
    'how is the weather tomorrow', 'call my mother', 'open the front door', 'stop the music please',
    'The train leaves from platform nine at noon.', 'She sells sea shells by the sea shore.',
    'Remember to buy milk and bread on the way home.', 'Our neighbours are painting their fence green.',
    'A quick brown fox jumps over the lazy dog.', 'Please send the report before Friday afternoon.',
    'The children are playing in the park near the river.', 'I think it will rain later this evening.',
    'Can you recommend a good restaurant downtown?', 'The museum opens at nine and closes at five.',
    'We watched an old movie and ate popcorn.', 'Nobody knew where the cat had gone.',
]
# Commands after the keyword, so that it is learnt at the start of an utterance as users say it.
FOLLOW_UPS = ['turn on the lights', 'what time is it', 'play some music', 'stop', 'call home', '']


class Renderer:
    """espeak-ng renders at 16 kHz, cached on disk by voice, speed, pitch and text."""

    def __init__(self, cache):
        self.cache = cache
        os.makedirs(cache, exist_ok=True)

    def __call__(self, voice, text, speed=150, pitch=50):
        key = hashlib.sha1(('%s|%d|%d|%s' % (voice, speed, pitch, text)).encode()).hexdigest()
        path = os.path.join(self.cache, key + '.f32')
        if not os.path.exists(path):
            with tempfile.TemporaryDirectory() as d:
                wav = os.path.join(d, 's.wav')
                subprocess.run(['espeak-ng', '-v', voice, '-s', str(speed), '-p', str(pitch), '-w', wav, text],
                               check=True, capture_output=True)
                raw = os.path.join(d, 's.f32')
                subprocess.run(['sox', wav, '-r', str(RATE), '-c', '1', '-e', 'floating-point', '-b', '32', '-t',
                                'raw', raw], check=True, capture_output=True)
                # Renamed into place whole, so that runs sharing the cache never read half a file.
                shutil.move(raw, path + '.%d' % os.getpid())
            os.replace(path + '.%d' % os.getpid(), path)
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


def white_noise(rng, n):
    return rng.standard_normal(n)


def pink_noise(rng, n):
    """Pink noise as the quality tests' rig makes it: white noise through first-order low-passes spread over the
    band (a 3 dB per octave slope from a few hertz up), unit RMS."""
    w = rng.standard_normal(n)
    poles = (0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616)
    gains = (0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980)
    x = sum(scipy.signal.lfilter([g], [1.0, -p], w) for p, g in zip(poles, gains)) + 0.5362 * w
    x[1:] += 0.115926 * w[:-1]
    return x / np.sqrt(np.mean(x ** 2))


def noise(rng, kind, n):
    return white_noise(rng, n) if kind == 'white' else pink_noise(rng, n)


def to_pcm(x):
    return np.clip(np.round(x * 32768.0), -32768, 32767).astype(np.int16)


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

    def audio(self, rng, noise_kind, snr_db):
        """The clips as added (unit RMS over their voiced parts, as the trainer adds them), plus noise `snr_db`
        below that, cut to whole pushes."""
        x = np.concatenate(self.parts) if self.parts else np.zeros(0)
        x = x[:len(x) // PUSH * PUSH]
        return x + noise(rng, noise_kind, len(x)) * 10.0 ** (-snr_db / 20.0)


def frame_labels(stream, frames, classes):
    """Per frame: 0 noise, 1 other speech, then the keyword's classes. With one keyword class, frames centred in the
    middle of the word (whose context of +-20 frames holds all of it) are the keyword and those at its edges, which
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


def front_end_record(means=None, deviations=None):
    """The FEAT record of every model here: 20 log mel energies against their running mean, stacked over +-20
    frames every 4th. Given per-band means and deviations (natural-log units, of the unscaled features), each band
    is standardised: the network then reads values of unit spread."""
    f = img.front_end(np.random.default_rng(5), left=20, right=20, offsets=STACK_OFFSETS)
    means = np.zeros(img.FEATURES) if means is None else np.asarray(means)
    deviations = np.ones(img.FEATURES) if deviations is None else np.asarray(deviations)
    f['norm_offsets'] = [int(v) for v in np.round(means * (1 << 25))]
    f['norm_scales'] = [int(v) for v in np.round((1 << 25) / deviations)]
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
            # The row handed over on that push is centred R = 20 passed frames before the newest.
            if len(passed) > 20:
                centre_of_push[p] = passed[-21]
        state = events.get(p, state)
    centres = np.array([centre_of_push.get(p, -1) for p in pushes], np.int64)
    return (np.array(rows, np.int16).reshape(-1, ROW) if rows else np.zeros((0, ROW), np.int16)), centres
