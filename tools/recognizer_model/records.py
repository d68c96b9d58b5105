"""The model's stored records by the object-file wire rules: fields in declaration order, numbers big-endian, each
count written once before the first array it counts."""
import struct

from search_writer import NAMES_FIELDS, encode_fields, names_crc, names_record, object_record

from . import network

SPECIALS = [".garbage", ".any", ".nota"]


def u16(values):
    return b"".join(struct.pack(">H", int(v) & 0xFFFF) for v in values)


def s8(values):
    return bytes(int(v) & 0xFF for v in values)


def cnn_record(scales, w1q, w2q):
    """"nn/cnnC": sizes, table length, scale count, weight count, both tables, row scales, weights."""
    s1, s0 = w1q.shape
    s2 = w2q.shape[0]
    payload = u16([s0, s1, s2, 64, s1 + s2]) + struct.pack(">I", s1 * s0 + s2 * s1)
    payload += u16(network.sigmoid_table()) + u16(network.log_sigmoid_table()) + u16(scales)
    payload += s8(w1q.ravel()) + s8(w2q.ravel())
    return object_record("nn/cnnC", payload)


def dnn_record(sizes, flags, scales, weights):
    """"dnn/cC": layer count, scale count, weight count, layer sizes, layer flags, row scales, each layer's 8-bit
    weights row after row."""
    count = sum(w.size for w in weights)
    payload = u16([len(sizes), len(scales)]) + struct.pack(">I", count) + u16(sizes) + bytes(flags)
    payload += u16(scales) + b"".join(s8(w.ravel()) for w in weights)
    return object_record("dnn/cC", payload)


def three_layer_dnn_record(scales, w1q, w2q):
    """The compact network as a "dnn/cC" record: sigmoid hidden layer, log-sigmoid output, no bias but the
    input's."""
    return dnn_record([w1q.shape[1], w1q.shape[0], w2q.shape[0]], [131, 0, 1], scales, [w1q, w2q])


def keyed_object(key, record, kind=0):
    """"keyed/object": the key (NUL included), the whole record as its value, the kind word."""
    k = key.encode("ascii") + b"\x00"
    payload = struct.pack(">I", len(k)) + k + struct.pack(">I", len(record)) + record + struct.pack(">i", kind)
    return object_record("keyed/object", payload)


def keyed_s32(key, values, kind=0):
    """"keyed/s32": the key (NUL included), its 32-bit values, the kind word."""
    k = key.encode("ascii") + b"\x00"
    payload = struct.pack(">I", len(k)) + k + struct.pack(">I", len(values))
    payload += b"".join(struct.pack(">i", int(v)) for v in values) + struct.pack(">i", kind)
    return object_record("keyed/s32", payload)


def raw_record(data):
    return object_record("raw", struct.pack(">I", len(data)) + data)


def model_header(crossmodel, shortpen, longpen, garbage, any_value, nota):
    """The 24-byte header, in the reader's native (little-endian) order."""
    return raw_record(struct.pack("<6f", crossmodel, shortpen, longpen, garbage, any_value, nota))


def names_description(phones, durations):
    """One phone entry per output, each phone its own context-independent unit; the special units follow."""
    return {"phones": [[p, durations[p][0], durations[p][1]] for p in phones], "units": phones + SPECIALS,
            "specials": len(SPECIALS), "boundary": phones.index(".pau")}


def names_object(desc):
    rec = names_record(desc)
    return object_record("nn/descript3", encode_fields(NAMES_FIELDS, rec)), names_crc(rec)
