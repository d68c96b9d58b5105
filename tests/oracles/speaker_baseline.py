"""Textbook speaker verification baseline: one full-covariance Gaussian per enrolled subject against one pooled
background Gaussian over all subjects' enrollment frames; an utterance scores the mean over its frames of the
log-likelihood ratio. Reads the frames file the test writes ("subjects N D", N blocks "enrol n" + n rows,
"tests M", M blocks "test n" + n rows) and prints M x N scores, utterance by utterance."""
import sys

import numpy as np


def read_blocks(lines, at, count, head):
    blocks = []
    for _ in range(count):
        word, n = lines[at].split()
        assert word == head
        n = int(n)
        blocks.append(np.array([[float(v) for v in line.split()] for line in lines[at + 1:at + 1 + n]]))
        at += 1 + n
    return blocks, at


def gaussian(frames):
    mean = frames.mean(axis=0)
    cov = np.cov(frames, rowvar=False)
    # A small ridge keeps a near-constant feature from making the covariance singular.
    cov += np.eye(cov.shape[0]) * 1e-6 * np.trace(cov) / cov.shape[0]
    sign, logdet = np.linalg.slogdet(cov)
    return mean, np.linalg.inv(cov), logdet


def loglik(frames, model):
    mean, precision, logdet = model
    d = frames - mean
    q = np.einsum('ij,jk,ik->i', d, precision, d)
    return -0.5 * (q + logdet + frames.shape[1] * np.log(2.0 * np.pi))


def main(path):
    lines = open(path).read().splitlines()
    word, n, _ = lines[0].split()
    assert word == 'subjects'
    enrol, at = read_blocks(lines, 1, int(n), 'enrol')
    word, m = lines[at].split()
    assert word == 'tests'
    tests, _ = read_blocks(lines, at + 1, int(m), 'test')
    subjects = [gaussian(frames) for frames in enrol]
    background = gaussian(np.vstack(enrol))
    out = []
    for frames in tests:
        base = loglik(frames, background)
        out.extend(float(np.mean(loglik(frames, model) - base)) for model in subjects)
    print(' '.join(repr(v) for v in out))


if __name__ == '__main__':
    main(sys.argv[1])
