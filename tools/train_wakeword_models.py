#!/usr/bin/env python3
"""Trains the wake-word models of the keyword "Zarni" and writes them where the tests and the module find them.

Everything is reproducible: espeak-ng renders (voices, speeds and pitches drawn from fixed seeds), seeded noise,
network input rows taken from the library itself (wakeword_data.capture_rows), numpy training from fixed seeds
(BLAS held to one thread: the same bytes on every run). Thresholds are chosen on renders by training voices
(wakeword_data.VALIDATION_VOICES). Voices of wakeword_data.HELD_OUT_VOICES are never rendered for training; an image
is written only when, decoded by the library with its energy gate on, held-out renders of the keyword at -16 dBFS in
white and pink noise at 20 dB SNR are detected (at least 9 of 10 in each noise, the span on the word) and 5 minutes
of held-out voices saying other words and sentences give at most one detection in each noise. The quality tests
(tests/VoiceQuality/WakeWordQualityTest.cpp) check the same on the committed files.

Writes:
  tests/models/D.en-US.zarni.bin    multi-target: 220-48-3 (noise, other speech, the keyword)
  tests/models/HS.en-US.zarni.bin   HMM/SVM: 220-48-4 (noise, other speech, the keyword's two halves)

Usage: train_wakeword_models.py [--library build/release/Source/libkve.so] [--cache DIR] [--out tests/models]
                                [--only multi-target|hmm-svm]
"""
import argparse
import os
import sys

# One BLAS thread: sums in one order, the same bytes on every run.
os.environ['OPENBLAS_NUM_THREADS'] = '1'
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_wakeword_image as img  # noqa: E402
import wakeword_data as wd  # noqa: E402
import wakeword_hmm_svm  # noqa: E402
import wakeword_nets as nets  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPEEDS = (120, 135, 150, 165, 180)
PITCHES = (30, 40, 50, 60, 70)
# Levels the front end hears: its power spectrum keeps whole units of |X|^2 / 2^25, so that frames of white noise
# below about -40 dBFS, and of pink noise (most of whose power pre-emphasis takes away) below about -30 dBFS, come
# out silent: every band at the floor. Speech at -16 dBFS puts noise 20 dB down within what it hears.
SPEECH_LEVELS = (0.05, 0.08, 0.12, 0.18)
TEST_LEVEL = 0.15  # -16 dBFS over the voiced part
HIDDEN = 48
# Every feature of a frame whose power spectrum is all zero: ln(2^-24), with 10 fraction bits, floored.
SILENT_FRAME_VALUE = -17035 / (1 << nets.INPUT_BITS)
MULTI_TARGET_STREAMS = 1000
MULTI_TARGET_EPOCHS = 20

# ---------------------------------------------------------------------------------------------------------------------
# Streams


def training_stream(render, rng, voices):
    """Lead noise, then one to six clips of the keyword (sometimes followed by a command) and of other speech with
    pauses. Each stream starts a fresh decoder: the front end's running means have heard noise alone for a second
    or three when the first word comes, as after a quiet spell in use."""
    s = wd.Stream()
    s.silence(rng.uniform(1.0, 3.0))
    for _ in range(rng.integers(1, 7)):
        voice = voices[rng.integers(len(voices))]
        speed, pitch = SPEEDS[rng.integers(len(SPEEDS))], PITCHES[rng.integers(len(PITCHES))]
        if rng.random() < 0.4:
            x = render(voice, wd.KEYWORD, speed, pitch)
            s.add(x / wd.active_rms(x), keyword=True)
            follow = wd.FOLLOW_UPS[rng.integers(len(wd.FOLLOW_UPS))]
            if follow:
                s.silence(rng.uniform(0.05, 0.3))
                y = render(voice, follow, speed, pitch)
                s.add(y / wd.active_rms(y))
        else:
            texts = wd.NEAR_KEYWORD if rng.random() < 0.3 else wd.OTHER_TEXTS
            text = texts[rng.integers(len(texts))]
            x = render(voice, text, speed, pitch)
            s.add(x / wd.active_rms(x))
        s.silence(rng.uniform(0.3, 1.5))
    return s


