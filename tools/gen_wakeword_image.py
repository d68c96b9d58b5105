#!/usr/bin/env python3
"""Writes wake-word model images: the chunked, little-endian byte images the wake-word engine parses in place.

An image is a run of chunks, each a 12-byte header (four-character id, int32 version, int32 payload size) and its
payload; every scalar takes a 4-byte slot (16-bit values in the low half), texts take their declared length with a
terminating zero, arrays 4 bytes a value. What this writes:

- Valid models from seeded weights (numpy's PCG64 with fixed seeds; the same call gives the same bytes):
  multi_target_model (VTLM, VDNN v2 kind 0 with three layers, FEAT, SCRR, MTSP v0 with two keywords),
  multi_target_v1_model (VDNN v1, MTSP v1 with 52-byte targets, chunks in another order),
  hmm_svm_model (HSSP with its symbol table, two keyword HMMs of two HMMs each and two SVMs),
  accelerator_model (VDNN v2 kind 1 with GNA1 and GNA2 blobs, MTSP).
  scripted_hmm_svm_model (hand-set: constant scores on which the "ZARNI" spotter fires on any audio), written
  beside them as hmm_svm_scripted for the HMM/SVM decoder kind's tests.
  tone_model (hand-set: the network scores a 1 kHz tone, a 2 kHz tone and anything else; "ZARNI" is the low tone
  then the high one), written as tone, with "STOP" (the high tone then the low one) as tone_stop and without the
  primary keyword's SVM as tone_no_svm, so that tone lengths script the HMM/SVM cases speech cannot hit on cue.
  A model is a dict of chunk dicts; encode(model) gives the image and fields(model) every value it sets, keyed as
  the parser's tests name them. Later tools build their trained models the same way: take a builder's dict, set
  the weights and thresholds, encode.
- Broken and boundary variants (variants()): one image per refusal or edge case of the format and of the limits the
  engine's records set; the parser's test holds the code each must give.

Usage:
  gen_wakeword_image.py test-images DIR   valid images (NAME.bin, NAME.fields) and DIR/variants/*.bin
  gen_wakeword_image.py fuzz-seeds DIR    the valid images and a few variants as fuzzer seeds
  gen_wakeword_image.py write KIND OUT [--seed N]   one valid model: multi-target, multi-target-v1, hmm-svm,
                                                    accelerator

Rewrite the committed images after any change:
  /usr/bin/python3 tools/gen_wakeword_image.py test-images tests/Voice/Trigger/images
  /usr/bin/python3 tools/gen_wakeword_image.py fuzz-seeds fuzz/corpus/model_image_fuzzer
"""
import argparse
import copy
import os
import struct

import numpy as np

VERSION_TEXT_BYTES = 48
NAME_BYTES = 16
FEATURES = 20

# ---------------------------------------------------------------------------------------------------------------------
# Fields and chunks


def i32(value):
    return struct.pack('<i', int(value))


def f32(value):
    return struct.pack('<f', float(value))


def short(value, upper=0):
    """A 16-bit value in the low half of a 4-byte slot; the reader ignores the upper half."""
    return struct.pack('<hH', int(value), upper)


def text(value, length):
    """A text field of `length` bytes; a str gets its terminating zero, bytes are written as given (padded)."""
    raw = value.encode('ascii') + b'\0' if isinstance(value, str) else bytes(value)
    if len(raw) > length:
        raise ValueError('text %r does not fit %d bytes' % (value, length))
    return raw + b'\0' * (length - len(raw))


def ints(values):
    return np.asarray(values, dtype='<i4').tobytes()


def floats(values):
    return np.asarray(values, dtype='<f4').tobytes()


def pad4(raw):
    return raw + b'\0' * (-len(raw) % 4)


def chunk(cid, version, payload, size=None):
    return cid.encode('ascii') + i32(version) + i32(len(payload) if size is None else size) + payload


def encode_chunk(cid, c):
    """One chunk from its dict; '_id', '_version', '_size' and '_extra' (bytes after the payload) bend the header."""
    payload = PAYLOADS[cid](c) + c.get('_extra', b'')
    return chunk(c.get('_id', cid), c.get('_version', c.get('version', 0)), payload, c.get('_size'))


# ---------------------------------------------------------------------------------------------------------------------
# Payloads


def vtlm_payload(c):
    return text(c['text'], VERSION_TEXT_BYTES)


def vdnn_payload(c):
    out = i32(c['kind']) if c['version'] == 2 else b''
    out += i32(c['input_length_field']) + i32(c['outputs']) + i32(c['input_length']) + i32(c['layer_count'])
    out += floats(c['priors'])
    if c['kind'] != 0:
        return out
    layers = c['layers']
    out += ints([l['in'] for l in layers]) + ints([l['out'] for l in layers]) + ints([l['kind'] for l in layers])
    for block in weight_blocks(layers):
        out += block
    return out


def weight_blocks(layers):
    """The four blocks after the layer arrays: padded weight rows, weight exponents, biases, bias exponents."""
    weights = b''.join(pad4(row.astype(np.int8).tobytes()) for l in layers for row in l['weights'])
    exponents = b''.join(pad4(l['weight_exponents'].astype(np.int8).tobytes()) for l in layers)
    biases = b''.join(ints(np.concatenate([l['biases'], np.zeros(-len(l['biases']) % 4, np.int32)])) for l in layers)
    bias_exponents = b''.join(pad4(l['bias_exponents'].astype(np.int8).tobytes()) for l in layers)
    return weights, exponents, biases, bias_exponents


def feat_payload(c):
    u = c.get('_upper', 0)
    out = short(c['sample_rate'], u) + short(c['reserved_front_end1'], u) + short(c['reserved_front_end2'], u)
    out += f32(c['frame_shift_ms']) + f32(c['window_length_ms'])
    out += i32(c['pre_emphasis']) + i32(c['mean_smoothing'])
    out += i32(c['reserved_coefficient1']) + i32(c['reserved_coefficient2'])
    out += short(c['reserved_value'], u) + short(c['stack_left'], u) + short(c['stack_right'], u)
    out += i32(c['window_row_length']) + short(c['feature_count'], u) + short(len(c['stack_offsets']), u)
    out += i32(c['skipped60'])
    return out + ints(c['stack_offsets']) + ints(c['norm_offsets']) + ints(c['norm_scales'])


def scrr_payload(c):
    return short(c['orchestra_value']) + f32(c['scale']) + short(c['window_rows']) + short(c['frame_skip'])


