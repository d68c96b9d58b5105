#!/usr/bin/python3
"""Bit-serial model of the names-object checksums.

Each argument is one names object as JSON: {"phones": P, "textB": [bytes], "entries": [[v0, v1, v2, v3, [A], [B],
[T]], ...], "maps": [[value, first, second, third], ...]}. For each object this prints two numbers: the plain
checksum and the speaker-record checksum.

The checksum is a CRC-32 with polynomial 0xDEADBEEF, most significant bit first, starting from 0 without a final
inversion, over 16-bit units fed from bit 15 down to bit 0: entry count, map count, phone count; each byte of text
B; per entry its first, third and fourth values, then arrays A, B and T; per map its three 16-bit values. The
speaker-record checksum counts and feeds only the maps whose second and third values are both non-zero.
"""
import json
import sys

POLY = 0xDEADBEEF


def feed(crc, unit):
    for bit in range(15, -1, -1):
        data = (unit >> bit) & 1
        out = (crc >> 31) & 1
        crc = (crc << 1) & 0xFFFFFFFF
        if out != data:
            crc ^= POLY
    return crc


def units(obj, speaker):
    maps = obj["maps"]
    if speaker:
        maps = [m for m in maps if m[2] != 0 and m[3] != 0]
    yield len(obj["entries"])
    yield len(maps)
    yield obj["phones"]
    yield from obj["textB"]
    for v0, _v1, v2, v3, a, b, t in obj["entries"]:
        yield v0
        yield v2
        yield v3
        yield from a
        yield from b
        yield from t
    for _value, first, second, third in maps:
        yield first
        yield second
        yield third


def checksum(obj, speaker):
    crc = 0
    for unit in units(obj, speaker):
        crc = feed(crc, unit)
    return crc


def main():
    for arg in sys.argv[1:]:
        obj = json.loads(arg)
        print(checksum(obj, False))
        print(checksum(obj, True))


if __name__ == "__main__":
    main()
