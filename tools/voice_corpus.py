"""Speech the voice models learn from and are checked on: renderings of two synthesizers in many voices, and the
rooms, microphones, levels and noises a user's audio passes through.

Synthesizers: espeak-ng (its English voices with their variants, speed and pitch) and flite (its voices, duration
and pitch). A voice is written "espeak:<voice>+<variant>" or "flite:<voice>". Some voices of each are held out of
every training run and kept for the project's own checks; a held-out espeak-ng base voice is held out with all its
variants, and a held-out variant with every base voice.

Augmentation (`augment`), every step seeded by the caller's generator:
  speed and pitch perturbation by resampling; reverberation from a room impulse response made here (an image-method
  shoebox room with a diffuse tail at its Sabine decay); a small microphone's band limits and tilt; a peak level
  from -45 to -6 dBFS; white, pink or babble noise (other voices' speech) at 0 to 30 dB below the speech, or digital
  silence around the speech.

Everything is 16 kHz; renderings are float64 in int16 units. Both the phrase spotter's model
(tools/gen_recognizer_model.py) and the wake-word models read their speech from here.
"""
import os
import subprocess
import tempfile

import numpy as np
import scipy.signal

RATE = 16000

ESPEAK_BASES = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-rp", "en-gb-x-gbcwmd", "en-029",
                "en-us-nyc"]
# Variants that give a plausible adult or child voice; the novelty ones (robots, whisper, croak) are left out.
ESPEAK_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "f1", "f2", "f3", "f4", "f5", "klatt",
                   "klatt2", "klatt3", "klatt4", "klatt5", "klatt6", "adam", "Alex", "Alicia", "Andrea", "Andy",
                   "Annie", "antonio", "aunty", "belinda", "benjamin", "boris", "caleb", "david", "Denis", "ed",
                   "edward", "Gene", "Gene2", "gustave", "Henrique", "Hugo", "iven", "iven2", "Jacky", "john",
                   "Lee", "linda", "Marco", "max", "Michael", "Mike", "Nguyen", "pablo", "paul", "quincy", "rob",
                   "robert", "steph", "steph2", "grandpa", "grandma", "norbert", "sandro", "shelby", "travis",
                   "victor", "zac", "anika"]
ESPEAK_HELD_OUT_BASE = "en-gb-x-gbcwmd"
ESPEAK_HELD_OUT_VARIANTS = ("m3", "f2", "klatt2", "Annie", "david", "steph")
FLITE_VOICES = ["kal", "kal16", "slt", "awb", "rms"]
FLITE_HELD_OUT = ("awb", "rms")


def espeak_voice(base, variant):
    return "espeak:" + base + ("+" + variant if variant else "")


def training_voices():
    """Every voice a training run may render."""
    voices = [espeak_voice(b, v) for b in ESPEAK_BASES for v in ESPEAK_VARIANTS
              if b != ESPEAK_HELD_OUT_BASE and v not in ESPEAK_HELD_OUT_VARIANTS]
    return voices + ["flite:" + v for v in FLITE_VOICES if v not in FLITE_HELD_OUT]


def held_out_voices():
    """Voices no training run renders: the project's own checks speak with these."""
    voices = [espeak_voice(ESPEAK_HELD_OUT_BASE, v) for v in ("", "m1", "f3", "klatt")]
    # British English with a variant is asked for as "en": espeak-ng 1.51 ignores the variant of "en-gb+<variant>".
    voices += [espeak_voice(b, v) for b, v in (("en-us", "m3"), ("en", "f2"), ("en-029", "klatt2"),
                                               ("en-us-nyc", "Annie"), ("en-gb-scotland", "david"),
                                               ("en-gb-x-rp", "steph"))]
    return voices + ["flite:" + v for v in FLITE_HELD_OUT]


def is_held_out(voice):
    if voice.startswith("flite:"):
        return voice[6:] in FLITE_HELD_OUT
    name = voice.split(":", 1)[1]
    base, _, variant = name.partition("+")
    return base == ESPEAK_HELD_OUT_BASE or variant in ESPEAK_HELD_OUT_VARIANTS


def dialect(voice):
    """The espeak-ng dialect whose phonemiser says what the voice says: the voice's own base for espeak-ng, American
    English for flite's voices."""
    if voice.startswith("espeak:"):
        return voice[7:].split("+")[0]
    return "en-us"


