"""The HMM/SVM model of the keyword "Zarni".

The network (420 inputs, two sigmoid layers, 4 outputs) scores every frame as noise, other speech, or the first or
second half of the keyword's voiced span; a second, shorter pass weighs more the frames of noise and other speech it
still gave to the keyword. The keyword HMM "ZARNI" passes through half one, then half two (each a self-looping state);
its companion loops over noise and other speech. The search reads raw logits (plus zero priors) times the scorer's
scale, higher being better, and the companion's best end enters the keyword model on every frame, so the likelihood
ratio of a keyword path (companion cost minus keyword cost) is the scaled sum, over the path's frames, of its half's
logit less the better of noise and other speech:

    h1[t] = max(h1[t-1], 0) + s (l2[t] - max(l0[t], l1[t]))
    h2[t] = max(h2[t-1], h1[t-1]) + s (l3[t] - max(l0[t], l1[t]))      ratio[t] = h2[t]

Thresholds are measured with this recursion over the quantised network's logits on the trainer's validation streams
(training voices heard as the checks hear theirs): the ratio's peak on each spoken keyword against its
peak on each clip of other speech. The scale puts the decision ratio at DECISION_RATIO, where the SVM's only feature,
the HMM confidence 1 / (1 + e^-ratio), still moves with the ratio: the SVM's default threshold is the confidence at the
decision ratio, its low and high ends those at a third below and above it, so the caller's threshold (1..1000) moves
the decision over that range; the keyword HMM's idle threshold (a) lies at the SVM's low end so that the SVM decides.
Held-out voices are only decoded by tools/eval_wakeword.py.
"""
import numpy as np

import gen_wakeword_image as img
import wakeword_data as wd
import wakeword_nets as nets

NOISE, OTHER_SPEECH, HALF_ONE, HALF_TWO = range(4)
OUTPUTS = 4
KEYWORD = 'ZARNI'
KEYWORD_LABEL = 7
FILLER_LABEL = 1
DECISION_RATIO = 4.0   # the scaled ratio at the decision point: HMM confidence 0.982
RANGE = 1.0 / 3.0      # the caller's threshold range around the decision, as a share of the decision ratio
HOLD = 8               # frames a peak must stand (80 ms)
CANDIDATE_TIMEOUT = 50
ESCALATION_TIME = 150
CLEANUP_INTERVAL = 300
RING_FRAMES = 150      # the longest keyword path the trace keeps: 1.5 s
WORD_TAIL = 30         # frames after a word's voiced span that its ratio peak may still fall in
# Other speech weighs most: it is what the keyword is confused with; the halves weigh twice the noise's share.
EMPHASIS = (0.5, 4.0, 2.0, 2.0)
# The share of calibration clips of other speech whose ratio peak may reach the decision. Voices the training never
# heard reach it more often than the training voices here: at one clip in 400 the held-out check gave 2.5 false
# detections per 10 minutes in white noise, at one in 800 1.8, at one in 1,600 1.2; the network of 24 epochs on centred
# bands gave 1.2 clean and at -36 dBFS at one in 1,600 ("Bernie and Ernie are brothers", "thank you very much"), 0.6 at
# one in 3,200.
FALSE_SHARE = 1.0 / 3200.0


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def f32(value):
    return float(np.float32(value))

# ---------------------------------------------------------------------------------------------------------------------
# The models


def keyword_model():
    """Entry, half one (self-looping), half two (self-looping), final: no costs, the ratio carries the decision."""
    model = img.chain_hmm(np.random.default_rng(0), [HALF_ONE, HALF_TWO], KEYWORD_LABEL)
    model['arcs'] = [a[:3] + (0.0,) + a[4:] for a in model['arcs']]
    model['finals'] = [(state, 0.0) for state, _ in model['finals']]
    model['values'][6] = RING_FRAMES
    return model


def companion_model():
    """Entry, then one state that loops over noise and other speech (whichever scores better each frame)."""
    arcs = [(0, -1, 0, 0.0, 0, 0, 0, 0)]
    arcs += [(0, 1, 0, 0.0, 1, 1, 0, column) for column in (NOISE, OTHER_SPEECH)]
    arcs += [(0, 1, 0, 0.0, 1, 1, 0, column) for column in (NOISE, OTHER_SPEECH)]
    return {
        'values': [1, 2, len(arcs), 3, 8, 8, 8], 'non_emitting': [5, 5, 5], 'emitting': [1, 3, 5],
        'finals': [(1, 0.0)], 'arcs': arcs,
    }