def mtsp_payload(c):
    out = i32(c.get('count', len(c['targets'])))
    for t in c['targets']:
        out += text(t['keyword'], NAME_BYTES) + i32(t['output_index']) + i32(t['average_length']) + i32(t['hold'])
        out += i32(t['minimum_gap']) + f32(t['default']) + f32(t['low']) + f32(t['high'])
        if c['version'] == 1:
            out += i32(t['skipped'])
    return out


def symt_payload(c):
    out = i32(c.get('count', len(c['entries'])))
    for name, sid in c['entries']:
        out += text(name, NAME_BYTES) + i32(sid)
    return out


def shmm_payload(c):
    out = b''.join(short(v) for v in c['values'])
    out += ints(c['non_emitting']) + ints(c['emitting'])
    for state, cost in c['finals']:
        out += i32(state) + f32(cost)
    for a in c['arcs']:
        out += i32(a[0]) + i32(a[1]) + i32(a[2]) + f32(a[3]) + i32(a[4]) + i32(a[5]) + i32(a[6]) + i32(a[7])
    return out


def khmm_payload(c):
    out = text(c['keyword'], NAME_BYTES)
    out += short(c['hold']) + short(c['candidate_timeout']) + short(c['escalation_time']) + short(c['cleanup_interval'])
    out += f32(c['threshold_a']) + f32(c['threshold_c']) + f32(c['threshold_b'])
    return out + b''.join(encode_chunk('SHMM', m) for m in c['models'])


def vsvm_payload(c):
    out = i32(c['classifier_kind']) + f32(c['bias']) + i32(c['reserved_value']) + i32(c['dimension'])
    out += i32(c['selection_flag']) + i32(c['sign_flag'])
    out += f32(c['default']) + f32(c['low']) + f32(c['high']) + f32(c['second_secondary']) + f32(c['first_secondary'])
    return out + ints(c['selection']) + floats(c['weights']) + floats(np.asarray(c['normalization']).reshape(-1))


def hssp_payload(c):
    out = text(c['name'], NAME_BYTES)
    out += i32(c['first_search']) + i32(c['has_first_svm']) + i32(c['has_second_hmm']) + i32(c['has_second_svm'])
    out += i32(c['reference_a']) + i32(c['reference_b'])
    if '_children' in c:
        return out + b''.join(encode_chunk(cid, child) for cid, child in c['_children'])
    children = [('SYMT', c['symbols']), ('KHMM', c['keyword_hmms'][0])]
    if c['has_first_svm']:
        children.append(('VSVM', c['svms'][0]))
    if c['has_second_hmm']:
        children.append(('KHMM', c['keyword_hmms'][1]))
    if c['has_second_svm']:
        children.append(('VSVM', c['svms'][1]))
    return out + b''.join(encode_chunk(cid, child) for cid, child in children)


def blob_payload(c):
    return bytes(c['bytes'])


PAYLOADS = {
    'VTLM': vtlm_payload, 'VDNN': vdnn_payload, 'FEAT': feat_payload, 'SCRR': scrr_payload, 'MTSP': mtsp_payload,
    'HSSP': hssp_payload, 'SYMT': symt_payload, 'KHMM': khmm_payload, 'SHMM': shmm_payload, 'VSVM': vsvm_payload,
    'GNA1': blob_payload, 'GNA2': blob_payload,
}


def encode(model):
    """The image of a model: its chunks in model['order'] (an entry may name a chunk key such as 'SCRR#2')."""
    return b''.join(encode_chunk(key.split('#')[0], model[key]) for key in model['order']) + model.get('_tail', b'')


# ---------------------------------------------------------------------------------------------------------------------
# Seeded parts


def engine_network(rng, input_length, layers, version=2):
    """A kind-0 network: `layers` lists (outputs, kind) per layer (kind 0 output, 1 sigmoid, 2 linear)."""
    out, width = [], input_length
    for outputs, kind in layers:
        out.append({
            'in': width, 'out': outputs, 'kind': kind,
            'weights': rng.integers(-128, 128, size=(outputs, width)).astype(np.int8),
            'weight_exponents': rng.integers(-4, 8, size=outputs).astype(np.int8),
            'biases': rng.integers(-(1 << 20), 1 << 20, size=outputs).astype(np.int32),
            'bias_exponents': rng.integers(-4, 12, size=outputs).astype(np.int8),
        })
        width = outputs
    return {
        'version': version, 'kind': 0, 'input_length_field': input_length, 'outputs': width,
        'input_length': input_length, 'layer_count': len(out),
        'priors': rng.uniform(-8.0, 0.0, size=width).astype(np.float32), 'layers': out,
    }


def front_end(rng, left=1, right=1, offsets=(-1, 0, 1)):
    # The reserved values are read by nothing: seeded filler of both signs, which the parser must carry unchanged.
    return {
        'sample_rate': 16000, 'reserved_front_end1': int(rng.integers(0, 32768)),
        'reserved_front_end2': int(rng.integers(-32768, 0)), 'frame_shift_ms': 10.0, 'window_length_ms': 25.0,
        'pre_emphasis': 31785 | (int(rng.integers(0, 32768)) << 16), 'mean_smoothing': 335544,
        'reserved_coefficient1': int(rng.integers(-(1 << 31), 1 << 31)),
        'reserved_coefficient2': int(rng.integers(-(1 << 31), 1 << 31)),
        'reserved_value': int(rng.integers(-32768, 32768)), 'stack_left': left, 'stack_right': right,
        'window_row_length': FEATURES * (len(offsets) if left + right else 1), 'feature_count': FEATURES,
        'skipped60': 0, 'stack_offsets': list(offsets),
        'norm_offsets': rng.integers(-(1 << 20), 1 << 20, size=FEATURES).tolist(),
        'norm_scales': rng.integers(1 << 10, 1 << 16, size=FEATURES).tolist(),
    }


def scorer(orchestra_value=50, scale=1.0, window_rows=5, frame_skip=0):
    return {'orchestra_value': orchestra_value, 'scale': scale, 'window_rows': window_rows, 'frame_skip': frame_skip}


def keyword_target(rng, keyword, output_index, skipped=0):
    low = float(np.float32(rng.uniform(0.1, 0.3)))
    return {
        'keyword': keyword, 'output_index': output_index, 'average_length': int(rng.integers(5, 71)),
        'hold': int(rng.integers(0, 20)), 'minimum_gap': int(rng.integers(50, 200)),
        'default': float(np.float32(low + 0.3)), 'low': low, 'high': float(np.float32(low + 0.6)), 'skipped': skipped,
    }


