#!/usr/bin/env python3
"""Writes recognizer object files for the search: compiled search networks in the stored versions 10 to 15
("usearch/searchfC10" .. "usearch/searchfC15"), names objects ("nn/descript3") with their CRC, and frames of Q10
acoustic scores ("arrayS2D"), each from a small description; and version 15 networks broken in exactly one rule that
a decoder relies on.

The object-file format: records back to back, each a 4-byte big-endian length L = P + n + 2, the type name (n
bytes), 0x00, 0x0A, then the P payload bytes: the type's fields in declaration order, numbers big-endian, no tags,
each count field written once, before the first array it counts.

A network description is a dict (or a JSON file holding one):
  models        list of {"min", "max", "output", "bias", "sv" (default: output)}
  states        list of {"name", "model", "next": [state names], "markers": [marker names]}; a state that can reach
                itself (a listed self-successor included) is a loop state
  markers       marker names, word markers first; word_markers: how many are word markers (default: all)
  start         [[state name, start score], ...]; final: [[state name, final value], ...]
  start_scores  write the start scores (default true); final_values: write the final values (default false)
  outputs       nOutputs; blocks: [[block start, CRC], ...] (default [[0, 0xDEADBEEF]])
  flags, frame_period, sv_threshold (default -1024), extra (list), floors ({state name: floor}, others -32767),
  word_map (default the identity), chains (default true: one-entry neighbour lists in the chain form)
  alt_map (versions 13, 14), old ({"old1", "old2", "table", "old3"}: version 10)
States are numbered so that loop states come first (0 .. nLoopStates-1) and every other state's predecessors are
higher-numbered or loop states; each state's arc list holds its predecessor entries, then its successor entries
(states, then markers as S + marker); a state whose only predecessor is s+1 (only successor s-1, no markers) gets the
count 65535 and no entries.

A names description is a dict (or a JSON file holding one):
  phones        list of phones, each [name, min, max] (no maps; unit i, when there is one, as its context-independent
                unit) or {"name", "min", "max", "left": [unit per left phone], "right": [unit per right phone],
                "ci": unit (default 65535: none; 65534: refused), "states": k and "table": [units] (the full context
                table, unit of state s between left l and right r at s*N*N + l*N + r; default no table),
                "index": running index (default the phone's position)}
  units         unit names: the outputs, then the extra units, then the special units
  aliases       the extra-unit map (the output each extra unit uses); specials: how many special units
  temporary     [[name, mapped phone, min, max], ...] (both durations 0: unresolved)
  boundary      the boundary phone (default the last phone)
  base, break   instead of the above: a built-in description (NAMES_EXAMPLES) and the rules of NAMES_BROKEN that
                break it, in order
Unit values above 65533 mean no unit; the writer stores every value as given, so a description can hold map and
table indexes, units and extra-unit targets past their bounds.

Usage:
  search_writer.py network DESC VERSION OUT   DESC: a JSON file or @name of a built-in example; prints the values
                                              of each field written, a line per field (floats as bit patterns)
  search_writer.py numbers DESC               the state numbers: "name number", a line per state
  search_writer.py broken DESC RULE OUT       a version 15 network broken in RULE
  search_writer.py rules                      the rule names, a line each
  search_writer.py rule-count                 how many rules there are
  search_writer.py names DESC OUT             DESC: a names description (JSON text or file, below) or @name of a
                                              built-in one (@shapes); prints its CRC
  search_writer.py names-rules                the ways a names description can be broken ("break"), a line each
  search_writer.py frames JSON OUT            JSON: rows of Q10 scores (one row per frame)
  search_writer.py pairs DIR                  version 15 networks to join, DIR/pairKa.obj and DIR/pairKb.obj for
                                              each combination K of PAIR_BITS (bit k of K: PAIR_BITS[k]); prints
                                              how many pairs there are
"""
import json
import math
import struct
import sys

UNCHECKED = 0xDEADBEEF
CHAIN = 65535
CRC_POLY = 0xDEADBEEF

# Field lists: (name, code, count field). Codes: s/i/f inline 16-bit, 32-bit, float; c[] s[] i[] arrays of bytes,
# 16-bit, 32-bit values; m[] and m2[] arrays of "usearch/amodel" and "usearch/amodel2" entries.
COMMON_HEAD = ["nModels", "nStart", "nFinal", "nStartScores"]
U32_COUNTS = [("S", "i", None), ("nLoopStates", "i", None), ("nArcs", "i", None), ("namePoolSize", "i", None),
              ("framePeriod", "f", None)]


def arrays_to_start_scores(models_code):
    """The arrays blockStart .. startScores, which every version stores alike but for the form of its models."""
    return [("blockStart", "s[]", "NNN"), ("blockCrc", "i[]", "NNN"), ("models", models_code, "nModels"),
            ("markerName", "i[]", "nMarkers"), ("namePool", "c[]", "namePoolSize"), ("stateModel", "s[]", "S"),
            ("succCount", "s[]", "S"), ("predCount", "s[]", "S"), ("arcStart", "i[]", "S"), ("arcs", "i[]", "nArcs"),
            ("startStates", "i[]", "nStart"), ("finalStates", "i[]", "nFinal"),
            ("startScores", "s[]", "nStartScores")]


