"""Unpacks a wake-word detection's metadata blob ("WWMD") with Python's struct module, from its wire description:
the tag "WWMD", the bytes 1 and 0, the host's byte-order mark (1 little-endian, 0 big-endian), the engine build text,
the model version text (each zero-terminated), the begin and end sample indices (int64), the keyword text, four
float32 scores, one int32 and three int64, one after another without gaps; the bytes after the last field are zero.

Usage: wwmd_blob.py HEX, the blob's bytes (its reported length) as hexadecimal. Prints, one number a line: 1 when the
tag is "WWMD", the two version bytes, the byte-order mark, the three texts each as its length then its bytes, the
begin and end indices, the four scores, the int32, the three int64, the bytes the fields take, and 1 when every
byte after them is zero.
"""
import struct
import sys


def main():
    blob = bytes.fromhex(sys.argv[1])
    order = '<' if blob[6] == 1 else '>'
    out = [1 if blob[:4] == b'WWMD' else 0, blob[4], blob[5], blob[6]]
    at = 7

    def text():
        nonlocal at
        end = blob.index(b'\0', at)
        raw = blob[at:end]
        at = end + 1
        return [len(raw)] + list(raw)

    def values(fmt):
        nonlocal at
        got = struct.unpack_from(order + fmt, blob, at)
        at += struct.calcsize(order + fmt)
        return list(got)

    out += text() + text()
    out += values('qq')
    out += text()
    scores = values('4f')
    out += [repr(s) for s in scores]
    out += values('i') + values('3q')
    out += [at, 1 if all(b == 0 for b in blob[at:]) else 0]
    print('\n'.join(str(v) for v in out))


if __name__ == '__main__':
    main()