def chain_hmm(rng, score_indices, label):
    """A left-to-right HMM: an entry state, one self-looping emitting state per score index, a final state.

    Arc 0 leads into the entry state; the arc into the last unit carries the output label; one non-emitting arc
    leaves the last unit for the final state."""
    units = len(score_indices)
    states = units + 2
    final = units + 1
    arcs = [(0, -1, 0, 0.0, 0, 0, 0, 0)]
    emitting = []
    for s in range(units + 1):
        emitting.append(len(arcs))
        if s < units:
            index = score_indices[s]
            arcs.append((0, s + 1, label if s == units - 1 else 0, rng.uniform(0, 2), s + 1, s + 1, 0, index))
        if s > 0:
            index = score_indices[s - 1]
            arcs.append((0, s, 0, rng.uniform(0, 2), s, s, 1, index))
    emitting += [len(arcs), len(arcs)]
    non_emitting = [len(arcs)] * (units + 1)
    arcs.append((0, 0, 0, 0.0, final, 0, 0, 0))
    non_emitting += [len(arcs), len(arcs)]
    arcs = [(a[0], a[1], a[2], float(np.float32(a[3])), a[4], a[5], a[6], a[7]) for a in arcs]
    return {
        'values': [1, states, len(arcs), states + 1, 8, 32, 150],
        'non_emitting': non_emitting, 'emitting': emitting,
        'finals': [(final, float(np.float32(rng.uniform(0, 1))))], 'arcs': arcs,
    }


def keyword_hmm(rng, keyword, score_indices, label):
    return {
        'keyword': keyword, 'hold': 12, 'candidate_timeout': 40, 'escalation_time': 90, 'cleanup_interval': 300,
        'threshold_a': float(np.float32(rng.uniform(1, 2))), 'threshold_c': float(np.float32(rng.uniform(2, 3))),
        'threshold_b': float(np.float32(rng.uniform(3, 4))),
        'models': [chain_hmm(rng, score_indices, label), chain_hmm(rng, [0], 0)],
    }


def svm(rng, dimension, selection_flag=1):
    low = float(np.float32(rng.uniform(-1, 0)))
    norm = np.stack([rng.uniform(-1, 1, dimension), rng.uniform(0.5, 2, dimension),
                     rng.uniform(-5, -1, dimension), rng.uniform(1, 5, dimension)], axis=1).astype(np.float32)
    return {
        'classifier_kind': 0, 'bias': float(np.float32(rng.uniform(-1, 1))),
        'reserved_value': int(rng.integers(0, 100)),
        'dimension': dimension, 'selection_flag': selection_flag, 'sign_flag': 1,
        'default': float(np.float32(low + 0.5)), 'low': low, 'high': float(np.float32(low + 1.0)),
        'second_secondary': float(np.float32(low + 0.2)), 'first_secondary': float(np.float32(low + 0.4)),
        'selection': rng.integers(0, 94, size=dimension).tolist(),
        'weights': rng.uniform(-1, 1, dimension).astype(np.float32).tolist(), 'normalization': norm.tolist(),
    }


# ---------------------------------------------------------------------------------------------------------------------
# Models


def multi_target_model(seed=11):
    rng = np.random.default_rng(seed)
    return {
        'order': ['VTLM', 'VDNN', 'FEAT', 'SCRR', 'MTSP'],
        'VTLM': {'text': 'kve-mt-test-1.0'},
        'VDNN': engine_network(rng, 60, [(18, 1), (7, 2), (3, 0)]),
        'FEAT': front_end(rng),
        'SCRR': scorer(orchestra_value=7, scale=0.5),
        'MTSP': {'version': 0, 'targets': [keyword_target(rng, 'hey_kve', 1), keyword_target(rng, 'ok_kve', 2)]},
    }


def multi_target_v1_model(seed=12):
    rng = np.random.default_rng(seed)
    return {
        'order': ['VTLM', 'SCRR', 'MTSP', 'FEAT', 'VDNN'],
        'VTLM': {'text': 'kve-mt-v1'},
        'VDNN': engine_network(rng, 100, [(9, 1), (4, 0)], version=1),
        'FEAT': front_end(rng, left=2, right=2, offsets=(-2, -1, 0, 1, 2)),
        'SCRR': scorer(orchestra_value=0, scale=1.0, window_rows=3, frame_skip=2),
        'MTSP': {'version': 1, 'targets': [keyword_target(rng, 'wake_up', 3, skipped=-5)]},
    }


def hmm_svm_model(seed=13):
    rng = np.random.default_rng(seed)
    return {
        'order': ['VTLM', 'FEAT', 'VDNN', 'SCRR', 'HSSP'],
        'VTLM': {'text': 'kve-hmm-svm-test-2.1'},
        'VDNN': engine_network(rng, 60, [(12, 1), (6, 0)], version=0),
        'FEAT': front_end(rng),
        'SCRR': scorer(window_rows=4, scale=0.75),
        'HSSP': {
            'name': 'kve_spotter', 'first_search': 1, 'has_first_svm': 1, 'has_second_hmm': 1, 'has_second_svm': 1,
            'reference_a': 0, 'reference_b': 5,
            'symbols': {'entries': [('hey_kve', 7), ('stop', 9), ('<filler>', 1)]},
            'keyword_hmms': [keyword_hmm(rng, 'hey_kve', [1, 2, 3], 7), keyword_hmm(rng, 'stop', [4, 5], 9)],
            'svms': [svm(rng, 5), svm(rng, 3, selection_flag=0)],
        },
    }


def accelerator_model(seed=14):
    rng = np.random.default_rng(seed)
    return {
        'order': ['VTLM', 'VDNN', 'GNA1', 'GNA2', 'FEAT', 'SCRR', 'MTSP'],
        'VTLM': {'text': 'kve-accel-test'},
        'VDNN': {'version': 2, 'kind': 1, 'input_length_field': 60, 'outputs': 4, 'input_length': 60,
                 'layer_count': 0, 'priors': rng.uniform(-8, 0, 4).astype(np.float32)},
        'GNA1': {'bytes': rng.integers(0, 256, 64).astype(np.uint8).tobytes()},
        'GNA2': {'bytes': rng.integers(0, 256, 36).astype(np.uint8).tobytes()},
        'FEAT': front_end(rng),
        'SCRR': scorer(orchestra_value=50, window_rows=2),
        'MTSP': {'version': 2, 'targets': [keyword_target(rng, 'accel_kw', 0), keyword_target(rng, 'accel_two', 3)]},
    }