def inline16(names):
    """16-bit inline fields."""
    return [(n, "s", None) for n in names]


FLOORS_EXTRA = [("flags", "s", None), ("nFloors", "i", None), ("stateFloor", "s[]", "nFloors"), ("nExtra", "i", None),
                ("extra", "s[]", "nExtra")]

FIELDS = {
    10: inline16(COMMON_HEAD + ["nOld", "nMarkers", "nWordMarkers", "nOutputs", "NNN"]) + U32_COUNTS
    + arrays_to_start_scores("m[]")
    + [("old1", "s", None), ("old2", "s", None), ("oldTable", "i[]", "nOld"), ("old3", "s", None),
       ("nExtra", "i", None), ("extra", "s[]", "nExtra")],
    11: inline16(COMMON_HEAD + ["nMarkers", "nWordMarkers", "nOutputs", "NNN"]) + U32_COUNTS
    + arrays_to_start_scores("m[]") + FLOORS_EXTRA,
    12: inline16(COMMON_HEAD + ["nFinalValues", "nMarkers", "nWordMarkers", "nOutputs", "NNN"]) + U32_COUNTS
    + arrays_to_start_scores("m[]") + [("finalValues", "s[]", "nFinalValues")] + FLOORS_EXTRA,
    13: inline16(COMMON_HEAD + ["nFinalValues", "nAltMap", "nWordMap", "nMarkers", "nWordMarkers", "nOutputs", "NNN"])
    + U32_COUNTS + arrays_to_start_scores("m[]") + [("finalValues", "s[]", "nFinalValues")] + FLOORS_EXTRA
    + [("altMap", "s[]", "nAltMap"), ("wordMap", "s[]", "nWordMap")],
    15: inline16(COMMON_HEAD + ["nFinalValues", "nWordMap", "nMarkers", "nWordMarkers", "nOutputs", "NNN"])
    + U32_COUNTS + arrays_to_start_scores("m2[]") + [("finalValues", "s[]", "nFinalValues")] + FLOORS_EXTRA
    + [("wordMap", "s[]", "nWordMap"), ("svThreshold", "s", None)],
}
FIELDS[14] = FIELDS[13]

NAMES_FIELDS = [("entryCount", "s", None), ("mapCount", "s", None), ("entries", "e[]", "entryCount"),
                ("maps", "p[]", "mapCount"), ("textALength", "i", None), ("textA", "c[]", "textALength"),
                ("extraValue", "s", None), ("phoneCount", "s", None), ("phoneValues", "i[]", "phoneCount"),
                ("textBLength", "i", None), ("textB", "c[]", "textBLength"), ("aliasCount", "s", None),
                ("aliasTable", "s[]", "aliasCount"), ("firstAliasId", "s", None), ("trailingIdCount", "s", None)]
ENTRY_FIELDS = [("countA", "s", None), ("countB", "s", None), ("v0", "s", None), ("v1", "s", None), ("v2", "s", None),
                ("v3", "s", None), ("nameOffset", "i", None), ("arrayA", "s[]", "countA"),
                ("arrayB", "s[]", "countB"), ("entryType", "s", None), ("countT", "i", None),
                ("arrayT", "s[]", "countT")]
MAP_FIELDS = [("value", "i", None), ("first", "s", None), ("second", "s", None), ("third", "s", None)]
FRAMES_FIELDS = [("dims", "i2", None), ("dataCount", "i", None), ("data", "s[]", "dataCount")]


# ---- encoding ----

def float_bits(value):
    return struct.unpack(">I", struct.pack(">f", value))[0]


def pack_value(code, value):
    if code == "c":
        return struct.pack(">B", value & 0xFF)
    if code == "s":
        return struct.pack(">H", value & 0xFFFF)
    if code == "i":
        return struct.pack(">I", value & 0xFFFFFFFF)
    if code == "f":
        return struct.pack(">f", value)
    if code == "i2":
        return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in value)
    raise ValueError(code)


def pack_element(code, element):
    if code == "m[]":  # "usearch/amodel": minDur, maxDur, output, bias
        return struct.pack(">BBHH", element[0], element[1], element[2], element[3] & 0xFFFF)
    if code == "m2[]":  # "usearch/amodel2": minDur, maxDur, output, svOutput, bias
        return struct.pack(">BBHHH", element[0], element[1], element[2], element[3], element[4] & 0xFFFF)
    if code == "e[]":
        return encode_fields(ENTRY_FIELDS, element)
    if code == "p[]":
        return encode_fields(MAP_FIELDS, element)
    return pack_value(code[0], element)