def _resample_wav(wav_bytes):
    # Repeatable and without dither, so that the same packages give the same samples.
    raw = subprocess.run(["sox", "-R", "-D", "-t", "wav", "-", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                          "-r", str(RATE), "-"], input=wav_bytes, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def render(voice, text, rate=1.0, pitch=0.5):
    """The samples of the text said by the voice at 16 kHz. rate: 1.0 is the synthesizer's usual speed (espeak-ng's
    175 words a minute), pitch: 0 to 1 over the voice's usual range."""
    kind, name = voice.split(":", 1)
    if kind == "espeak":
        wav = subprocess.run(["espeak-ng", "-v", name, "-s", str(int(round(175 * rate))), "-p",
                              str(int(round(100 * pitch))), "--stdout", text],
                             check=True, capture_output=True).stdout
        return _resample_wav(wav)
    if kind == "flite":
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "f.wav")
            # Duration stretch is the inverse of the rate; the pitch moves the voice's mean by up to +-25 %.
            mean = {"kal": 105.0, "kal16": 105.0, "awb": 110.0, "rms": 100.0, "slt": 175.0}.get(name, 120.0)
            subprocess.run(["flite", "-voice", name, "--setf", "duration_stretch=%.3f" % (1.0 / rate), "--setf",
                            "int_f0_target_mean=%.1f" % (mean * (0.75 + 0.5 * pitch)), "-t", text, "-o", path],
                           check=True, capture_output=True)
            with open(path, "rb") as f:
                return _resample_wav(f.read())
    raise ValueError("unknown synthesizer in voice %r" % voice)


def phone_name(phone):
    # The recognizer writes espeak-ng's "V" and "O" as "^" and ">".
    return phone.replace("V", "^").replace("O", ">")


def phonemes(dialect_name, text):
    """Each word's phones as espeak-ng's phonemiser gives them for the dialect, stress marks dropped: a list of
    lists, one per word group the phonemiser writes."""
    out = subprocess.run(["espeak-ng", "-v", dialect_name, "-q", "-x", "--sep= ", text], check=True,
                         capture_output=True, text=True).stdout
    words = []
    for line in out.splitlines():
        for group in line.split("  "):
            phones = []
            for p in group.split():
                p = p.replace("'", "").replace(",", "").replace(";", "")
                if p:
                    phones.append(phone_name(p))
            if phones:
                words.append(phones)
    return words


# ---- augmentation ----

def perturb(rng, x, low=0.9, high=1.1):
    """Speed and pitch moved together by a factor from low to high, by resampling."""
    factor = float(rng.uniform(low, high))
    up = 200
    down = int(round(up * factor))
    return x if down == up else scipy.signal.resample_poly(x, up, down)


def room_response(rng, length_s=0.6):
    """A room impulse response at 16 kHz: the images of a shoebox room up to the seventh order (a delay and a loss
    per wall bounce each), then a diffuse tail of decaying noise at the room's Sabine reverberation time, so that
    small rooms sound dry and large bare ones ring."""
    size = np.array([rng.uniform(3.0, 9.0), rng.uniform(2.5, 7.0), rng.uniform(2.3, 3.6)])
    beta = float(rng.uniform(0.45, 0.93))  # wall reflection coefficient
    src = np.array([rng.uniform(0.3, s - 0.3) for s in size])
    mic = np.array([rng.uniform(0.3, s - 0.3) for s in size])
    c = 343.0
    n = int(length_s * RATE)
    h = np.zeros(n)
    order = 7
    idx = np.arange(-order, order + 1)
    gx, gy, gz = np.meshgrid(idx, idx, idx, indexing="ij")
    positions = []
    bounces = []
    for axis, g in enumerate((gx, gy, gz)):
        # Image k along an axis: even k mirrors the room k/2 times whole, odd k once more about the near wall.
        even = (g % 2 == 0)
        pos = np.where(even, g * size[axis] + src[axis], (g + 1) * size[axis] - src[axis])
        positions.append(pos - mic[axis])
        bounces.append(np.abs(g))
    dist = np.sqrt(positions[0] ** 2 + positions[1] ** 2 + positions[2] ** 2)
    total = bounces[0] + bounces[1] + bounces[2]
    keep = total <= order
    dist, total = dist[keep], total[keep]
    delay = dist / c * RATE
    gain = beta ** total / np.maximum(dist, 0.1)
    at = np.round(delay).astype(np.int64)
    ok = at < n
    np.add.at(h, at[ok], gain[ok])
    volume = float(np.prod(size))
    surface = 2.0 * (size[0] * size[1] + size[0] * size[2] + size[1] * size[2])
    absorption = 1.0 - beta ** 2
    rt60 = float(np.clip(0.161 * volume / (surface * absorption), 0.08, 1.5))
    start = int(np.round(np.sort(delay)[min(len(delay) - 1, 50)]))
    if start < n:
        t = np.arange(n - start) / RATE
        tail = rng.standard_normal(n - start) * np.exp(-6.9 * t / rt60)
        # The tail picks up where the images leave off, at their energy over the last few milliseconds.
        ref = h[max(0, start - 80):start + 1]
        level = np.sqrt(np.mean(ref ** 2)) if ref.size else 0.0
        h[start:] += tail * level * 0.5
    # A little smoothing: walls and air take the highest frequencies.
    h = scipy.signal.lfilter([0.6, 0.4], [1.0], h)
    direct = np.argmax(np.abs(h))
    return h[direct:] / np.abs(h[direct])