def scripted_hmm_svm_model():
    """An HMM/SVM model whose spotter fires on any audio, for the decoder kind's result plumbing.

    The network's weights and biases are zero, so every score vector equals the priors: column 0 (both companions)
    0, column 1 ("ZARNI") 12, every other column -1000. Each keyword model is one emitting arc from its entry into its
    final state, entered from the companion's best end, so the likelihood ratio of "ZARNI" is 12 on every frame (at
    threshold a = 10 after the 3-frame hold) and its path spans one frame; "STOP" stays 1000 below its companion. The
    SVM has one zero weight and scores -bias = 12, at the active threshold 10 (low 6, high 14)."""
    def one_arc_hmm(column, label):
        return {
            'values': [1, 2, 2, 3, 10, 8, 8], 'non_emitting': [2, 2, 2], 'emitting': [1, 2, 2],
            'finals': [(1, 0.0)], 'arcs': [(0, -1, 0, 0.0, 0, 0, 0, 0), (0, 1, label, 0.0, 1, 1, 0, column)],
        }

    def companion(column):
        return {
            'values': [1, 2, 3, 3, 10, 8, 8], 'non_emitting': [3, 3, 3], 'emitting': [1, 2, 3],
            'finals': [(1, 0.0)],
            'arcs': [(0, -1, 0, 0.0, 0, 0, 0, 0), (0, 1, 0, 0.0, 1, 1, 0, column), (0, 1, 0, 0.0, 1, 1, 0, column)],
        }

    def scripted_keyword(keyword, column, label):
        return {
            'keyword': keyword, 'hold': 3, 'candidate_timeout': 10, 'escalation_time': 25, 'cleanup_interval': 1000,
            'threshold_a': 10.0, 'threshold_c': 2.0, 'threshold_b': 5.0,
            'models': [one_arc_hmm(column, label), companion(0)],
        }

    scripted_svm = {
        'classifier_kind': 0, 'bias': -12.0, 'reserved_value': 0, 'dimension': 1, 'selection_flag': 1, 'sign_flag': 1,
        'default': 10.0, 'low': 6.0, 'high': 14.0, 'second_secondary': 2.0, 'first_secondary': 5.0,
        'selection': [0], 'weights': [0.0], 'normalization': [[0.0, 1.0, -1e30, 1e30]],
    }
    model = hmm_svm_model()
    for layer in model['VDNN']['layers']:
        layer['weights'][:] = 0
        layer['biases'][:] = 0
    model['VDNN']['priors'] = np.array([0.0, 12.0, -1000.0, -1000.0, -1000.0, -1000.0], np.float32)
    model['VTLM']['text'] = 'kve-hmm-svm-scripted-1'
    model['SCRR'] = scorer(window_rows=4, scale=1.0)
    model['HSSP'].update(
        symbols={'entries': [('ZARNI', 7), ('STOP', 9), ('<filler>', 1)]},
        keyword_hmms=[scripted_keyword('ZARNI', 1, 7), scripted_keyword('STOP', 4, 9)],
        svms=[scripted_svm, copy.deepcopy(scripted_svm)])
    return model


# Score columns of the tone model's network.
TONE_REST, TONE_LOW, TONE_HIGH = 0, 1, 2


def tone_network():
    """The tone model's hand-set network on the stacked row (three frames of 20 natural log energies against their
    running means; f_k below is band k's mean over the three frames, so a one-frame blip of noise does not pass).

    Three sigmoid units: h_low = s(3 (f6 + f7 - 4)) for the two mel bands around 1 kHz, h_high = s(6 (f11 - 1.75))
    for the band that holds 2 kHz, h_broad = s(8 (mean of f13..f19 - 1.5)) for energy spread over the upper bands
    (loud noise). Output rows (a weight w with exponent e is w 2^-e): rest = 0.125 - 0.125 (h_low + h_high),
    1 kHz = -6 + 6.125 h_low - 6 h_broad, 2 kHz = -6 + 6.125 h_high - 6 h_broad. A frame of either tone scores its
    column 0.125 above rest, any other frame scores both tone columns 6.125 below rest."""
    hidden = np.zeros((3, 3, FEATURES), np.int8)
    hidden[0, :, 6:8] = 1
    hidden[1, :, 11] = 2
    hidden[2, :, 13:20] = 49
    hidden = hidden.reshape(3, 3 * FEATURES)
    output = np.array([[-1, -1, 0], [49, 0, -48], [0, 49, -48]], np.int8)
    layers = [
        {'in': 3 * FEATURES, 'out': 3, 'kind': 1, 'weights': hidden,
         'weight_exponents': np.array([0, 0, 7], np.int8), 'biases': np.array([-12, -21, -12], np.int32),
         'bias_exponents': np.array([0, 1, 0], np.int8)},
        {'in': 3, 'out': 3, 'kind': 0, 'weights': output, 'weight_exponents': np.array([3, 3, 3], np.int8),
         'biases': np.array([1, -6, -6], np.int32), 'bias_exponents': np.array([3, 0, 0], np.int8)},
    ]
    return {'version': 0, 'kind': 0, 'input_length_field': 3 * FEATURES, 'outputs': 3,
            'input_length': 3 * FEATURES, 'layer_count': 2, 'priors': np.zeros(3, np.float32), 'layers': layers}


def tone_keyword(keyword, score_indices, label):
    """A keyword HMM over tone columns: one self-looping state per column in order, leaving with cost 2, beside a
    companion that loops over rest. Its likelihood ratio is 0.125 per tone frame on the path less 2."""
    rng = np.random.default_rng(0)
    models = [chain_hmm(rng, score_indices, label), chain_hmm(rng, [TONE_REST], 0)]
    for model, exit_cost in zip(models, (2.0, 0.0)):
        model['arcs'] = [a[:3] + (0.0,) + a[4:] for a in model['arcs']]
        model['finals'] = [(state, exit_cost) for state, _ in model['finals']]
    return {
        'keyword': keyword, 'hold': 5, 'candidate_timeout': 20, 'escalation_time': 50, 'cleanup_interval': 100,
        'threshold_a': 0.0, 'threshold_c': -1.0, 'threshold_b': -0.5, 'models': models,
    }


