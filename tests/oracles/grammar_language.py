"""The grammar language, read independently of the library: which label sequences a grammar text accepts, and how
UTF-8 sequences decode.

  grammar_language.py language SEED COUNT MAXLEN
      Writes COUNT random grammars (rules with alternatives, groups, optionals, repeats, references and aliases) and,
      for each, whether it compiles and the label sequences of its last rule up to MAXLEN labels long, with the rule
      paths in the labels and with the spoken parts only.
  grammar_language.py utf8
      Writes byte sequences of 1 to 4 bytes and what Python's UTF-8 codec makes of them.

Everything is printed as numbers: a text is its byte count followed by its bytes.
"""
import random
import sys

BLANKS = " \t\r\n"
OPENERS = {"(": ")", "[": "]", "<": ">", "{": "}"}
CLOSERS = set(OPENERS.values())
WORDS = ["a", "b", "c", "yes%7"]


def emit(values, out):
    out.extend(str(v) for v in values)


def emit_text(text, out):
    data = text.encode("utf-8")
    emit([len(data)], out)
    emit(list(data), out)


# ---- the expansion language ----
# An expansion is a list of alternatives; an alternative a list of items; an item a word (its text) or a group
# (opening bracket, expansion). Brackets open a group at the start of an item; inside a group a closing bracket ends
# it; items are separated by blanks; "|" separates alternatives.


def parse_alternatives(s, i, closer):
    alternatives = [[]]
    while i < len(s):
        c = s[i]
        if c in BLANKS:
            i += 1
        elif c == "|":
            alternatives.append([])
            i += 1
        elif closer is not None and c in CLOSERS:
            if c != closer:
                raise ValueError("wrong closing bracket")
            return alternatives, i + 1
        elif c in OPENERS:
            inner, i = parse_alternatives(s, i + 1, OPENERS[c])
            alternatives[-1].append((c, inner))
        else:
            j = i
            while j < len(s) and s[j] not in BLANKS and s[j] != "|" and not (closer is not None and s[j] in CLOSERS):
                j += 1
            alternatives[-1].append(s[i:j])
            i = j
    if closer is not None:
        raise ValueError("no closing bracket")
    return alternatives, i


def concat(a, b, maxlen):
    return {x + y for x in a for y in b if len(x) + len(y) <= maxlen}


def repeat(body, maxlen):
    """Sequences of one or more body sequences, up to maxlen labels."""
    result = set(body)
    frontier = set(body)
    while frontier:
        grown = concat(frontier, body, maxlen) - result
        result |= grown
        frontier = grown
    return result


def spoken(label):
    """The label up to its first "%" or ","."""
    for k, c in enumerate(label):
        if c in "%,":
            return label[:k]
    return label


def referenced_label(label, rule, alias):
    """A rule's label as a reference to it writes it: the alias (if any) after the spoken part, the rule appended."""
    if alias is not None:
        rest = label[label.index(","):] if "," in label else ""
        label = spoken(label) + "%" + (alias if alias else "%") + rest
    return label + "," + rule


def language(alternatives, rules, maxlen):
    result = set()
    for items in alternatives:
        sequences = {()}
        for item in items:
            sequences = concat(sequences, item_language(item, rules, maxlen), maxlen)
        result |= sequences
    return result


def item_language(item, rules, maxlen):
    if isinstance(item, tuple):
        bracket, inner = item
        body = language(inner, rules, maxlen)
        if bracket == "(":
            return body
        if bracket == "[":
            return body | {()}
        if bracket == "<":
            return repeat(body, maxlen)
        return repeat(body, maxlen) | {()}
    if item.startswith("$"):
        name, alias = item[1:], None
        if "%" in name:
            name, alias = name.split("%", 1)
        return {tuple(referenced_label(l, name, alias) for l in seq) for seq in rules[name]}
    return {(item,)}


def grammar_language(text, maxlen):
    """(compiles, label sequences of the last rule) of a text made of definitions only."""
    rules = {}
    last = None
    for statement in text.split(";"):
        if not statement.strip():
            continue
        name, expansion = statement.split("=", 1)
        name = name.strip().lstrip("$")
        alternatives, _ = parse_alternatives(expansion, 0, None)
        sequences = language(alternatives, rules, maxlen)
        if () in sequences:
            return False, set()
        rules[name] = sequences
        last = name
    return True, rules[last]


# ---- random grammars ----


def random_expansion(rng, rules, depth):
    alternatives = []
    for _ in range(rng.randint(1, 3 if depth == 0 else 2)):
        items = []
        for _ in range(rng.randint(1, 3)):
            roll = rng.random()
            if roll < 0.25 and depth < 3:
                bracket = rng.choice("([<{")
                items.append(bracket + random_expansion(rng, rules, depth + 1) + OPENERS[bracket])
            elif roll < 0.45 and rules:
                items.append("$" + rng.choice(rules) + rng.choice(["", "", "%x", "%"]))
            else:
                items.append(rng.choice(WORDS))
        alternatives.append(" ".join(items))
    return rng.choice([" | ", "|", " |"]).join(alternatives)


def random_grammar(rng):
    rules = []
    lines = []
    for k in range(rng.randint(1, 3)):
        name = "r%d" % k
        lines.append(rng.choice(["$", ""]) + name + rng.choice([" = ", "=", "  =  "]) +
                     random_expansion(rng, rules, 0) + ";")
        rules.append(name)
    return "\n".join(lines)


def main_language(seed, count, maxlen):
    rng = random.Random(seed)
    out = []
    emit([count], out)
    for _ in range(count):
        text = random_grammar(rng)
        ok, sequences = grammar_language(text, maxlen)
        emit_text(text, out)
        emit([1 if ok else 0], out)
        if ok:
            for form in (lambda l: l, lambda l: l.split(",")[0]):
                shown = sorted({tuple(form(l) for l in seq) for seq in sequences})
                emit([len(shown)], out)
                for seq in shown:
                    emit([len(seq)], out)
                    for label in seq:
                        emit_text(label, out)
    print(" ".join(out))


# ---- UTF-8 ----


def utf8_cases():
    rng = random.Random(38)
    cases = [bytes([b]) for b in range(1, 256)]
    cases += [bytes([a, b]) for a in range(0x80, 0x100) for b in range(1, 0x100)]
    edge = [0x01, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF]
    for lead in range(0xE0, 0xF0):
        cases += [bytes([lead, b, c]) for b in edge for c in edge]
    for lead in range(0xF0, 0xF5):
        cases += [bytes([lead, b, c, d]) for b in edge for c in edge for d in edge]
    for _ in range(20000):
        n = rng.randint(3, 4)
        lead = rng.randint(0xE0, 0xEF) if n == 3 else rng.randint(0xF0, 0xF4)
        cases.append(bytes([lead] + [rng.randint(0x80, 0xBF) for _ in range(n - 1)]))
    return cases


def beyond_codec(data):
    """Sequences the library reads as RFC 2279 allows (up to 31 bits) where the codec stops at U+10FFFF."""
    return len(data) >= 2 and ((data[0] == 0xF4 and data[1] >= 0x90) or 0xF5 <= data[0] <= 0xF7)


def main_utf8():
    out = []
    cases = [c for c in utf8_cases() if not beyond_codec(c)]
    emit([len(cases)], out)
    for data in cases:
        try:
            text = data.decode("utf-8", "surrogatepass")
            decoded = (len(data), ord(text)) if len(text) == 1 else (0, 0)
        except UnicodeDecodeError:
            decoded = (0, 0)
        emit([len(data)] + list(data) + list(decoded), out)
    print(" ".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "language":
        main_language(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        main_utf8()