def reverberate(rng, x):
    h = room_response(rng)
    y = scipy.signal.fftconvolve(x, h)[:len(x)]
    return y


def microphone(rng, x):
    """A small microphone and its amplifier: a high-pass from 60 to 300 Hz, a low-pass from 3.4 to 7.8 kHz, and a
    first-order tilt of up to 6 dB either way across the band."""
    hp = float(rng.uniform(60.0, 300.0))
    lp = float(rng.uniform(3400.0, 7800.0))
    sos = scipy.signal.butter(2, hp, "highpass", fs=RATE, output="sos")
    y = scipy.signal.sosfilt(sos, x)
    sos = scipy.signal.butter(int(rng.integers(2, 6)), lp, "lowpass", fs=RATE, output="sos")
    y = scipy.signal.sosfilt(sos, y)
    tilt = float(rng.uniform(-6.0, 6.0))
    # A shelf around 1 kHz: y + a x high-passed, a chosen for the tilt's gain at the top of the band.
    g = 10 ** (tilt / 20.0) - 1.0
    sos = scipy.signal.butter(1, 1000.0, "highpass", fs=RATE, output="sos")
    return y + g * scipy.signal.sosfilt(sos, y)


def white(rng, n):
    return rng.standard_normal(n)


def pink(rng, n):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    shaped = np.fft.irfft(spectrum / np.sqrt(f), n)
    return shaped / (np.std(shaped) + 1e-12)


def babble(rng, n, pool, talkers=None):
    """Several other voices' speech at once, each from a random place in the pool (a list of renderings)."""
    talkers = talkers or int(rng.integers(3, 8))
    out = np.zeros(n)
    for _ in range(talkers):
        parts, have = [], 0
        while have < n:
            s = pool[int(rng.integers(len(pool)))]
            s = s / (active_rms(s) + 1e-9)
            parts.append(s)
            have += len(s)
        stream = np.concatenate(parts)
        at = int(rng.integers(0, max(1, len(stream) - n)))
        out += stream[at:at + n]
    return out / (np.std(out) + 1e-12)


def active_rms(x):
    """The power of the speech proper: the samples above 5% of the peak."""
    if x.size == 0:
        return 0.0
    peak = np.max(np.abs(x))
    active = x[np.abs(x) > 0.05 * peak]
    return float(np.sqrt(np.mean(active ** 2))) if active.size else 0.0


def noise(rng, kind, n, pool=None):
    if kind == "white":
        return white(rng, n)
    if kind == "pink":
        return pink(rng, n)
    if kind == "babble":
        return babble(rng, n, pool)
    raise ValueError(kind)


def mix(rng, x, kind, snr_db, pool=None, reference=None):
    """x with noise of the kind snr_db below the power of the speech (of reference if given, else of x)."""
    power = active_rms(x if reference is None else reference)
    return x + noise(rng, kind, len(x), pool) * power / 10 ** (snr_db / 20.0)


def set_peak(x, dbfs):
    peak = np.max(np.abs(x)) if x.size else 0.0
    if peak <= 0:
        return x
    return x * (32767.0 * 10 ** (dbfs / 20.0) / peak)


def to_int16(x):
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def speech_span(x):
    """The first and last sample of the speech proper (above 1% of its peak: 40 dB down, where a plosive's burst
    still counts)."""
    if x.size == 0:
        return 0, 0
    loud = np.flatnonzero(np.abs(x) > 0.01 * np.max(np.abs(x)))
    if loud.size == 0:
        return 0, len(x)
    return int(loud[0]), int(loud[-1])


def augment(rng, clean, pool, condition=None):
    """One user's-eye copy of a clean rendering (same length, same place in time): a room (70%), a microphone (80%),
    noise or digital silence, then a peak level from -45 to -6 dBFS. condition names the noise ("white", "pink",
    "babble", "silence"); by default one is drawn. Returns float samples in int16 units."""
    y = clean.copy()
    if rng.random() < 0.7:
        y = reverberate(rng, y)
    if rng.random() < 0.8:
        y = microphone(rng, y)
    kind = condition or ["white", "pink", "babble", "babble", "silence"][int(rng.integers(5))]
    if kind != "silence":
        snr = float(rng.uniform(0.0, 30.0))
        y = mix(rng, y, kind, snr, pool, reference=y)
    y = set_peak(y, float(rng.uniform(-45.0, -6.0)))
    return y