def tone_svm():
    """Scores the HMM confidence alone (feature 3, the keyword path's posterior share: 1 / (1 + e^-ratio)):
    detection from 0.9 (0.6 to 0.99 through the caller's threshold), a held strong candidate from 0.7, a held
    candidate from 0.5."""
    return {
        'classifier_kind': 0, 'bias': 0.0, 'reserved_value': 0, 'dimension': 1, 'selection_flag': 1, 'sign_flag': 1,
        'default': 0.9, 'low': 0.6, 'high': 0.99, 'second_secondary': 0.5, 'first_secondary': 0.7,
        'selection': [3], 'weights': [1.0], 'normalization': [[0.0, 1.0, 0.0, 1.0]],
    }


def tone_model(stop=False, svm_on_first=True):
    """The hand-set tone model: "ZARNI" is a 1 kHz tone then a 2 kHz tone; with `stop`, "STOP" (2 kHz then 1 kHz,
    on its HMM alone) follows it; without `svm_on_first` the primary keyword has no VSVM. Tones are to be heard over
    a noise floor, from which the front end's running means learn the quiet level."""
    feat = front_end(np.random.default_rng(15))
    feat.update(norm_offsets=[0] * FEATURES, norm_scales=[1 << 25] * FEATURES)
    return {
        'order': ['VTLM', 'FEAT', 'VDNN', 'SCRR', 'HSSP'],
        'VTLM': {'text': 'kve-tone-1'},
        'VDNN': tone_network(),
        'FEAT': feat,
        'SCRR': scorer(window_rows=4),
        'HSSP': {
            'name': 'kve_tones', 'first_search': 1, 'has_first_svm': int(svm_on_first), 'has_second_hmm': int(stop),
            'has_second_svm': 0, 'reference_a': TONE_REST, 'reference_b': TONE_LOW,
            'symbols': {'entries': [('ZARNI', 7), ('STOP', 9), ('<rest>', 1)]},
            'keyword_hmms': [tone_keyword('ZARNI', [TONE_LOW, TONE_HIGH], 7),
                             tone_keyword('STOP', [TONE_HIGH, TONE_LOW], 9)],
            'svms': [tone_svm()],
        },
    }


TONE_MODELS = {
    'tone': tone_model, 'tone_stop': lambda: tone_model(stop=True),
    'tone_no_svm': lambda: tone_model(svm_on_first=False),
}


MODELS = {
    'multi_target': multi_target_model, 'multi_target_v1': multi_target_v1_model,
    'hmm_svm': hmm_svm_model, 'accelerator': accelerator_model,
}


# ---------------------------------------------------------------------------------------------------------------------
# What a model sets, as the parser's tests name it


def fields(model):
    """(key, values) pairs: texts as one str, numbers as a list (float32 values exactly)."""
    out = [('version', model['VTLM']['text'])]
    out.append(('decoder_type', [0 if 'HSSP' in model else 1]))
    f = model['FEAT']
    for key in ('sample_rate', 'reserved_front_end1', 'reserved_front_end2', 'frame_shift_ms', 'window_length_ms',
                'pre_emphasis', 'mean_smoothing', 'reserved_coefficient1', 'reserved_coefficient2', 'reserved_value',
                'stack_left', 'stack_right', 'window_row_length', 'feature_count', 'stack_offsets', 'norm_offsets',
                'norm_scales'):
        out.append(('feat.' + key, f[key]))
    for key, value in model['SCRR'].items():
        out.append(('scrr.' + key, value))
    d = model['VDNN']
    for key in ('version', 'kind', 'input_length_field', 'outputs', 'input_length', 'layer_count', 'priors'):
        out.append(('dnn.' + key, d[key]))
    if d['kind'] == 0:
        out += [('dnn.layer_in', [l['in'] for l in d['layers']]), ('dnn.layer_out', [l['out'] for l in d['layers']]),
                ('dnn.layer_kind', [l['kind'] for l in d['layers']])]
        blocks = weight_blocks(d['layers'])
        out += [('dnn.weights', np.frombuffer(blocks[0], np.int8)),
                ('dnn.weight_exponents', np.frombuffer(blocks[1], np.int8)),
                ('dnn.biases', np.frombuffer(blocks[2], '<i4')),
                ('dnn.bias_exponents', np.frombuffer(blocks[3], np.int8))]
    else:
        out += [('dnn.blob0', np.frombuffer(model['GNA1']['bytes'], np.uint8)),
                ('dnn.blob1', np.frombuffer(model['GNA2']['bytes'], np.uint8))]
    if 'MTSP' in model:
        m = model['MTSP']
        out += [('mtsp.version', m['version']), ('mtsp.target_count', len(m['targets']))]
        for i, t in enumerate(m['targets']):
            p = 'mtsp.t%d.' % i
            out.append((p + 'keyword', t['keyword']))
            for key in ('output_index', 'average_length', 'hold', 'minimum_gap', 'default', 'low', 'high'):
                out.append((p + key, t[key]))
    if 'HSSP' in model:
        out += hssp_fields(model['HSSP'])
    return out


def hssp_fields(h):
    out = [('hssp.name', h['name'])]
    for key in ('first_search', 'has_first_svm', 'has_second_hmm', 'has_second_svm', 'reference_a', 'reference_b'):
        out.append(('hssp.' + key, h[key]))
    out.append(('hssp.symbols.ids', [sid for _, sid in h['symbols']['entries']]))
    for i, (name, _) in enumerate(h['symbols']['entries']):
        out.append(('hssp.symbols.name%d' % i, name))
    for k in range(1 + h['has_second_hmm']):
        kh = h['keyword_hmms'][k]
        p = 'hssp.khmm%d.' % k
        out.append((p + 'keyword', kh['keyword']))
        for key in ('hold', 'candidate_timeout', 'escalation_time', 'cleanup_interval', 'threshold_a',
                    'threshold_c', 'threshold_b'):
            out.append((p + key, kh[key]))
        for j, m in enumerate(kh['models']):
            q = p + 'shmm%d.' % j
            out += [(q + 'values', m['values']), (q + 'non_emitting', m['non_emitting']),
                    (q + 'emitting', m['emitting']), (q + 'final_states', [s for s, _ in m['finals']]),
                    (q + 'final_costs', [c for _, c in m['finals']])]
            for col, key in enumerate(('arc_unused', 'arc_alignment_id', 'arc_output_label', 'arc_cost',
                                       'arc_destination', 'arc_unit_id', 'arc_unit_position', 'arc_score_index')):
                out.append((q + key, [a[col] for a in m['arcs']]))
    for k, flag in enumerate((h['has_first_svm'], h['has_second_svm'])):
        if not flag:
            continue
        s = h['svms'][k]
        p = 'hssp.svm%d.' % k
        for key in ('classifier_kind', 'bias', 'reserved_value', 'dimension', 'selection_flag', 'sign_flag', 'default',
                    'low', 'high', 'second_secondary', 'first_secondary', 'selection', 'weights'):
            out.append((p + key, s[key]))
        out.append((p + 'normalization', np.asarray(s['normalization']).reshape(-1)))
    return out


