#!/usr/bin/env python3
"""Model of cutting names objects down to the units that search networks and further users refer to.

usage: speaker_prune.py INPUT.json

INPUT holds "names" (names objects with the fields of the stored record), "nets" (search networks: blockStart,
NNN, models' outputs, S, stateModel, succCount, predCount, arcStart, arcs) and the further users of names object 0:
"entryLists" (their second value), "pairLists" (entries of three values, the third), "rangeLists" (items [start,
count] into "units") and "codedLists" (items whose low 24 bits are offsets into "stream").

Prints -2 when a network does not fit the names objects; otherwise, per names object, -1 when it cannot be pruned,
else the pruned object: phone, temporary-phone, unit, output, extra and special counts, the boundary phone, the
phone name pool (length, bytes), the unit name pool (length, bytes), the unit name offsets, the extra-unit map, per
phone its left and right counts, context-independent unit, running index, durations, name offset, table state
count, table size, left map, right map and table, per temporary phone its name offset, phone and durations.
"""
import json
import sys

NONE = 65535
CHAIN = 65535
INDEX_MASK = 0x1FFFFFFF


class Damaged(Exception):
    pass


def text(pool, offset):
    end = pool.index(0, offset)
    return bytes(pool[offset:end])


def phone_name(n, p):
    return text(n["textA"], n["entries"][p]["nameOffset"])


def unit_name(n, u):
    return text(n["textB"], n["phoneValues"][u])


def units_of(entry):
    """Every unit a phone entry refers to."""
    return [entry["value0"]] + entry["arrayA"] + entry["arrayB"] + entry["arrayT"]


def phone_of_unit(n, unit):
    for p, e in enumerate(n["entries"]):
        if unit in units_of(e):
            return p
    return None


def same_phone(names, a, phone, b):
    if a == b:
        return phone
    wanted = phone_name(names[a], phone)
    for p in range(len(names[b]["entries"])):
        if phone_name(names[b], p) == wanted:
            return p
    return names[b]["extraValue"]


def block_of(net, output):
    block = 0
    for k in range(net["NNN"]):
        if net["blockStart"][k] <= output:
            block = k
    return block, output - (net["blockStart"][block] if net["NNN"] else 0)


def successors(net, s):
    if net["succCount"][s] == CHAIN:
        return [s - 1] if s > 0 else []
    first = net["arcStart"][s] & INDEX_MASK
    if net["predCount"][s] != CHAIN:
        first += net["predCount"][s]
    return [t for t in net["arcs"][first:first + net["succCount"][s]] if t < net["S"]]


def mark(inp, names):
    units = [set() for _ in names]
    phones = [set() for _ in names]
    for net in inp["nets"]:
        for out in net["outputs"]:
            k, s = block_of(net, out)
            if k >= len(names) or s < 0 or s >= names[k]["phoneCount"]:
                raise Damaged()
            units[k].add(s)
        for a in range(net["S"]):
            for b in successors(net, a):
                ka, sa = block_of(net, net["outputs"][net["stateModel"][a]])
                kb, sb = block_of(net, net["outputs"][net["stateModel"][b]])
                if ka == kb:
                    continue
                pa, pb = phone_of_unit(names[ka], sa), phone_of_unit(names[kb], sb)
                if pa is None or pb is None:
                    continue
                phones[kb].add(same_phone(names, ka, pa, kb))
                phones[ka].add(same_phone(names, kb, pb, ka))
    users = units[0]
    for r in inp.get("rangeLists", []):
        for start, count in r["items"]:
            users.update(r["units"][start:start + count])
    for pairs in inp.get("pairLists", []):
        users.update(e[2] for e in pairs)
    users.update(e[1] for e in inp.get("entryLists", []))
    for c in inp.get("codedLists", []):
        stream = c["stream"]
        for item in c["items"]:
            at = item & 0xFFFFFF
            while at < len(stream) and stream[at] & 0x80:
                at += 1
            while at < len(stream):
                lead = stream[at]
                if lead & 0x40:
                    if at + 1 >= len(stream):
                        break
                    users.add(((lead & 0x3F) << 8) | stream[at + 1])
                    at += 2
                else:
                    users.add(lead & 0x3F)
                    at += 1
                if not lead & 0x80:
                    break
    for k, n in enumerate(names):
        units[k] = {u for u in units[k] if u < n["phoneCount"]}
        for i, target in enumerate(n["aliasTable"]):
            if target in units[k]:
                units[k].add(n["firstAliasId"] + i)
    return units, phones


def pause_unit(n):
    if n["extraValue"] >= len(n["entries"]):
        return None
    e = n["entries"][n["extraValue"]]
    ok = [u for u in e["arrayT"] if u < n["phoneCount"]]
    if ok:
        return ok[0]
    if e["value0"] < n["phoneCount"]:
        return e["value0"]
    side = e["arrayA"] if e["arrayA"] else e["arrayB"]
    ok = [u for u in side if u != e["value0"] and u < n["phoneCount"]]
    return ok[0] if ok else None


