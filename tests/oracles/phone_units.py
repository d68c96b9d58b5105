#!/usr/bin/python3
"""Model of the units a phone takes in one context: the acoustic units chosen from a names object's maps or full
context table, and the share of the phone's duration limits each unit gets.

Usage: phone_units.py QUERIES. QUERIES is a file of rows in the "x" + hexadecimal byte form of the test oracles, a
row per query: names description (JSON text or @name, as tools/search_writer.py reads it), phone, left phone, right
phone, minimum and maximum duration (decimal). The left phone is "start" at the network's start, the right phone
"end" at its end; phone indexes at or above the phone count name temporary phones.

For each query this prints, in the same byte form, one row per unit sequence: the query's number, "units", then
unit, minimum and maximum for each unit in order; or one row: the query's number, "error", the code and the text.
A phone standing alone between both edges whose units come in exactly two positions has one sequence for every
pair of a first-position unit and a last-position unit; any other query has one sequence.

Rules modelled:
- A temporary phone stands for its mapped phone; both its durations 0: code 8 "Unresolved temporary phoneme";
  an index past phones and temporary phones, or a mapping to no phone: code 8 "Unknown phoneme encountered";
  durations both 0: code 8 "Unable to use phoneme with attributes (minDur,maxDur) all zero".
- Positions: the states of the full context table, else the present parts among left map, context-independent
  unit (65535: absent) and right map, in that order; none: code 8 "no nodes created".
- At the network's edges the boundary phone is the context; a phone of several positions drops its first position
  at the start and its last at the end (a phone of one position keeps it: it would have no unit otherwise).
- A unit is usable when it is at most 65533, below outputs + extra units + special units, and, for an extra unit,
  mapped to an output; a context index must lie inside its map or table. Failures: code 15 with the texts of the
  table, left map, context-independent unit, right map and lone two-position phone.
- Durations (16-bit): a phone whose name begins with "." over more than two positions, maximum 301 or more:
  minimum ceil(m / 3), maximum 100 at the first and last position and x / (K - 2) - 200 between; otherwise
  ceil(m / K) and ceil(x / K). A minimum below 5 becomes 5.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import search_writer  # noqa: E402  (the names description as the writer stores it)

NO_UNIT = 65533


class Failure(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


def text_at(pool, offset):
    data = bytes(pool)
    return data[offset:data.index(b"\x00", offset)].decode("latin-1")


class Names:
    def __init__(self, rec):
        self.rec = rec
        self.n = rec["entryCount"]
        self.entries = rec["entries"]
        self.maps = rec["maps"]

    def name(self, phone):
        if phone < self.n:
            return text_at(self.rec["textA"], self.entries[phone]["nameOffset"])
        return text_at(self.rec["textA"], self.maps[phone - self.n]["value"])

    def resolve(self, phone):
        """The phone a (possibly temporary) phone stands for."""
        if phone >= self.n + len(self.maps):
            raise Failure(8, "Unknown phoneme encountered")
        if phone < self.n:
            return phone
        entry = self.maps[phone - self.n]
        if entry["second"] == 0 and entry["third"] == 0:
            raise Failure(8, 'Unresolved temporary phoneme "%s"' % self.name(phone))
        if entry["first"] >= self.n:
            raise Failure(8, "Unknown phoneme encountered")
        return entry["first"]

    def usable(self, unit):
        rec = self.rec
        first_extra, extras = rec["firstAliasId"], rec["aliasCount"]
        if unit > NO_UNIT or unit >= first_extra + extras + rec["trailingIdCount"]:
            return False
        if first_extra <= unit < first_extra + extras:
            return rec["aliasTable"][unit - first_extra] < first_extra
        return True


def positions_of(entry):
    """The positions of a phone: state numbers with a table, else the present parts "L", "C", "R"."""
    if entry["entryType"] != 0:
        return list(range(entry["entryType"]))
    parts = []
    if entry["countA"] > 0:
        parts.append("L")
    if entry["v0"] != 65535:
        parts.append("C")
    if entry["countB"] > 0:
        parts.append("R")
    return parts


def select(names, phone, entry, position, left, right):
    """The unit of one position between left and right (phones of the names object)."""
    n = names.n
    pn, ln, rn = names.name(phone), names.name(left), names.name(right)
    if isinstance(position, int):
        index = position * n * n + left * n + right
        if index >= entry["countT"]:
            raise Failure(15, "Error in applyAcousticModelInPlace() UNKNOWN: phn '%s' from '%s' to '%s'\n"
                          % (pn, ln, rn))
        unit = entry["arrayT"][index]
        if not names.usable(unit):
            raise Failure(15, "Error in applyAcousticModelInPlace(): phn '%s' from '%s' to '%s'\n" % (pn, ln, rn))
        return unit
    if position == "L":
        unit = entry["arrayA"][left] if left < entry["countA"] else 65535
        if not names.usable(unit):
            raise Failure(15, "Error in applyAcousticModelInPlace(): phn '%s' leftPhn '%s'\n" % (pn, ln))
        return unit
    if position == "C":
        if not names.usable(entry["v0"]):
            raise Failure(15, "Error in applyAcousticModelInPlace(): CI phn '%s'\n" % pn)
        return entry["v0"]
    unit = entry["arrayB"][right] if right < entry["countB"] else 65535
    if not names.usable(unit):
        raise Failure(15, "Error in applyAcousticModelInPlace(): phn '%s' right phn '%s'\n" % (pn, rn))
    return unit


def ceil_div(a, b):
    return -(-a // b)


def split_duration(name, minimum, maximum, k, positions):
    """Minimum and maximum of the unit at position k of positions."""
    if name.startswith(".") and positions > 2 and maximum >= 301:
        low = ceil_div(minimum, 3)
        high = 100 if k in (0, positions - 1) else maximum // (positions - 2) - 200
    else:
        count = max(positions, 1)
        low, high = ceil_div(minimum, count), ceil_div(maximum, count)
    return max(low, 5), high


def lone_units(names, phone, entry, position, side):
    """Every unit a lone two-position phone may take at one position (side 0 the first, 1 the last)."""
    n = names.n
    pn = names.name(phone)
    if isinstance(position, int):
        cells = range(position * n * n, (position + 1) * n * n)
        units = [(entry["arrayT"][i] if i < entry["countT"] else 65535, i // n % n if side == 0 else i % n)
                 for i in cells]
    elif position == "C":
        if not names.usable(entry["v0"]):
            raise Failure(15, "Error in applyAcousticModelInPlace(): CI phn '%s'\n" % pn)
        return [entry["v0"]]
    else:
        table = entry["arrayA"] if position == "L" else entry["arrayB"]
        units = [(u, i) for i, u in enumerate(table)]
    found = []
    for unit, context in units:
        if not names.usable(unit):
            if side == 0:
                raise Failure(15, "Error in expandSingleNode(): phn '%s' from '%s'" % (pn, names.name(context)))
            raise Failure(15, "Error in expandSingleNode(): phn '%s' to '%s'\n" % (pn, names.name(context)))
        if unit not in found:
            found.append(unit)
    return found


def sequences(names, phone, left, right, minimum, maximum):
    """The unit sequences of phone between left and right ("start", "end" or phones): lists of (unit, min, max)."""
    realised = names.resolve(phone)
    if minimum == 0 and maximum == 0:
        raise Failure(8, "Unable to use phoneme with attributes (minDur,maxDur) all zero: %s" % names.name(phone))
    boundary = names.rec["extraValue"]
    at_start, at_end = left == "start", right == "end"
    left_phone = boundary if at_start else names.resolve(left)
    right_phone = boundary if at_end else names.resolve(right)
    entry = names.entries[realised]
    positions = positions_of(entry)
    count = len(positions)
    if count == 0:
        raise Failure(8, "no nodes created")
    name = names.name(realised)
    kept = list(range(count))
    if count > 1 and at_start:
        kept = kept[1:]
    if count > 1 and at_end:
        kept = kept[:-1]
    if not kept:
        first = lone_units(names, realised, entry, positions[0], 0)
        last = lone_units(names, realised, entry, positions[1], 1)
        d0, d1 = split_duration(name, minimum, maximum, 0, 2), split_duration(name, minimum, maximum, 1, 2)
        return [[(u, *d0), (v, *d1)] for u in first for v in last]
    return [[(select(names, realised, entry, positions[k], left_phone, right_phone),
              *split_duration(name, minimum, maximum, k, count)) for k in kept]]


def field(text):
    return "x" + text.encode("latin-1").hex()


def unfield(token):
    return bytes.fromhex(token[1:]).decode("latin-1")


def context(token):
    return token if token in ("start", "end") else int(token)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    loaded = {}
    out = []
    with open(argv[1], encoding="ascii") as f:
        rows = [[unfield(t) for t in line.split()] for line in f if line.strip()]
    for number, (desc, phone, left, right, minimum, maximum) in enumerate(rows):
        if desc not in loaded:
            loaded[desc] = Names(search_writer.names_record(search_writer.load_names_description(desc)))
        try:
            for seq in sequences(loaded[desc], int(phone), context(left), context(right), int(minimum), int(maximum)):
                out.append([str(number), "units"] + [str(v) for unit in seq for v in unit])
        except Failure as failure:
            out.append([str(number), "error", str(failure.code), failure.text])
    for row in out:
        print(" ".join(field(t) for t in row))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