def encode_fields(fields, record):
    """The payload: fields in order, each count written once, before the first array it counts."""
    out = bytearray()
    done = set()
    codes = {name: code for name, code, _ in fields}

    def put(name):
        if name not in done:
            done.add(name)
            out.extend(pack_value(codes[name], record[name]))

    for name, code, count in fields:
        if count is None:
            put(name)
            continue
        put(count)
        elements = record[name]
        assert len(elements) == record[count], name
        for element in elements:
            out.extend(pack_element(code, element))
        done.add(name)
    return bytes(out)


def object_record(type_name, payload):
    name = type_name.encode("ascii")
    return struct.pack(">I", len(payload) + len(name) + 2) + name + b"\x00\x0a" + payload


def dump_fields(fields, record):
    """One line per field: its values as unsigned bit patterns (floats as their 32 bits)."""
    lines = []
    for name, code, _ in fields:
        value = record[name]
        if code == "f":
            values = [float_bits(value)]
        elif code in ("s", "i", "c"):
            values = [value & {"s": 0xFFFF, "i": 0xFFFFFFFF, "c": 0xFF}[code]]
        elif code in ("m[]", "m2[]"):
            values = [v & 0xFFFF for element in value for v in element]
        else:
            mask = {"c[]": 0xFF, "s[]": 0xFFFF, "i[]": 0xFFFFFFFF}[code]
            values = [v & mask for v in value]
        lines.append(" ".join("%d" % v for v in values))
    return "\n".join(lines)


# ---- networks ----

