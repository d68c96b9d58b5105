"""The stored gender model ("speaker/sfa1"): two quadratic Gaussian classes, male first and female second, over the
13 static cepstra of the speech frames of the training voices (no product values), projected on the 4 leading
principal components of the voices' mean cepstra. The frames' own leading components are those in which phones
differ and decide barely better than chance; those of the voices' means are those in which voices differ. Each class
holds its mean, its covariance, its precision (the covariance's inverse) and the constant log(1/2) - 0.5 log
det(covariance) - 2 log(2 pi), so that a frame adds constant - 0.5 d' precision d to its class's score: both classes
weigh the same, since a weight taken from the classes' frame counts would tilt every frame of an utterance the same
way. Frames of the phones the decision passes over (pauses, plosives, fricatives, nasals and the other phones below)
are left out here as they are there. Fitted in closed form: no random draws, so the generator's other files come out
as they did without it."""
import os
import struct

import numpy as np

from search_writer import object_record

RAW = 13
PROJECTED = 4
# The phones whose frames say little about the voice's pitch and formants; the library skips the same list.
IGNORED = {".pau", "b", "d", "g", "p", "t", "k", "p_h", "t_h", "b_c", "d_c", "g_c", "p_c", "t_c", "k_c", "z", "D",
           "v", "t_(", "s", "T", "f", "h", "9_0", "w_0", "l_0", "j_0", "m", "n", "ng", "n_(", "m=", "n=", "9=", "l=",
           "h_v", "?", "S", "tS", "dZ", "Z", "k_h"}
CLASSES = ("m", "f")


def voice_class(voice):
    """0 for a male variant ("+m..."), 1 for a female one ("+f..."), None for any other voice. espeak-ng speaks plain
    "en-gb" in its default male voice whatever variant is asked for, so its female variants are no female voices."""
    dialect, _, variant = voice.partition("+")
    if variant[:1] not in CLASSES or (dialect == "en-gb" and variant[:1] == "f"):
        return None
    return CLASSES.index(variant[0])


def speech_frames(train, alignments, phones):
    """Per voice, its class and the static cepstra of every frame aligned to a phone the decision keeps."""
    kept = np.array([p not in IGNORED for p in phones])
    voices = {}
    for (voice, _, features, _), labels in zip(train, alignments):
        if voice_class(voice) is not None:
            voices.setdefault(voice, []).append(features[kept[labels], :RAW].astype(np.float64))
    return [(voice_class(v), np.concatenate(parts)) for v, parts in voices.items()]


def principal_axes(voices):
    """The mean of all frames and the leading principal directions of the voices' means as rows, each signed so that
    its largest entry is positive (an eigenvector's sign is otherwise arbitrary)."""
    mean = np.concatenate([frames for _, frames in voices]).mean(axis=0)
    means = np.array([frames.mean(axis=0) for _, frames in voices])
    centred = means - means.mean(axis=0)
    values, vectors = np.linalg.eigh(centred.T @ centred / len(means))
    axes = vectors[:, np.argsort(values)[::-1][:PROJECTED]].T
    for row in axes:
        if row[np.argmax(np.abs(row))] < 0:
            row *= -1.0
    return mean, axes


def gaussian(projected):
    mean = projected.mean(axis=0)
    centred = projected - mean
    covariance = centred.T @ centred / len(projected)
    precision = np.linalg.inv(covariance)
    constant = np.log(0.5) - 0.5 * np.linalg.slogdet(covariance)[1] - 0.5 * PROJECTED * np.log(2.0 * np.pi)
    return mean, covariance, precision, constant


def fit(train, alignments, phones):
    """The frames' mean, the projection's rows, each class's Gaussian and frame count."""
    voices = speech_frames(train, alignments, phones)
    mean, axes = principal_axes(voices)
    per_class = [np.concatenate([frames for c, frames in voices if c == k]) for k in range(len(CLASSES))]
    models = [gaussian((frames - mean) @ axes.T) for frames in per_class]
    return mean, axes, models, [len(frames) for frames in per_class]


def decide(mean, axes, models, features, labels, phones):
    """0 or 1, the class whose summed frame scores are the greater (the first on a tie of none greater)."""
    kept = np.array([p not in IGNORED for p in phones])
    y = (features[kept[labels], :RAW].astype(np.float64) - mean) @ axes.T
    scores = []
    for m, _, precision, constant in models:
        d = y - m
        scores.append(np.sum(constant - 0.5 * np.einsum("ij,jk,ik->i", d, precision, d)))
    return 0 if scores[0] > scores[1] else 1


def f32(values):
    values = np.asarray(values, dtype=np.float64).ravel()
    return struct.pack(">%df" % len(values), *values)


def matrix(values):
    """"speaker/sfaMatrix1": dimensions, value count, values row by row, rows, columns (the row view is not stored)."""
    values = np.atleast_2d(values)
    rows, cols = values.shape
    return struct.pack(">III", rows, cols, rows * cols) + f32(values) + struct.pack(">ii", rows, cols)


def class_model(model, frames):
    """"speaker/sfaTrain1" with one Gaussian: its mean as a column, covariance, precision, frame count, constant."""
    mean, covariance, precision, constant = model
    return (struct.pack(">I", 1) + matrix(mean.reshape(-1, 1)) + matrix(covariance) + matrix(precision) +
            struct.pack(">I", frames) + struct.pack(">f", constant))


def record(mean, axes, models, counts):
    """"speaker/sfa1": sizes, projection, mean, no product pairs, a zeroed work vector, the class models."""
    payload = struct.pack(">HHHII", RAW, RAW, PROJECTED, PROJECTED * RAW, 0)
    payload += f32(axes) + f32(mean) + f32(np.zeros(RAW)) + struct.pack(">H", len(models))
    for model, n in zip(models, counts):
        payload += class_model(model, n)
    return object_record("speaker/sfa1", payload)


def write(kve, outdir, train, alignments, phones):
    """Fits the model to the training voices, writes outdir/gender.obj and reads it back through the library."""
    mean, axes, models, counts = fit(train, alignments, phones)
    path = os.path.join(outdir, "gender.obj")
    with open(path, "wb") as f:
        f.write(record(mean, axes, models, counts))
    kve.read_first(path)
    right = total = 0
    for (voice, _, features, _), labels in zip(train, alignments):
        c = voice_class(voice)
        if c is not None:
            total += 1
            right += decide(mean, axes, models, features, labels, phones) == c
    print("gender model: %d male and %d female frames, %d of %d training utterances decided right" % (
        counts[0], counts[1], right, total), flush=True)