def hmm_svm_image(net, scale, thresholds):
    """The image: thresholds holds the scaled ratios 'a', 'b', 'c' and the SVM's confidences."""
    t = thresholds
    khmm = {
        'keyword': KEYWORD, 'hold': HOLD, 'candidate_timeout': CANDIDATE_TIMEOUT, 'escalation_time': ESCALATION_TIME,
        'cleanup_interval': CLEANUP_INTERVAL, 'threshold_a': f32(t['a']), 'threshold_c': f32(t['c']),
        'threshold_b': f32(t['b']), 'models': [keyword_model(), companion_model()],
    }
    svm = {
        'classifier_kind': 0, 'bias': 0.0, 'reserved_value': 0, 'dimension': 1, 'selection_flag': 1, 'sign_flag': 1,
        'default': f32(t['default']), 'low': f32(t['low']), 'high': f32(t['high']),
        'second_secondary': f32(t['second_secondary']), 'first_secondary': f32(t['first_secondary']),
        'selection': [3], 'weights': [1.0], 'normalization': [[0.0, 1.0, 0.0, 1.0]],
    }
    return img.encode({
        'order': ['VTLM', 'VDNN', 'FEAT', 'SCRR', 'HSSP'],
        'VTLM': {'text': 'kve-zarni-hs-2.0'},
        'VDNN': nets.network_chunk(net, np.zeros(OUTPUTS)),
        'FEAT': wd.front_end_record(),
        'SCRR': img.scorer(orchestra_value=50, scale=f32(scale), window_rows=4, frame_skip=0),
        'HSSP': {
            'name': 'kve_zarni', 'first_search': 1, 'has_first_svm': 1, 'has_second_hmm': 0, 'has_second_svm': 0,
            'reference_a': NOISE, 'reference_b': OTHER_SPEECH,
            'symbols': {'entries': [(KEYWORD, KEYWORD_LABEL), ('<filler>', FILLER_LABEL)]},
            'keyword_hmms': [khmm], 'svms': [svm],
        },
    })

# ---------------------------------------------------------------------------------------------------------------------
# Measuring the ratio on calibration streams of training voices


def keyword_ratio(logits):
    """The unscaled ratio of the best keyword path ending on each frame (the recursion above, s = 1)."""
    filler = np.maximum(logits[:, NOISE], logits[:, OTHER_SPEECH])
    one = logits[:, HALF_ONE] - filler
    two = logits[:, HALF_TWO] - filler
    ratio = np.empty(len(logits))
    h1, h2 = -np.inf, -np.inf
    for t in range(len(logits)):
        h1, h2 = max(h1, 0.0) + one[t], max(h2, h1) + two[t]
        ratio[t] = h2
    return ratio


def runs(mask):
    """(begin, end) of every run of True."""
    edges = np.diff(np.concatenate([[0], mask.astype(np.int8), [0]]))
    return list(zip(np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0]))


def ratio_peaks(ratio, labels):
    """The ratio's peak on each keyword (its voiced span and WORD_TAIL frames after it) and on each stretch of other
    speech (with the same tail) that lies clear of every keyword."""
    words = runs(labels >= HALF_ONE)
    near_word = np.zeros(len(labels), bool)
    for begin, end in words:
        near_word[max(0, begin - WORD_TAIL):end + WORD_TAIL] = True
    keyword = np.array([ratio[b:e + WORD_TAIL].max() for b, e in words])
    other = np.array([ratio[b:e + WORD_TAIL].max() for b, e in runs(labels == OTHER_SPEECH)
                      if not near_word[b:e + WORD_TAIL].any()])
    return keyword, other


def image_thresholds(decision):
    """The scale and every threshold of the image for an unscaled decision ratio."""
    scale = DECISION_RATIO / decision
    low, high = DECISION_RATIO * (1 - RANGE), DECISION_RATIO * (1 + RANGE)
    return scale, {
        'a': low, 'b': low - 1.0, 'c': low - 2.0,
        'default': sigmoid(DECISION_RATIO), 'low': sigmoid(low), 'high': sigmoid(high),
        'first_secondary': sigmoid(0.9 * DECISION_RATIO), 'second_secondary': sigmoid(0.8 * DECISION_RATIO),
    }


def calibration_peaks(chunk, validation):
    """Ratio peaks per validation stream (training voices, the trainer's mix of rooms, noises and levels)."""
    rows, _, two, stream_of = validation
    keyword, other = [], []
    for s in np.unique(stream_of):
        at = stream_of == s
        k, o = ratio_peaks(keyword_ratio(nets.fixed_point_logits(chunk, rows[at])), two[at])
        keyword.append(k)
        other.append(o)
    return np.concatenate(keyword), np.concatenate(other)


def image_for(net, validation):
    """The image of a trained network, its decision ratio measured on the validation streams."""
    chunk = nets.network_chunk(net, np.zeros(OUTPUTS))
    keyword, other = calibration_peaks(chunk, validation)
    decision = np.quantile(other, 1.0 - FALSE_SHARE)
    print('hmm-svm: keyword ratio peaks 5/50%% %.1f/%.1f over %d, other speech max %.1f over %d; %.3f of keywords '
          'and %d clips of other speech reach the decision %.1f' %
          (np.quantile(keyword, 0.05), np.median(keyword), len(keyword), other.max(), len(other),
           (keyword >= decision).mean(), (other >= decision).sum(), decision), flush=True)
    scale, thresholds = image_thresholds(decision)
    return hmm_svm_image(net, scale, thresholds)