def loop_states(names, successors):
    """The states that can reach themselves (Tarjan's components of more than one state, or a self-successor)."""
    index, low, on_stack, stack, looping = {}, {}, set(), [], set()
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in successors[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in successors[v]:
                looping.update(component)

    for v in names:
        if v not in index:
            visit(v)
    return looping


def number_states(desc):
    """Loop states first in description order; then the others so that each predecessor is higher, a state's
    successor taking the next lower number where it can (which makes chains)."""
    names = [s["name"] for s in desc["states"]]
    successors = {s["name"]: list(s.get("next", [])) for s in desc["states"]}
    looping = loop_states(names, successors)
    loops = [n for n in names if n in looping]
    rest = [n for n in names if n not in looping]
    waiting = {n: 0 for n in rest}
    for n in rest:
        for t in successors[n]:
            if t in waiting:
                waiting[t] += 1
    stack = [n for n in reversed(rest) if waiting[n] == 0]
    order = []
    while stack:
        n = stack.pop()
        order.append(n)
        for t in reversed(successors[n]):
            if t in waiting:
                waiting[t] -= 1
                if waiting[t] == 0:
                    stack.append(t)
    assert len(order) == len(rest), "the states outside loops must form no cycle"
    total = len(names)
    number = {n: k for k, n in enumerate(loops)}
    for k, n in enumerate(order):
        number[n] = total - 1 - k
    return number, len(loops)


def build_network(desc):
    """The version 15 record of the description, as a dict of field values, and the state numbering."""
    number, n_loops = number_states(desc)
    S = len(number)
    by_number = sorted(desc["states"], key=lambda s: number[s["name"]])
    markers = desc.get("markers", [])
    marker_index = {m: k for k, m in enumerate(markers)}
    preds = {k: [] for k in range(S)}
    for s in desc["states"]:
        for t in s.get("next", []):
            preds[number[t]].append(number[s["name"]])
    chains = desc.get("chains", True)
    succ_count, pred_count, arc_start, arcs = [], [], [], []
    for s in by_number:
        k = number[s["name"]]
        arc_start.append(len(arcs))
        if chains and preds[k] == [k + 1]:
            pred_count.append(CHAIN)
        else:
            pred_count.append(len(preds[k]))
            arcs.extend(preds[k])
        succ = [number[t] for t in s.get("next", [])] + [S + marker_index[m] for m in s.get("markers", [])]
        if chains and succ == [k - 1]:
            succ_count.append(CHAIN)
        else:
            succ_count.append(len(succ))
            arcs.extend(succ)
    pool, marker_name = bytearray(), []
    for m in markers:
        marker_name.append(len(pool))
        pool.extend(m.encode("ascii") + b"\x00")
    starts = sorted(((number[n], score) for n, score in desc.get("start", [])), reverse=True)
    finals = [(number[n], value) for n, value in desc.get("final", [])]
    n_word = desc.get("word_markers", len(markers))
    word_map = desc.get("word_map", list(range(n_word)))
    floors = desc.get("floors")
    state_floor = [] if floors is None else [floors.get(s["name"], -32767) for s in by_number]
    models = [(m["min"], m["max"], m["output"], m.get("sv", m["output"]), m.get("bias", 0)) for m in desc["models"]]
    blocks = desc.get("blocks", [[0, UNCHECKED]])
    start_scores = [score for _, score in starts] if desc.get("start_scores", True) else []
    final_values = [value for _, value in finals] if desc.get("final_values", False) else []
    rec = {
        "nModels": len(models), "nStart": len(starts), "nFinal": len(finals), "nStartScores": len(start_scores),
        "nFinalValues": len(final_values), "nWordMap": len(word_map), "nMarkers": len(markers),
        "nWordMarkers": n_word, "nOutputs": desc["outputs"], "NNN": len(blocks), "S": S, "nLoopStates": n_loops,
        "nArcs": len(arcs), "namePoolSize": len(pool), "framePeriod": desc.get("frame_period", 10.0),
        "blockStart": [b[0] for b in blocks], "blockCrc": [b[1] for b in blocks], "models": models,
        "markerName": marker_name, "namePool": list(pool), "stateModel": [s["model"] for s in by_number],
        "succCount": succ_count, "predCount": pred_count, "arcStart": arc_start, "arcs": arcs,
        "startStates": [s for s, _ in starts], "finalStates": [s for s, _ in finals], "startScores": start_scores,
        "finalValues": final_values, "flags": desc.get("flags", 0), "nFloors": len(state_floor),
        "stateFloor": state_floor, "nExtra": len(desc.get("extra", [])), "extra": list(desc.get("extra", [])),
        "wordMap": word_map, "svThreshold": desc.get("sv_threshold", -1024),
        # Fields of the older versions only.
        "alt_map": list(desc.get("alt_map", [])), "old": desc.get("old", {}),
    }
    return rec, number


def stored_version(rec, version):
    """The record's fields as version `version` stores them."""
    out = dict(rec)
    out["models"] = [(m[0], m[1], m[2], m[4]) for m in rec["models"]] if version < 15 else rec["models"]
    if version in (13, 14):
        out["altMap"] = rec["alt_map"]
        out["nAltMap"] = len(rec["alt_map"])
    if version == 10:
        old = rec["old"]
        out["old1"], out["old2"], out["old3"] = old.get("old1", 0), old.get("old2", 0), old.get("old3", 0)
        out["oldTable"] = list(old.get("table", []))
        out["nOld"] = len(out["oldTable"])
    return out


def network_object(rec, version):
    stored = stored_version(rec, version)
    return object_record("usearch/searchfC%d" % version, encode_fields(FIELDS[version], stored)), stored


# ---- broken variants: each breaks one rule of the network check ----

def explicit_pred_state(rec):
    """A state above the loop states with predecessor entries in the arcs."""
    for s in range(rec["nLoopStates"], rec["S"]):
        if rec["predCount"][s] not in (0, CHAIN):
            return s
    raise ValueError("the description needs a state with two predecessors")


def explicit_succ_state(rec):
    for s in range(rec["S"]):
        if rec["succCount"][s] not in (0, CHAIN):
            return s
    raise ValueError("the description needs a state with successor entries")


def first_succ_entry(rec, s):
    pc = rec["predCount"][s]
    return rec["arcStart"][s] + (0 if pc == CHAIN else pc)


def set_count(rec, count, array, values):
    rec[array] = values
    rec[count] = len(values)


def break_model_output(rec):
    m = rec["models"][0]
    rec["models"][0] = (m[0], m[1], rec["nOutputs"], m[3], m[4])


def break_arc_start(rec):
    rec["arcStart"][explicit_succ_state(rec)] = rec["nArcs"]


def break_predecessor(rec):
    rec["arcs"][rec["arcStart"][explicit_pred_state(rec)]] = rec["S"]


def break_successor(rec):
    rec["arcs"][first_succ_entry(rec, explicit_succ_state(rec))] = rec["S"] + rec["nMarkers"]


def break_nonloop_predecessor(rec):
    s = explicit_pred_state(rec)
    rec["arcs"][rec["arcStart"][s]] = s


def break_block_descending(rec):
    set_count(rec, "NNN", "blockStart", [0, 2, 1])
    rec["blockCrc"] = [UNCHECKED] * 3


def break_block_beyond(rec):
    set_count(rec, "NNN", "blockStart", [0, rec["nOutputs"]])
    rec["blockCrc"] = [UNCHECKED] * 2


def break_word_markers(rec):
    rec["nWordMarkers"] = rec["nMarkers"] + 1
    set_count(rec, "nWordMap", "wordMap", list(range(rec["nWordMarkers"])))


def break_unterminated_name(rec):
    rec["namePool"][-1] = ord("x")


def replace(field, index, value):
    def apply(rec):
        rec[field][index] = value(rec) if callable(value) else value
    return apply


def assign(field, value):
    def apply(rec):
        rec[field] = value(rec) if callable(value) else value
    return apply


BROKEN = {
    "start_scores_count": lambda r: set_count(r, "nStartScores", "startScores", r["startScores"] + [0]),
    "final_values_count": lambda r: set_count(r, "nFinalValues", "finalValues", [0] * (r["nFinal"] + 1)),
    "floors_count": lambda r: set_count(r, "nFloors", "stateFloor", [-32767] * (r["S"] - 1)),
    "word_map_count": lambda r: set_count(r, "nWordMap", "wordMap", r["wordMap"] + [0]),
    "too_few_outputs": assign("nOutputs", 2),
    "block_start_not_zero": replace("blockStart", 0, 1),
    "block_start_descending": break_block_descending,
    "block_start_beyond_outputs": break_block_beyond,
    "state_model_beyond": replace("stateModel", 0, lambda r: r["nModels"]),
    "model_output_beyond": break_model_output,
    "arcs_beyond": break_arc_start,
    "predecessor_beyond": break_predecessor,
    "successor_beyond": break_successor,
    "chain_predecessor_at_top": replace("predCount", -1, CHAIN),
    "chain_successor_at_bottom": replace("succCount", 0, CHAIN),
    "start_beyond": replace("startStates", 0, lambda r: r["S"]),
    "starts_not_decreasing": replace("startStates", 1, lambda r: r["startStates"][0]),
    "final_beyond": replace("finalStates", 0, lambda r: r["S"]),
    "nonloop_predecessor_not_higher": break_nonloop_predecessor,
    "loop_states_beyond": assign("nLoopStates", lambda r: r["S"] + 1),
    "marker_name_outside_pool": replace("markerName", 0, lambda r: r["namePoolSize"]),
    "marker_name_unterminated": break_unterminated_name,
    "word_markers_beyond_markers": break_word_markers,
    "word_map_beyond": replace("wordMap", 0, lambda r: r["nWordMarkers"]),
    "frame_period_zero": assign("framePeriod", 0.0),
    "frame_period_nan": assign("framePeriod", math.nan),
    "frame_period_infinite": assign("framePeriod", math.inf),
}


# ---- names objects and frames ----

def phone_entry(i, phone, text_a, unit_count):
    """One phone entry. A phone given as [name, min, max] has no maps and, when i < unit_count, unit i as its
    context-independent unit; a phone given as a dict carries its shape (see the usage text)."""
    if not isinstance(phone, dict):
        name, minimum, maximum = phone
        entry = {"countA": 0, "countB": 0, "v0": i if i < unit_count else 65535, "v1": i, "v2": minimum,
                 "v3": maximum, "nameOffset": len(text_a), "arrayA": [], "arrayB": [], "entryType": 0, "countT": 0,
                 "arrayT": []}
    else:
        name = phone["name"]
        left, right, table = list(phone.get("left", [])), list(phone.get("right", [])), list(phone.get("table", []))
        entry = {"countA": len(left), "countB": len(right), "v0": phone.get("ci", 65535), "v1": phone.get("index", i),
                 "v2": phone["min"], "v3": phone["max"], "nameOffset": len(text_a), "arrayA": left, "arrayB": right,
                 "entryType": phone.get("states", 0), "countT": len(table), "arrayT": table}
    text_a.extend(name.encode("ascii") + b"\x00")
    return entry


def names_record(desc):
    """A names object: one entry per phone (value 0 its context-independent unit, value 1 its running index, values 2
    and 3 its default durations, left and right maps, the full context table), temporary phones after the phone names
    in text A, one unit name per unit in text B (outputs, then extra units, then special units), the extra-unit map
    and the special (trailing) ids. A description with "base" starts from a built-in one and "break" then breaks it
    in the named ways (NAMES_BROKEN)."""
    if "base" in desc:
        rec = names_record(NAMES_EXAMPLES[desc["base"]]())
        for rule in desc.get("break", []):
            NAMES_BROKEN[rule](rec)
        return rec
    phones, units = desc["phones"], desc["units"]
    text_a = bytearray()
    entries = [phone_entry(i, phone, text_a, len(units)) for i, phone in enumerate(phones)]
    maps = []
    for name, mapped, minimum, maximum in desc.get("temporary", []):
        maps.append({"value": len(text_a), "first": mapped, "second": minimum, "third": maximum})
        text_a.extend(name.encode("ascii") + b"\x00")
    text_b, values = bytearray(), []
    for u in units:
        values.append(len(text_b))
        text_b.extend(u.encode("ascii") + b"\x00")
    aliases = desc.get("aliases", [])
    specials = desc.get("specials", 0)
    return {"entryCount": len(entries), "mapCount": len(maps), "entries": entries, "maps": maps,
            "textALength": len(text_a), "textA": list(text_a), "extraValue": desc.get("boundary", len(phones) - 1),
            "phoneCount": len(units), "phoneValues": values, "textBLength": len(text_b), "textB": list(text_b),
            "aliasCount": len(aliases), "aliasTable": aliases,
            "firstAliasId": len(units) - len(aliases) - specials, "trailingIdCount": specials}


def shapes_names():
    """Phones of every shape over SHAPE_PHONES: a left map only (a), a right map only (b), a context-independent unit
    only (c), all three (d, and the boundary phone .pau, whose maximum 600 spreads unevenly over its three units), a
    three-state full context table with a unit of its own for every state and context (e), left and right maps only
    (f), a two-state table whose first state follows the left phone and second the right one (g), a
    context-independent extra unit and a right map that uses a special unit (h), a left map and a special unit as its
    context-independent unit (k); temporary phones ta (mapped to d) and tu (unresolved, zero durations). Maps share
    units between contexts (even and odd phone indexes, or index mod 3). Unit names carry the tags -L:, -R: and
    -S:<state>."""
    n = len(SHAPE_PHONES)
    units = []

    def unit(name):
        if name not in units:
            units.append(name)
        return units.index(name)

    def left(p, kinds):
        return [unit("%s-L:%d" % (p, j % kinds)) for j in range(n)]

    def right(p, kinds):
        return [unit("%s-R:%d" % (p, j % kinds)) for j in range(n)]

    durations = dict(a=(3, 12), b=(4, 20), c=(2, 9), d=(6, 30), e=(9, 45), f=(4, 16), g=(5, 25), h=(3, 18),
                     k=(8, 40))
    durations[".pau"] = (10, 600)
    shape = {}
    shape["a"] = {"left": left("a", 2)}
    shape["b"] = {"right": right("b", 3)}
    shape["c"] = {"ci": unit("c")}
    shape["d"] = {"left": left("d", 2), "ci": unit("d"), "right": right("d", 2)}
    shape["e"] = {"states": 3, "table": [unit("e-S:%d-%s-%s" % (s, SHAPE_PHONES[l], SHAPE_PHONES[r]))
                                         for s in range(3) for l in range(n) for r in range(n)]}
    shape["f"] = {"left": left("f", 2), "right": right("f", 2)}
    shape["g"] = {"states": 2, "table": [unit("g-S:0-%s" % SHAPE_PHONES[l]) for l in range(n) for r in range(n)]
                  + [unit("g-S:1-%s" % SHAPE_PHONES[r]) for l in range(n) for r in range(n)]}
    shape["h"] = {"right": right("h", 3)}
    shape["k"] = {"left": left("k", 2)}
    shape[".pau"] = {"left": left(".pau", 2), "ci": unit(".pau"), "right": right(".pau", 2)}
    outputs = len(units)
    # The extra unit of h uses c's output; the special units follow.
    aliases = [shape["c"]["ci"]]
    shape["h"]["ci"] = outputs
    shape["k"]["ci"] = outputs + 2
    shape["h"]["right"][n - 1] = outputs + 1
    units += ["h-x", "sp0", "sp1"]
    phones = [dict(shape[p], name=p, min=durations[p][0], max=durations[p][1]) for p in SHAPE_PHONES]
    return {"phones": phones, "units": units, "aliases": aliases, "specials": 2, "boundary": n - 1,
            "temporary": [["ta", SHAPE_PHONES.index("d"), 6, 30], ["tu", SHAPE_PHONES.index("d"), 0, 0]]}


SHAPE_PHONES = ["a", "b", "c", "d", "e", "f", "g", "h", "k", ".pau"]
NAMES_EXAMPLES = {"shapes": shapes_names}


def shape_entry(rec, name):
    """The entry of the named phone of a names record."""
    text = bytes(rec["textA"])
    for entry in rec["entries"]:
        if text[entry["nameOffset"]:].split(b"\x00")[0].decode("ascii") == name:
            return entry
    raise KeyError(name)


def set_map(phone, field, index, value):
    def apply(rec):
        shape_entry(rec, phone)[field][index] = value(rec) if callable(value) else value
    return apply


def cut_map(phone, field, count_field, count):
    def apply(rec):
        entry = shape_entry(rec, phone)
        entry[field] = entry[field][:count]
        entry[count_field] = count
    return apply


def set_entry(phone, field, value):
    def apply(rec):
        shape_entry(rec, phone)[field] = value(rec) if callable(value) else value
    return apply


def set_durations(phone, minimum, maximum):
    def apply(rec):
        entry = shape_entry(rec, phone)
        entry["v2"], entry["v3"] = minimum, maximum
    return apply


def unit_count(rec):
    return rec["firstAliasId"] + rec["aliasCount"] + rec["trailingIdCount"]


N_SHAPES = len(SHAPE_PHONES)
NAMES_BROKEN = {
    # Left maps: a context index past the map, no unit, a refused unit.
    "left_short": cut_map("a", "arrayA", "countA", 4),
    "left_no_unit": set_map("a", "arrayA", 2, 65535),
    "left_refused": set_map("d", "arrayA", 0, 65534),
    # Right maps, the boundary phone's entry included.
    "right_short": cut_map("b", "arrayB", "countB", 3),
    "right_no_unit": set_map("b", "arrayB", N_SHAPES - 1, 65534),
    # Context-independent units: refused, past every unit, none of any kind left.
    "ci_refused": set_entry("c", "v0", 65534),
    "ci_beyond": set_entry("c", "v0", unit_count),
    "no_units": set_entry("c", "v0", 65535),
    "unit_beyond": set_map("d", "arrayB", 2, lambda r: unit_count(r) + 7),
    # An extra unit that uses no output.
    "extra_mapped_beyond": replace("aliasTable", 0, lambda r: r["firstAliasId"]),
    # Full context tables: an index past the table, a cell without a unit.
    "table_short": cut_map("e", "arrayT", "countT", 2 * N_SHAPES * N_SHAPES + 5),
    "table_no_unit": set_map("e", "arrayT", N_SHAPES * N_SHAPES + 0 * N_SHAPES + 1, 65535),
    # Units of a two-position phone that stands alone.
    "single_from": set_map("f", "arrayA", 3, 65535),
    "single_to": set_map("f", "arrayB", 6, 65534),
    # Temporary phones: mapped to no phone, or gone; phones: no durations.
    "temporary_unmapped": replace("maps", 0, lambda r: dict(r["maps"][0], first=65535)),
    "no_temporary": lambda r: r.update(mapCount=0, maps=[]),
    "zero_durations": set_durations("k", 0, 0),
}


def crc_feed(crc, unit):
    """One 16-bit unit into the CRC, bit 15 first: shift left, XOR the polynomial when the bit out differs."""
    for bit in range(15, -1, -1):
        out = (crc >> 31) & 1
        crc = (crc << 1) & 0xFFFFFFFF
        if out != (unit >> bit) & 1:
            crc ^= CRC_POLY
    return crc


def names_crc(rec):
    units = [rec["entryCount"], rec["mapCount"], rec["phoneCount"]] + rec["textB"]
    for e in rec["entries"]:
        units += [e["v0"], e["v2"], e["v3"]] + e["arrayA"] + e["arrayB"] + e["arrayT"]
    for m in rec["maps"]:
        units += [m["first"], m["second"], m["third"]]
    crc = 0
    for u in units:
        crc = crc_feed(crc, u)
    return crc


def names_object(desc):
    rec = names_record(desc)
    return object_record("nn/descript3", encode_fields(NAMES_FIELDS, rec)), names_crc(rec)


def frames_object(rows):
    data = [v for row in rows for v in row]
    rec = {"dims": [len(rows), len(rows[0]) if rows else 0], "dataCount": len(data), "data": data}
    return object_record("arrayS2D", encode_fields(FRAMES_FIELDS, rec))


# ---- built-in examples ----

def unit_model(output, minimum=1, maximum=255, bias=0):
    return {"min": minimum, "max": maximum, "output": output, "bias": bias}


EXAMPLES = {
    # Two words sharing a tail (so one state has two predecessors), a garbage loop and every optional table.
    "spot": {
        "models": [unit_model(0), unit_model(1, 2, 9, -3), unit_model(2, 1, 12, 4), unit_model(3),
                   {"min": 3, "max": 250, "output": 4, "bias": -20, "sv": 9}],
        "states": [
            {"name": "g", "model": 0, "next": ["g", "h"]},
            {"name": "h", "model": 3, "next": ["g"]},
            {"name": "leadA", "model": 1, "next": ["a1"], "markers": ["yes"]},
            {"name": "a1", "model": 2, "next": ["a2"]},
            {"name": "a2", "model": 3, "next": ["tail"]},
            {"name": "leadB", "model": 1, "next": ["b1"], "markers": ["no", "sil"]},
            {"name": "b1", "model": 4, "next": ["tail"]},
            {"name": "tail", "model": 2, "next": ["end"], "markers": ["sil"]},
            {"name": "end", "model": 4},
        ],
        "markers": ["yes", "no", "nota#yes", "sil"], "word_markers": 3, "word_map": [0, 1, 0],
        "start": [["g", -5], ["leadA", 0], ["leadB", -2]], "final": [["end", 300], ["a2", 17]],
        "final_values": True, "outputs": 10, "blocks": [[0, 0x12345678], [6, UNCHECKED]], "flags": 0x22,
        "frame_period": 10.0, "sv_threshold": 200, "extra": [7, -7, 32767], "floors": {"tail": -900, "end": -800},
        "alt_map": [4, -4], "old": {"old1": 11, "old2": 65535, "table": [1, 0x80000000, 3], "old3": 5},
    },
    # A chain of four states behind one word marker, without loop states.
    "chain": {
        "models": [unit_model(0), unit_model(1), unit_model(2), unit_model(3)],
        "states": [
            {"name": "lead", "model": 0, "next": ["u1"], "markers": ["go"]},
            {"name": "u1", "model": 1, "next": ["u2"]},
            {"name": "u2", "model": 2, "next": ["u3"], "markers": ["mid"]},
            {"name": "u3", "model": 3},
        ],
        "markers": ["go", "mid"], "word_markers": 1, "start": [["lead", 0]], "final": [["u3", 0]], "outputs": 7,
        "flags": 0x02,
    },
}


# ---- pairs of networks to join ----

# What each bit of a pair's number switches on.
PAIR_BITS = ["a floors", "b floors", "a final values", "b final values", "a nota map", "b nota map and other marker",
             "b 12 outputs with a special model", "no start scores", "a without a word map"]


def join_pair(mask):
    """Networks a and b to join, without loop states, varied by the bits of mask (PAIR_BITS)."""
    def on(bit):
        return mask >> bit & 1 == 1
    a = {
        # Outputs 10: model 4 sits on the reference output (7), model 5 on the last special output (9).
        "models": [unit_model(1), unit_model(2), unit_model(3), unit_model(4, 2, 9, -3), unit_model(7),
                   {"min": 1, "max": 255, "output": 9, "bias": 0, "sv": 12}],
        "states": [
            {"name": "leadY", "model": 0, "next": ["y1"], "markers": ["yes"]},
            {"name": "y1", "model": 1, "next": ["y2"]},
            {"name": "y2", "model": 2},
            {"name": "leadN", "model": 0, "next": ["n1", "y2"], "markers": ["no"]},
            {"name": "n1", "model": 3, "next": ["n2"]},
            {"name": "n2", "model": 4, "next": ["n3"]},
            {"name": "n3", "model": 5},
        ],
        "markers": ["yes", "no"], "start": [["leadY", 0], ["leadN", -3]], "final": [["y2", 5], ["n3", 7]],
        "outputs": 10, "flags": 0x02, "sv_threshold": -20,
    }
    b = {
        "models": [unit_model(1), unit_model(2), unit_model(3), unit_model(4)],
        "states": [
            {"name": "leadS", "model": 0, "next": ["s1"], "markers": ["stop"]},
            {"name": "s1", "model": 1, "next": ["s2"]},
            {"name": "s2", "model": 2},
            {"name": "leadG", "model": 0, "next": ["g1"], "markers": ["go"]},
            {"name": "g1", "model": 3},
        ],
        "markers": ["stop", "go"], "start": [["leadS", 2], ["leadG", 0]], "final": [["s2", 11], ["g1", 13]],
        "outputs": 8, "flags": 0x20, "sv_threshold": 40,
    }
    if on(0):
        a["floors"] = {"y1": -700, "n2": -800}
    if on(1):
        b["floors"] = {"s1": -600}
    a["final_values"] = on(2)
    b["final_values"] = on(3)
    if on(4):
        a["markers"] = ["yes", "no", "nota#yes"]
        a["word_map"] = [0, 1, 0]
        a["states"][3]["markers"] = ["no", "nota#yes"]
    if on(5):
        b["markers"] = ["stop", "go", "nota#go", "pause"]
        b["word_markers"] = 3
        b["word_map"] = [0, 1, 1]
        b["states"][1]["markers"] = ["pause"]
        b["states"][3]["markers"] = ["go", "nota#go"]
    if on(6):
        b["outputs"] = 12
        b["models"].append({"min": 1, "max": 255, "output": 10, "bias": 0, "sv": 13})
        b["states"][4]["next"] = ["g2"]
        b["states"].append({"name": "g2", "model": 4})
        b["final"] = [["s2", 11], ["g2", 13]]
    if on(7):
        a["start_scores"] = b["start_scores"] = False
    if on(8):
        a["word_map"] = []
    return a, b


def load_description(text):
    if text.startswith("@"):
        return json.loads(json.dumps(EXAMPLES[text[1:]]))
    with open(text, encoding="utf-8") as f:
        return json.load(f)


def load_names_description(text):
    if text.startswith("@"):
        return {"base": text[1:]}
    if text.startswith("{"):
        return json.loads(text)
    return load_description(text)


def main(argv):
    if len(argv) == 2 and argv[1] == "rules":
        print("\n".join(BROKEN))
        return 0
    if len(argv) == 2 and argv[1] == "rule-count":
        print(len(BROKEN))
        return 0
    if len(argv) == 5 and argv[1] == "network":
        rec, _ = build_network(load_description(argv[2]))
        version = int(argv[3])
        data, stored = network_object(rec, version)
        open(argv[4], "wb").write(data)
        print(dump_fields(FIELDS[version], stored))
        return 0
    if len(argv) == 3 and argv[1] == "numbers":
        _, number = build_network(load_description(argv[2]))
        for name, k in sorted(number.items(), key=lambda item: item[1]):
            print(name, k)
        return 0
    if len(argv) == 5 and argv[1] == "broken":
        rec, _ = build_network(load_description(argv[2]))
        BROKEN[argv[3]](rec)
        open(argv[4], "wb").write(network_object(rec, 15)[0])
        return 0
    if len(argv) == 4 and argv[1] == "names":
        data, crc = names_object(load_names_description(argv[2]))
        open(argv[3], "wb").write(data)
        print(crc)
        return 0
    if len(argv) == 2 and argv[1] == "names-rules":
        print("\n".join(NAMES_BROKEN))
        return 0
    if len(argv) == 3 and argv[1] == "pairs":
        for mask in range(1 << len(PAIR_BITS)):
            for side, desc in zip("ab", join_pair(mask)):
                rec, _ = build_network(desc)
                open("%s/pair%d%s.obj" % (argv[2], mask, side), "wb").write(network_object(rec, 15)[0])
        print(1 << len(PAIR_BITS))
        return 0
    if len(argv) == 4 and argv[1] == "frames":
        open(argv[3], "wb").write(frames_object(json.loads(argv[2])))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
