"""Training and test speech from espeak-ng: words rendered in voices of varied speed and pitch, resampled to 16 kHz
by sox, padded and mixed with white or pink noise at a chosen signal-to-noise ratio; their phones in the recognizer's
notation."""
import subprocess

import numpy as np

RATE = 16000


def render(voice, text, speed, pitch):
    """The 16-bit samples of the text at 16 kHz."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "--stdout", text],
                         check=True, capture_output=True).stdout
    # Repeatable and without dither, so that the same packages give the same samples.
    raw = subprocess.run(["sox", "-R", "-D", "-t", "wav", "-", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r",
                          str(RATE), "-"], input=wav, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def phone_name(phone):
    # The recognizer writes espeak-ng's "V" and "O" as "^" and ">".
    return phone.replace("V", "^").replace("O", ">")


def phones(voice, text):
    """The phones espeak-ng speaks for the text in the voice's dialect, stress marks dropped."""
    out = subprocess.run(["espeak-ng", "-v", voice, "-q", "-x", "--sep= ", text], check=True,
                         capture_output=True, text=True).stdout
    result = []
    for p in out.split():
        p = p.replace("'", "").replace(",", "").replace(";", "")
        if p:
            result.append(phone_name(p))
    return result


def noise(rng, n, pink):
    white = rng.standard_normal(n)
    if not pink:
        return white
    spectrum = np.fft.rfft(white)
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    shaped = np.fft.irfft(spectrum / np.sqrt(f), n)
    return shaped / np.std(shaped)


def span(speech, lead):
    """The first and last sample of the speech proper (above 1% of its peak: 40 dB down, where a weak onset such as a
    plosive's burst still counts), counted from the start of an utterance padded with lead samples."""
    loud = np.flatnonzero(np.abs(speech) > 0.01 * np.max(np.abs(speech))) if speech.size else np.zeros(0, np.int64)
    if loud.size == 0:
        return lead, lead + len(speech)
    return lead + int(loud[0]), lead + int(loud[-1])


def utterance(rng, speech, snr_db, pink, lead, tail):
    """The speech between lead and tail samples of quiet, with noise snr_db below its power, as int16."""
    padded = np.concatenate([np.zeros(lead), speech, np.zeros(tail)])
    active = speech[np.abs(speech) > 0.05 * np.max(np.abs(speech))] if speech.size else speech
    power = np.mean(active ** 2) if active.size else 1.0
    mixed = padded + noise(rng, len(padded), pink) * np.sqrt(power / 10 ** (snr_db / 10))
    return np.clip(np.round(mixed), -32768, 32767).astype(np.int16)