def format_value(value):
    if isinstance(value, str):
        return value
    values = np.atleast_1d(np.asarray(value))
    if values.dtype.kind == 'f':
        return ' '.join(repr(float(np.float32(v))) for v in values)
    return ' '.join(str(int(v)) for v in values)


def fields_text(model):
    return ''.join('%s %s\n' % (key, format_value(value)) for key, value in fields(model))


# ---------------------------------------------------------------------------------------------------------------------
# Broken and boundary variants


def bent(builder, change):
    """The image of builder()'s model after change(model) edits it (change may return the image bytes instead)."""
    model = builder()
    result = change(model)
    return result if isinstance(result, bytes) else encode(model)


def _with_targets_output(m, outputs):
    rng = np.random.default_rng(99)
    m['VDNN'] = engine_network(rng, 60, [(18, 1), (outputs, 0)])


def _hmm_outputs(m, outputs, version=1, window_rows=None):
    rng = np.random.default_rng(98)
    m['VDNN'] = engine_network(rng, 60, [(12, 1), (outputs, 0)], version=version)
    if window_rows is not None:
        m['SCRR']['window_rows'] = window_rows


def _feat_context(m, left, right, offsets):
    m['FEAT'].update(stack_left=left, stack_right=right, stack_offsets=list(offsets),
                     window_row_length=FEATURES * len(offsets))


def _layers(m, sizes, input_length=60):
    m['VDNN'] = engine_network(np.random.default_rng(97), input_length, sizes)


def _shmm(m):
    return m['HSSP']['keyword_hmms'][0]['models'][0]


def _khmm_children(m, ids):
    h = m['HSSP']
    pool = {'SYMT': h['symbols'], 'KHMM': h['keyword_hmms'][0], 'VSVM': h['svms'][0]}
    h['_children'] = [(cid, pool[cid]) for cid in ids]


MT, MT1, HS, ACC = multi_target_model, multi_target_v1_model, hmm_svm_model, accelerator_model


