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


def dnn_record(scales, w1q, w2q):
    """"dnn/cC": layer count, scale count, weight count, layer sizes, layer flags (sigmoid hidden, log-sigmoid
    output), row scales, weights."""
    s1, s0 = w1q.shape
    s2 = w2q.shape[0]
    payload = u16([3, s1 + s2]) + struct.pack(">I", s1 * s0 + s2 * s1) + u16([s0, s1, s2]) + bytes([131, 0, 1])
    payload += u16(scales) + s8(w1q.ravel()) + s8(w2q.ravel())
    return object_record("dnn/cC", payload)


def keyed_object(key, record, kind=0):
    """"keyed/object": the key (NUL included), the whole record as its value, the kind word."""
    k = key.encode("ascii") + b"\x00"
    payload = struct.pack(">I", len(k)) + k + struct.pack(">I", len(record)) + record + struct.pack(">i", kind)
    return object_record("keyed/object", payload)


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
