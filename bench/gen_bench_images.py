#!/usr/bin/env python3
"""Writes the largest wake-word model images the engine takes, for the decoder benchmark.

The network is the largest the engine evaluates: nine layers of 620 inputs (eight sigmoid layers of 620 outputs and
an output layer), fed by rows of 31 stacked feature frames (620 values) in a window of 3 rows, every row scored. Two
images carry it, one per decoder kind:
  largest_multi_target.bin  4 outputs, the most the multi-target spotter's softmax holds (two keyword targets);
  largest_hmm_svm.bin       50 outputs, the most a network has: window rows x outputs = 150, the batch scorer's room.
Seeded weights (numpy's PCG64): the same call writes the same bytes. The images run to megabytes, so the build
writes them into its own tree instead of the repository keeping them.

Usage: gen_bench_images.py DIR
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
from gen_wakeword_image import encode, engine_network, front_end, hmm_svm_model, keyword_target, scorer  # noqa: E402

WIDTH = 620
HIDDEN_LAYERS = 8
WINDOW_ROWS = 3
CONTEXT = 15  # frames each side: 31 frames of 20 features make one 620-value row


def largest_network(rng, outputs):
    return engine_network(rng, WIDTH, [(WIDTH, 1)] * HIDDEN_LAYERS + [(outputs, 0)])


def largest_front_end(rng):
    return front_end(rng, left=CONTEXT, right=CONTEXT, offsets=range(-CONTEXT, CONTEXT + 1))


def largest_multi_target_model(seed=21):
    rng = np.random.default_rng(seed)
    return {
        'order': ['VTLM', 'VDNN', 'FEAT', 'SCRR', 'MTSP'],
        'VTLM': {'text': 'kve-bench-largest-mt'},
        'VDNN': largest_network(rng, 4),
        'FEAT': largest_front_end(rng),
        'SCRR': scorer(window_rows=WINDOW_ROWS),
        'MTSP': {'version': 0, 'targets': [keyword_target(rng, 'hey_kve', 1), keyword_target(rng, 'ok_kve', 2)]},
    }


def largest_hmm_svm_model(seed=22):
    rng = np.random.default_rng(seed)
    model = hmm_svm_model()
    model['VTLM']['text'] = 'kve-bench-largest-hs'
    model['VDNN'] = largest_network(rng, 50)
    model['FEAT'] = largest_front_end(rng)
    model['SCRR'] = scorer(window_rows=WINDOW_ROWS)
    return model


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    for name, builder in (('largest_multi_target', largest_multi_target_model),
                          ('largest_hmm_svm', largest_hmm_svm_model)):
        with open(os.path.join(directory, name + '.bin'), 'wb') as f:
            f.write(encode(builder()))


if __name__ == '__main__':
    main()