def variants():
    """name -> image bytes. The names say what is bent; the parser's test holds the code each must give."""
    v = {}

    # The format's own edge cases.
    v['ends_inside_a_chunk'] = bent(MT, lambda m: encode(m)[:-8])
    v['bytes_after_last_chunk'] = bent(MT, lambda m: encode(m) + b'\0' * 4)
    v['a_whole_chunk_after_last'] = bent(MT, lambda m: m.update(_tail=chunk('ZZZZ', 0, b'')))
    v['both_spotters'] = bent(MT, lambda m: (m.update(HSSP=hmm_svm_model()['HSSP']), m['order'].append('HSSP')))
    v['no_spotter'] = bent(MT, lambda m: m['order'].remove('MTSP'))
    v['accelerator_without_blobs'] = bent(ACC, lambda m: (m['order'].remove('GNA1'), m['order'].remove('GNA2')))
    v['accelerator_without_second_blob'] = bent(ACC, lambda m: m['order'].remove('GNA2'))
    v['blobs_with_engine_network'] = bent(MT, lambda m: (m.update(GNA1={'bytes': b'1234'}, GNA2={'bytes': b'5678'}),
                                                         m['order'].extend(['GNA1', 'GNA2'])))
    v['blobs_before_network'] = bent(ACC, lambda m: m.update(order=['VTLM', 'GNA1', 'GNA2', 'VDNN', 'FEAT', 'SCRR',
                                                                    'MTSP']))
    v['priors_50_in_version_1'] = bent(HS, lambda m: _hmm_outputs(m, 50, window_rows=3))
    v['priors_51_in_version_1'] = bent(HS, lambda m: _hmm_outputs(m, 51, window_rows=2))
    v['version_text_size_field_0'] = bent(MT, lambda m: m['VTLM'].update(_size=0))
    v['version_text_size_field_negative'] = bent(MT, lambda m: m['VTLM'].update(_size=-100))
    v['hmm_range_value_32768'] = bent(HS, lambda m: _shmm(m)['non_emitting'].__setitem__(0, 32768))
    v['hmm_range_value_minus_32768'] = bent(HS, lambda m: _shmm(m)['non_emitting'].__setitem__(0, -32768))
    v['unknown_chunk'] = bent(MT, lambda m: m['SCRR'].update(_id='SCRX'))
    v['network_version_3'] = bent(MT, lambda m: m['VDNN'].update(_version=3))
    v['spotter_version_3'] = bent(MT, lambda m: m['MTSP'].update(_version=3))
    v['version_text_version_1'] = bent(MT, lambda m: m['VTLM'].update(_version=1))
    v['nested_hmm_version_1'] = bent(HS, lambda m: _shmm(m).update(_version=1))
    v['nested_chunk_at_top_level'] = bent(MT, lambda m: (m.update(SYMT={'entries': [('x', 1)]}),
                                                         m['order'].insert(1, 'SYMT')))
    v['companion_hmm_under_another_id'] = bent(HS, lambda m: m['HSSP']['keyword_hmms'][0]['models'][1].update(
        _id='SYMT'))
    v['svm_where_keyword_hmm_belongs'] = bent(HS, lambda m: _khmm_children(m, ['SYMT', 'VSVM', 'KHMM']))
    v['network_kind_2'] = bent(MT, lambda m: m['VDNN'].update(kind=2))
    v['network_size_field_too_large'] = bent(MT, lambda m: m['VDNN'].update(_extra=b'\0' * 4))
    v['feat_size_field_too_small'] = bent(MT, lambda m: m['FEAT'].update(_size=len(feat_payload(m['FEAT'])) - 4,
                                                                         _extra=b''))
    v['chunk_size_negative'] = bent(MT, lambda m: m['SCRR'].update(_size=-16))
    v['chunk_size_past_image'] = bent(MT, lambda m: m['MTSP'].update(_size=1 << 20))
    v['nested_size_past_parent'] = bent(HS, lambda m: m['HSSP']['svms'][1].update(_size=1 << 16))
    v['version_text_cut_short'] = bent(MT, lambda m: chunk('VTLM', 0, text('short', 20)))
    v['version_text_without_zero'] = bent(MT, lambda m: m['VTLM'].update(text=b'v' * 48))
    v['keyword_without_zero'] = bent(MT, lambda m: m['MTSP']['targets'][1].update(keyword=b'k' * 16))
    v['symbol_without_zero'] = bent(HS, lambda m: m['HSSP']['symbols']['entries'].__setitem__(1, (b's' * 16, 9)))
    v['spotter_name_without_zero'] = bent(HS, lambda m: m['HSSP'].update(name=b'n' * 16))
    v['keyword_hmm_name_without_zero'] = bent(HS, lambda m: m['HSSP']['keyword_hmms'][1].update(keyword=b'h' * 16))
    v['no_front_end'] = bent(MT, lambda m: m['order'].remove('FEAT'))
    v['no_scorer'] = bent(MT, lambda m: m['order'].remove('SCRR'))
    v['no_version_text'] = bent(MT, lambda m: m['order'].remove('VTLM'))
    v['version_text_not_first'] = bent(MT, lambda m: m.update(order=['VDNN', 'VTLM', 'FEAT', 'SCRR', 'MTSP']))
    v['scorer_twice'] = bent(MT, lambda m: (m.update({'SCRR#2': scorer(window_rows=6)}), m['order'].append('SCRR#2')))
    v['accelerator_input_negative'] = bent(ACC, lambda m: m['VDNN'].update(input_length_field=-1))
    v['engine_input_621'] = bent(MT, lambda m: (_layers(m, [(18, 1), (3, 0)], input_length=621)))
    v['engine_layers_10'] = bent(MT, lambda m: _layers(m, [(8, 1)] * 9 + [(3, 0)]))
    v['engine_layers_9'] = bent(MT, lambda m: _layers(m, [(8, 1)] * 8 + [(3, 0)]))
    v['feat_upper_halves_set'] = bent(MT, lambda m: m['FEAT'].update(_upper=0xBEEF))

    # The limits of the engine's records.
    v['targets_3'] = bent(MT, lambda m: m['MTSP']['targets'].append(copy.deepcopy(m['MTSP']['targets'][0])))
    v['targets_count_negative'] = bent(MT, lambda m: m['MTSP'].update(count=-1, targets=[]))
    v['average_length_0'] = bent(MT, lambda m: m['MTSP']['targets'][0].update(average_length=0))
    v['average_length_71'] = bent(MT, lambda m: m['MTSP']['targets'][0].update(average_length=71))
    v['average_length_70'] = bent(MT, lambda m: m['MTSP']['targets'][0].update(average_length=70))
    v['target_outputs_5'] = bent(MT, lambda m: _with_targets_output(m, 5))
    v['target_outputs_4'] = bent(MT, lambda m: _with_targets_output(m, 4))
    v['target_output_index_at_outputs'] = bent(MT, lambda m: m['MTSP']['targets'][1].update(output_index=3))
    v['target_output_index_negative'] = bent(MT, lambda m: m['MTSP']['targets'][1].update(output_index=-1))
    v['layer_outputs_0'] = bent(MT, lambda m: _layers(m, [(0, 1), (3, 0)]))
    v['layer_outputs_621'] = bent(MT, lambda m: _layers(m, [(621, 1), (3, 0)]))
    v['layer_outputs_620'] = bent(MT, lambda m: _layers(m, [(620, 1), (3, 0)]))
    v['layer_kind_3'] = bent(MT, lambda m: m['VDNN']['layers'][1].update(kind=3))
    v['layer_kind_negative'] = bent(MT, lambda m: m['VDNN']['layers'][0].update(kind=-1))
    v['output_layer_before_the_last'] = bent(MT, lambda m: m['VDNN']['layers'][1].update(kind=0))
    v['layer_input_not_previous_output'] = bent(MT, lambda m: m['VDNN']['layers'][1].update(
        {'in': 17, 'weights': m['VDNN']['layers'][1]['weights'][:, :17]}))
    v['first_layer_input_not_network_input'] = bent(MT, lambda m: m['VDNN'].update(input_length=64))
    v['last_layer_output_not_outputs'] = bent(MT, lambda m: m['VDNN'].update(outputs=4, priors=np.zeros(4)))
    v['frame_skip_negative'] = bent(MT, lambda m: m['SCRR'].update(frame_skip=-1))
    v['window_rows_0'] = bent(MT, lambda m: m['SCRR'].update(window_rows=0))
    v['window_31_rows_of_60'] = bent(MT, lambda m: m['SCRR'].update(window_rows=31))
    v['window_32_rows_of_60'] = bent(MT, lambda m: m['SCRR'].update(window_rows=32))
    v['scores_25_rows_of_6'] = bent(HS, lambda m: m['SCRR'].update(window_rows=25))
    v['scores_26_rows_of_6'] = bent(HS, lambda m: m['SCRR'].update(window_rows=26))
    v['row_longer_than_engine_input'] = bent(MT, lambda m: _feat_context(m, 1, 1, (-1, 0, 1, 1)))
    v['row_longer_than_accelerator_input'] = bent(ACC, lambda m: m['VDNN'].update(input_length_field=56))
    v['row_within_accelerator_input'] = bent(ACC, lambda m: m['VDNN'].update(input_length_field=57))
    v['feature_count_19'] = bent(MT, lambda m: m['FEAT'].update(feature_count=19, norm_offsets=[0] * 19,
                                                                norm_scales=[1] * 19))
    v['row_not_offsets_times_features'] = bent(MT, lambda m: m['FEAT'].update(window_row_length=40))
    v['row_without_context_not_one_frame'] = bent(MT, lambda m: _feat_context(m, 0, 0, (0, 0)))
    v['row_without_context'] = bent(MT, lambda m: _feat_context(m, 0, 0, (0,)))
    v['offset_past_right_context'] = bent(MT, lambda m: _feat_context(m, 1, 1, (-1, 0, 2)))
    v['offset_past_left_context'] = bent(MT, lambda m: _feat_context(m, 1, 1, (-2, 0, 1)))
    v['context_65_frames'] = bent(MT, lambda m: _feat_context(m, 32, 32, (-32, 0, 32)))
    v['context_64_frames'] = bent(MT, lambda m: _feat_context(m, 32, 31, (-32, 0, 31)))
    v['left_context_negative'] = bent(MT, lambda m: _feat_context(m, -1, 1, (0, 1)))
    v['sample_rate_8000'] = bent(MT, lambda m: m['FEAT'].update(sample_rate=8000))
    v['frame_shift_20_ms'] = bent(MT, lambda m: m['FEAT'].update(frame_shift_ms=20.0))
    v['window_30_ms'] = bent(MT, lambda m: m['FEAT'].update(window_length_ms=30.0))
    v['hmm_value_0'] = bent(HS, lambda m: _shmm(m)['values'].__setitem__(4, 0))
    v['hmm_range_length_not_states_plus_1'] = bent(HS, lambda m: (_shmm(m)['values'].__setitem__(3, 7),
                                                                  _shmm(m)['non_emitting'].append(8),
                                                                  _shmm(m)['emitting'].append(8)))
    v['hmm_destination_past_states'] = bent(HS, lambda m: _bend_arc(_shmm(m), 2, 4, _shmm(m)['values'][1]))
    v['hmm_destination_negative'] = bent(HS, lambda m: _bend_arc(_shmm(m), 2, 4, -1))
    v['hmm_range_falling'] = bent(HS, lambda m: _shmm(m)['emitting'].__setitem__(2, 1))
    v['hmm_range_past_arcs'] = bent(HS, lambda m: _shmm(m)['non_emitting'].__setitem__(-1, 99))
    v['hmm_final_past_states'] = bent(HS, lambda m: _shmm(m)['finals'].__setitem__(0, (5, 0.5)))
    v['hmm_score_index_at_outputs'] = bent(HS, lambda m: _bend_arc(_shmm(m), 3, 7, 6))
    v['hmm_score_index_negative'] = bent(HS, lambda m: _bend_arc(_shmm(m), 3, 7, -1))
    v['second_keyword_score_index_at_outputs'] = bent(HS, lambda m: _bend_arc(
        m['HSSP']['keyword_hmms'][1]['models'][1], 1, 7, 6))
    v['symbols_count_negative'] = bent(HS, lambda m: m['HSSP']['symbols'].update(count=-1, entries=[]))
    v['symbols_count_past_chunk'] = bent(HS, lambda m: m['HSSP']['symbols'].update(count=4))
    v['svm_dimension_68'] = bent(HS, lambda m: m['HSSP']['svms'].__setitem__(0, svm(np.random.default_rng(5), 68)))
    v['svm_dimension_67'] = bent(HS, lambda m: m['HSSP']['svms'].__setitem__(0, svm(np.random.default_rng(5), 67)))
    v['svm_dimension_negative'] = bent(HS, lambda m: m['HSSP']['svms'][1].update(dimension=-1))
    v['svm_selection_94'] = bent(HS, lambda m: m['HSSP']['svms'][0]['selection'].__setitem__(2, 94))
    v['svm_selection_93'] = bent(HS, lambda m: m['HSSP']['svms'][0]['selection'].__setitem__(2, 93))
    v['svm_selection_negative'] = bent(HS, lambda m: m['HSSP']['svms'][1]['selection'].__setitem__(0, -1))
    v['reference_a_at_outputs'] = bent(HS, lambda m: m['HSSP'].update(reference_a=6))
    v['reference_b_at_outputs'] = bent(HS, lambda m: m['HSSP'].update(reference_b=6))
    v['reference_b_negative'] = bent(HS, lambda m: m['HSSP'].update(reference_b=-1))
    v['score_stride_49'] = bent(HS, lambda m: m['SCRR'].update(orchestra_value=49))
    v['first_search_flag_0'] = bent(HS, lambda m: m['HSSP'].update(first_search=0))
    v['one_keyword_hmm_without_svm'] = bent(HS, lambda m: m['HSSP'].update(has_first_svm=0, has_second_hmm=0,
                                                                          has_second_svm=0))
    return v