def stream_rows(library, stream, rng, noise_kind, snr_db, level, classes):
    """The stream's network rows (as reals) and the label of each row's centre frame; rows without a centre (the
    decoder's closing flush) are left out."""
    pcm = wd.to_pcm(stream.audio(rng, noise_kind, snr_db) * level)
    rows, centres = wd.capture_rows(library, pcm)
    labels = wd.frame_labels(stream, len(pcm) // wd.PUSH, classes)
    keep = centres >= 0
    rows, labels = rows[keep], labels[centres[keep]]
    keep = labels >= 0
    return rows[keep].astype(np.float64) / (1 << nets.INPUT_BITS), labels[keep]


def training_set(library, render, classes, streams, seed):
    rng = np.random.default_rng(seed)
    xs, ys = [], []
    for i in range(streams):
        s = training_stream(render, rng, wd.TRAIN_VOICES)
        kind = 'white' if i % 2 == 0 else 'pink'
        # Mostly the SNRs of use: with little noise, quiet bands fall to the front end's floor between and
        # inside words, and a small network serves one regime better than two.
        snr = rng.uniform(10.0, 30.0) if rng.random() < 0.85 else rng.uniform(5.0, 40.0)
        level = SPEECH_LEVELS[rng.integers(len(SPEECH_LEVELS))]
        x, y = stream_rows(library, s, rng, kind, snr, level, classes)
        xs.append(x)
        ys.append(y)
    return np.concatenate(xs), np.concatenate(ys)


def band_statistics(x):
    """Per-band mean and deviation of the rows (every stacked frame of a band counts), for the front end's
    standardisation."""
    bands = x.reshape(len(x), -1, img.FEATURES)
    return bands.mean(axis=(0, 1)), bands.std(axis=(0, 1))


def standardise(x, means, deviations):
    """The rows as a front end with these statistics gives them: a silent frame (every band at the floor, which the
    front end passes on without normalising) stays as it is."""
    bands = x.reshape(len(x), -1, img.FEATURES)
    silent = np.all(bands == SILENT_FRAME_VALUE, axis=2, keepdims=True)
    return np.where(silent, bands, (bands - means) / deviations).reshape(len(x), -1)


def keyword_checks(render, seed, voices):
    """Ten renders of the keyword, one per voice, each alone in a stream of noise (the check streams of one noise)."""
    rng = np.random.default_rng(seed)
    streams = []
    for i, voice in enumerate(voices):
        s = wd.Stream()
        s.silence(2.0 + 0.1 * i)
        x = render(voice, wd.KEYWORD)
        s.add(x / wd.active_rms(x), keyword=True)
        s.silence(1.5)
        streams.append(s)
    return streams, rng


def other_speech_check(render, voices, seconds=300.0):
    """Five minutes of the voices saying everyday words and sentences with pauses, at the quality tests' speed and
    pitch."""
    s = wd.Stream()
    s.silence(1.0)
    i = 0
    while s.length < seconds * wd.RATE:
        voice = voices[i % len(voices)]
        text = wd.OTHER_TEXTS[(i * 7) % len(wd.OTHER_TEXTS)]
        x = render(voice, text)
        s.add(x / wd.active_rms(x))
        s.silence(0.4 + 0.1 * (i % 5))
        i += 1
    return s


def decode(library, image, stream, rng, noise_kind, snr_db, **options):
    detections = []
    pcm = wd.to_pcm(stream.audio(rng, noise_kind, snr_db) * TEST_LEVEL)
    library.run(image, pcm, use_vad=True, on_detection=detections.append, **options)
    return [d for d in detections if d['flag'] == 1]


def on_word(detection, span, slack=wd.RATE // 2):
    """The detection's span overlaps the word's voiced span, within half a second."""
    return detection['begin'] <= span[1] + slack and detection['end'] >= span[0] - slack


def held_out_figures(library, image, render, voices=wd.HELD_OUT_VOICES):
    """Keywords detected on the word out of 10 in each noise, and detections over 5 minutes of other speech in each,
    for the voices (the held-out ones unless others are given)."""
    figures = {}
    other = other_speech_check(render, voices)
    for kind, seed in (('white', 71), ('pink', 72)):
        streams, rng = keyword_checks(render, seed, voices)
        figures[kind] = sum(any(on_word(d, s.keyword_spans[0]) for d in decode(library, image, s, rng, kind, 20.0))
                            for s in streams)
        figures[kind + ' false'] = len(decode(library, image, other, np.random.default_rng(seed + 2), kind, 20.0))
    return figures


def meets_targets(figures):
    return all(figures[k] >= 9 and figures[k + ' false'] <= 1 for k in ('white', 'pink'))


def check_image(library, image, render, name):
    """True when the image meets the held-out targets; prints its figures."""
    f = held_out_figures(library, image, render)
    print('%s: detected white %d/10, pink %d/10; %d and %d detections in 5 minutes of other speech' %
          (name, f['white'], f['pink'], f['white false'], f['pink false']), flush=True)
    return meets_targets(f)


# ---------------------------------------------------------------------------------------------------------------------
# The multi-target model


def multi_target_image(mlp, stats, threshold, average_length):
    low, high = max(0.05, threshold - 0.25), min(0.98, threshold + 0.25)
    return img.encode({
        'order': ['VTLM', 'VDNN', 'FEAT', 'SCRR', 'MTSP'],
        'VTLM': {'text': 'kve-zarni-mt-1.0'},
        'VDNN': nets.network_chunk(mlp, np.zeros(3)),
        'FEAT': wd.front_end_record(*stats),
        'SCRR': img.scorer(orchestra_value=0, scale=1.0, window_rows=4, frame_skip=0),
        'MTSP': {'version': 0, 'targets': [{
            'keyword': 'ZARNI', 'output_index': 2, 'average_length': average_length, 'hold': 10, 'minimum_gap': 100,
            'default': float(np.float32(threshold)), 'low': float(np.float32(low)),
            'high': float(np.float32(high))}]},
    })


def train_multi_target(library, render):
    x, y = training_set(library, render, 1, MULTI_TARGET_STREAMS, seed=1001)
    print('multi-target: %d rows, classes %s' % (len(x), np.bincount(y, minlength=3).tolist()), flush=True)
    stats = band_statistics(x)
    x = standardise(x, *stats)
    mlp = nets.Mlp(wd.ROW, HIDDEN, 3, seed=1002)
    # Other speech weighs most: it is what the keyword is confused with. Then the frames of noise and other speech
    # still taken for the keyword weigh three times as much in a shorter second pass.
    weights = class_weights(y, 3, (0.5, 8.0, 1.0))
    mlp.train(x, y, 3, MULTI_TARGET_EPOCHS, seed=1003, class_weights=weights)
    hard = np.nonzero((y < 2) & (mlp.logits(x).argmax(axis=1) == 2))[0]
    mlp.train(np.concatenate([x] + [x[hard]] * 2), np.concatenate([y] + [y[hard]] * 2), 3,
              MULTI_TARGET_EPOCHS // 3, seed=1004, class_weights=weights)
    predicted = mlp.logits(x).argmax(axis=1)
    print('multi-target: training frame accuracy %.3f, keyword recall %.3f, keyword precision %.3f' %
          ((predicted == y).mean(), (predicted[y == 2] == 2).mean(), (y[predicted == 2] == 2).mean()), flush=True)
    return mlp, stats


def class_weights(y, classes, emphasis):
    """Weights that balance the classes' frame counts, times an emphasis per class."""
    counts = np.maximum(np.bincount(y, minlength=classes), 1).astype(np.float64)
    return counts.sum() / counts / classes * np.asarray(emphasis)


def choose_multi_target(library, render, mlp, stats):
    """The image at the threshold at which voices of the training (at the tests' speed and pitch, in new noise) meet
    the targets with the fewest keywords missed, then the fewest false detections, then the lowest threshold; None
    when no threshold meets them."""
    best = None
    for threshold in np.round(np.arange(0.3, 0.91, 0.05), 2):
        image = multi_target_image(mlp, stats, threshold, 20)
        f = held_out_figures(library, image, render, wd.VALIDATION_VOICES)
        print('multi-target at %.2f, training voices: detected white %d/10, pink %d/10; %d and %d detections in 5 '
              'minutes of other speech' % (threshold, f['white'], f['pink'], f['white false'], f['pink false']),
              flush=True)
        cost = (20 - f['white'] - f['pink'], f['white false'] + f['pink false'])
        if meets_targets(f) and (best is None or cost < best[0]):
            best = (cost, image)
    return None if best is None else best[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--library', default=os.path.join(ROOT, 'build/release/Source/libkve.so'))
    parser.add_argument('--cache', default=os.path.join(ROOT, 'build/wakeword-renders'))
    parser.add_argument('--out', default=os.path.join(ROOT, 'tests/models'))
    parser.add_argument('--only', choices=('multi-target', 'hmm-svm'))
    args = parser.parse_args()
    library = wd.Library(args.library)
    render = wd.Renderer(args.cache)
    os.makedirs(args.out, exist_ok=True)

    failed = []
    if args.only in (None, 'multi-target'):
        mlp, stats = train_multi_target(library, render)
        image = choose_multi_target(library, render, mlp, stats)
        if image is not None and check_image(library, image, render, 'multi-target'):
            img.write(os.path.join(args.out, 'D.en-US.zarni.bin'), image)
        else:
            failed.append('multi-target')
    if args.only in (None, 'hmm-svm'):
        image = wakeword_hmm_svm.train(library, render)
        if image is not None:
            img.write(os.path.join(args.out, 'HS.en-US.zarni.bin'), image)
        else:
            failed.append('hmm-svm')
    if failed:
        sys.exit('%s: the held-out targets were not met; not written' % ', '.join(failed))


if __name__ == '__main__':
    main()