def prune(n, kept_units, marked_phones):
    N = len(n["entries"])
    R, M, X = n["firstAliasId"], n["aliasCount"], n["trailingIdCount"]
    triphone = any(len(e["arrayA"]) > N or len(e["arrayB"]) > N for e in n["entries"])
    pause = pause_unit(n)
    if pause is not None:
        kept_units.add(pause)
    kept_units.update(range(R + M, R + M + X))
    for i in range(M):
        if R + i in kept_units:
            kept_units.add(n["aliasTable"][i])
    kept_phones = [p in marked_phones or any(u in kept_units for u in units_of(e))
                   for p, e in enumerate(n["entries"])]
    if triphone and any(not kept_phones[p] and e["arrayT"] for p, e in enumerate(n["entries"])):
        return None
    if pause is None or not kept_phones[n["extraValue"]]:
        return None
    kept_temps = [m["first"] < N and kept_phones[m["first"]] for m in n["maps"]]
    new_phone = {}
    for p in range(N):
        if kept_phones[p]:
            new_phone[p] = len(new_phone)
    new_unit = {}
    for u in range(n["phoneCount"]):
        if u in kept_units:
            new_unit[u] = len(new_unit)
    if not new_phone or not new_unit:
        return None
    Np = len(new_phone)

    def tr(u):
        return new_unit.get(u, NONE)

    text_a, entries, spare_maps = [], [], 0

    def add(pool, name):
        offset = len(pool)
        pool.extend(name + b"\0")
        return offset

    for p in range(N):
        if not kept_phones[p]:
            continue
        e = n["entries"][p]
        out = dict(e)
        out["nameOffset"] = add(text_a, phone_name(n, p))
        out["value0"] = tr(e["value0"])
        for side in ("arrayA", "arrayB"):
            old = e[side]
            if not old:
                continue
            spare = triphone and len(old) > N
            new = [NONE] * (Np + (1 if spare else 0))
            for j in range(min(len(old), N)):
                if j in new_phone:
                    new[new_phone[j]] = tr(old[j])
            if spare:
                new[Np] = tr(old[N])
                spare_maps += 1
            out[side] = new
        states = max(e["entryType"], 0)
        table = [NONE] * (states * Np * Np)
        for s in range(states):
            for l in new_phone:
                for r in new_phone:
                    at = s * N * N + l * N + r
                    if at < len(e["arrayT"]):
                        table[s * Np * Np + new_phone[l] * Np + new_phone[r]] = tr(e["arrayT"][at])
        if p == n["extraValue"] and table and all(u == NONE for u in table):
            table[0] = tr(pause)
        out["arrayT"] = table
        entries.append(out)
    temps = []
    for t, m in enumerate(n["maps"]):
        if kept_temps[t]:
            temps.append({"value": add(text_a, text(n["textA"], m["value"])), "first": new_phone[m["first"]],
                          "second": m["second"], "third": m["third"]})
    text_b, offsets = [], []
    for u in sorted(new_unit):
        offsets.append(add(text_b, unit_name(n, u)))
    aliases = []
    for i in range(M):
        if R + i in kept_units:
            aliases.append(tr(n["aliasTable"][i]))
    if NONE in aliases:
        return None
    extra = sum(1 for u in range(R, R + M) if u in kept_units)
    special = sum(1 for u in range(R + M, R + M + X) if u in kept_units)
    if len(new_unit) - extra - special - spare_maps < 0:
        return None
    return {"entries": entries, "maps": temps, "textA": text_a, "textB": text_b, "phoneValues": offsets,
            "aliasTable": aliases, "phoneCount": len(new_unit), "aliasCount": extra, "trailingIdCount": special,
            "firstAliasId": len(new_unit) - extra - special - spare_maps, "extraValue": new_phone[n["extraValue"]]}


def dump(n):
    out = [len(n["entries"]), len(n["maps"]), n["phoneCount"], n["firstAliasId"], n["aliasCount"],
           n["trailingIdCount"], n["extraValue"], len(n["textA"])] + list(n["textA"])
    out += [len(n["textB"])] + list(n["textB"]) + list(n["phoneValues"]) + list(n["aliasTable"])
    for e in n["entries"]:
        out += [len(e["arrayA"]), len(e["arrayB"]), e["value0"], e["value1"], e["value2"], e["value3"],
                e["nameOffset"], max(e["entryType"], 0), len(e["arrayT"])]
        out += e["arrayA"] + e["arrayB"] + e["arrayT"]
    for m in n["maps"]:
        out += [m["value"], m["first"], m["second"], m["third"]]
    return out


def main(argv):
    with open(argv[1]) as f:
        inp = json.load(f)
    names = inp["names"]
    try:
        units, phones = mark(inp, names)
    except Damaged:
        print(-2)
        return
    values = []
    for k, n in enumerate(names):
        pruned = prune(n, units[k], phones[k])
        values += [-1] if pruned is None else dump(pruned)
    print(" ".join(str(v) for v in values))


if __name__ == "__main__":
    main(sys.argv)