def _bend_arc(hmm, arc, column, value):
    a = list(hmm['arcs'][arc])
    a[column] = value
    hmm['arcs'][arc] = tuple(a)


# ---------------------------------------------------------------------------------------------------------------------
# Command line


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def write_test_images(directory):
    os.makedirs(os.path.join(directory, 'variants'), exist_ok=True)
    for name, builder in MODELS.items():
        model = builder()
        write(os.path.join(directory, name + '.bin'), encode(model))
        write(os.path.join(directory, name + '.fields'), fields_text(model).encode('ascii'))
    for name, data in variants().items():
        write(os.path.join(directory, 'variants', name + '.bin'), data)
    for name, builder in {'hmm_svm_scripted': scripted_hmm_svm_model, **TONE_MODELS}.items():
        model = builder()
        write(os.path.join(directory, name + '.bin'), encode(model))
        write(os.path.join(directory, name + '.fields'), fields_text(model).encode('ascii'))


FUZZ_SEED_VARIANTS = ('priors_50_in_version_1', 'version_text_size_field_0', 'one_keyword_hmm_without_svm',
                      'row_without_context', 'hmm_range_value_32768', 'blobs_before_network')


def write_fuzz_seeds(directory):
    os.makedirs(directory, exist_ok=True)
    for name, builder in MODELS.items():
        write(os.path.join(directory, name + '.bin'), encode(builder()))
    bent_images = variants()
    for name in FUZZ_SEED_VARIANTS:
        write(os.path.join(directory, name + '.bin'), bent_images[name])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = parser.add_subparsers(dest='command', required=True)
    sub.add_parser('test-images').add_argument('directory')
    sub.add_parser('fuzz-seeds').add_argument('directory')
    one = sub.add_parser('write')
    one.add_argument('kind', choices=[k.replace('_', '-') for k in MODELS])
    one.add_argument('out')
    one.add_argument('--seed', type=int)
    args = parser.parse_args()
    if args.command == 'test-images':
        write_test_images(args.directory)
    elif args.command == 'fuzz-seeds':
        write_fuzz_seeds(args.directory)
    else:
        builder = MODELS[args.kind.replace('-', '_')]
        write(args.out, encode(builder() if args.seed is None else builder(args.seed)))


if __name__ == '__main__':
    main()
