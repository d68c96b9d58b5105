// The statements of the grammar language: rule definitions (whose references take copies of earlier rules, their
// labels recording the rule path), then attribute statements that set node values by instance specs or return the
// word order and the phonology rules to the caller.
#include "Recognizer/Grammar/GrammarParser.h"
#include "Recognizer/Grammar/GrammarNet.h"

#include <kve/kve_recognizer.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace grammar_parser {
namespace {

using grammar_parser::isBlank;

// A named rule and the network its definition compiled to; the name is a dbMalloc copy with its
// escapes dropped, and net stays null from addRule until parseDefinition has parsed and resolved
// the expansion.
struct Rule {
    char *name;
    grammarNet *net;
};

// The working state of one parse: everything here is released on failure.
struct ParseState {
    // The rules in definition order; while a definition is parsed its own entry is last, and after
    // the definitions the last entry is the top rule that attributes apply to and that
    // parseGrammar returns.
    Rule *rules = nullptr;
    uint32_t ruleCount = 0;
    // For each node of the top rule and each attribute type, the specificity of the pattern that
    // last set the value, lower being more specific; filled with 0xFF bytes (UINT32_MAX each) so
    // the first match of any node always wins.
    uint32_t *specificity = nullptr;
    // Moved into the caller's pointer by parseGrammar when it asks for it; otherwise the
    // destructor frees it.
    widorder *order = nullptr;
    grPhonology *phonology = nullptr;
    // A second widorder statement fails even if the first one's memory could not be taken.
    bool orderSeen = false;

    // On success parseGrammar nulls the top rule's net, the order and the phonology it hands out,
    // so only what it keeps is released here.
    ~ParseState()
    {
        for (uint32_t k = 0; k < ruleCount; ++k) {
            dbFree(rules[k].name);
            freeGrammar(rules[k].net);
        }
        dbFree(rules);
        dbFree(specificity);
        widorderFree(order);
        grPhonologyFree(phonology);
    }
};

// A dbMalloc copy of length bytes with a NUL; with dropEscapes the backslashes that escape a character go.
char *copyText(const uint8_t *text, size_t length, bool dropEscapes)
{
    // length + 1 bytes always suffice: dropping escapes only shortens the copy.
    char *copy = static_cast<char *>(dbMalloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    size_t n = 0;
    for (size_t pos = 0; pos < length; ++pos) {
        // A backslash escapes the next byte; a backslash that is the last byte is kept as it is,
        // e.g. "a\;b" becomes "a;b" and "a\" stays "a\".
        if (dropEscapes && text[pos] == '\\' && pos + 1 < length)
            ++pos;
        copy[n++] = static_cast<char>(text[pos]);
    }
    copy[n] = 0;
    return copy;
}

// Releases the pattern items and the word order and leaves the record zeroed, its pointers null.
void freeAttribute(grAttribute *a)
{
    for (uint32_t k = 0; a->items != nullptr && k < a->itemCount; ++k)
        dbFree(a->items[k]);
    dbFree(a->items);
    dbFree(a->order.offsets);
    dbFree(a->order.text);
    std::memset(a, 0, sizeof(*a));
}

// The position of the first unescaped byte of the set from pos on, or length.
size_t findUnescaped(const uint8_t *t, size_t length, size_t pos, const char *set)
{
    // A backslash skips the whole unit unitLength measures from it, so an escaped ";" or "/" is
    // never taken as a separator.
    while (pos < length) {
        if (t[pos] == '\\') {
            pos += grammar_parser::unitLength(t + pos, length - pos);
            continue;
        }
        // The NUL test is needed because strchr also finds a set's terminating NUL.
        if (std::strchr(set, t[pos]) != nullptr && t[pos] != 0)
            return pos;
        ++pos;
    }
    return length;
}

// The message of an unexpected character: the whole character and the rest of the text.
void unexpected(grError *error, const uint8_t *t, size_t length, size_t pos)
{
    // charLength gives the byte length of the character at pos, so a multi-byte UTF-8 character is
    // quoted whole; the second part quotes the rest of the text up to its terminator.
    const int n = static_cast<int>(grammar_parser::charLength(t + pos, length - pos));
    setGrError(error, GR_ERROR_SYNTAX, "Did not expect \"%.*s\" at \"%s\"", n, reinterpret_cast<const char *>(t + pos),
               reinterpret_cast<const char *>(t + pos));
}

void statementState(grError *error, const char *which, int state, const uint8_t *t, size_t from, size_t to)
{
    // The message names the scanner step and its state number and quotes the statement from its
    // start to its ";" (or the end).
    setGrError(error, GR_ERROR_SYNTAX, "utf8_get%s state %d %.*s", which, state, static_cast<int>(to - from),
               reinterpret_cast<const char *>(t + from));
}

// The number a value reads as: its run read as strtod reads it, truncated toward zero; false when the value is no
// run of digits, "-" and "." or its truncation leaves [low, high].
bool readNumber(const uint8_t *text, uint32_t length, double low, double high, int64_t *out)
{
    // At most 64 bytes, so the run and its NUL fit the buffer.
    if (length == 0 || length > 64)
        return false;
    char run[65];
    for (uint32_t k = 0; k < length; ++k) {
        const uint8_t c = text[k];
        // Only digits, "-" and "." pass; no blanks, signs "+" or exponents.
        if ((c < '0' || c > '9') && c != '-' && c != '.')
            return false;
        run[k] = static_cast<char>(c);
    }
    run[length] = 0;
    // strtod reads the longest prefix it can: "1-2" reads 1, "3.9" truncates to 3, "-0.5" to 0,
    // and a run with no number at all ("--") reads 0.
    const double value = std::trunc(std::strtod(run, nullptr));
    // Written negated so that a NaN fails too.
    if (!(value >= low && value <= high))
        return false;
    *out = static_cast<int64_t>(value);
    return true;
}

// Calls visit(start, end) for each blank-separated word of length bytes of text, in order.
template <class Visit> void forEachWord(const uint8_t *text, uint32_t length, Visit &&visit)
{
    // Words are the maximal runs of non-blank bytes; visit gets each as the half-open range
    // [start, end).
    for (uint32_t pos = 0; pos < length;) {
        while (pos < length && isBlank(text[pos]))
            ++pos;
        if (pos == length)
            break;
        const uint32_t start = pos;
        while (pos < length && !isBlank(text[pos]))
            ++pos;
        visit(start, pos);
    }
}

// Two passes over the words: the first counts them and their bytes plus a NUL each, the second
// fills the arrays. E.g. "ab c": count 2, chars 5, offsets {0, 3}, text "ab\0c\0".
bool readWordOrder(grAttribute *a, const uint8_t *text, uint32_t length)
{
    uint32_t count = 0, chars = 0;
    forEachWord(text, length, [&](uint32_t start, uint32_t end) {
        ++count;
        chars += end - start + 1;
    });
    // No words, or more than 16-bit offsets and counts can hold, fails; e.g. 70000 one-byte words
    // fail on the count.
    if (count == 0 || count > UINT16_MAX || chars > UINT16_MAX)
        return false;
    a->order.offsets = static_cast<uint16_t *>(dbMalloc(count * sizeof(uint16_t)));
    a->order.text = static_cast<uint8_t *>(dbMalloc(chars));
    // On failure whatever was allocated stays in the record; parseAttributeValue frees it.
    if (a->order.offsets == nullptr || a->order.text == nullptr)
        return false;
    uint32_t word = 0, at = 0;
    forEachWord(text, length, [&](uint32_t start, uint32_t end) {
        a->order.offsets[word++] = static_cast<uint16_t>(at);
        std::memcpy(a->order.text + at, text + start, end - start);
        at += end - start;
        a->order.text[at++] = 0;
    });
    a->order.count = static_cast<uint16_t>(count);
    a->order.chars = static_cast<uint16_t>(chars);
    return true;
}

// The pattern items joined with "/", as the phonology rules and the messages show them.
char *joinItems(const grAttribute *a)
{
    // Each item adds its bytes plus one for its "/" or the final NUL, e.g. items "$a" and "b" join
    // to "$a/b" in 3 + 2 bytes, the extra byte unused.
    size_t size = 1;
    for (uint32_t k = 0; k < a->itemCount; ++k)
        size += std::strlen(a->items[k]) + 1;
    char *joined = static_cast<char *>(dbMalloc(size));
    if (joined == nullptr)
        return nullptr;
    size_t at = 0;
    for (uint32_t k = 0; k < a->itemCount; ++k) {
        if (k != 0)
            joined[at++] = '/';
        const size_t n = std::strlen(a->items[k]);
        std::memcpy(joined + at, a->items[k], n);
        at += n;
    }
    joined[at] = 0;
    return joined;
}

// Where path item `index` of a label starts and how long it is (items are separated by commas).
bool pathItem(const char *label, uint32_t index, const char **item, size_t *length)
{
    // Item 0 is the spoken part, then one item per comma: in "yes%ok,A,B" item 1 is "A", length 1;
    // an index past the last comma gives false.
    const char *p = label;
    for (uint32_t k = 0; k < index; ++k) {
        p = std::strchr(p, ',');
        if (p == nullptr)
            return false;
        ++p;
    }
    const char *comma = std::strchr(p, ',');
    *item = p;
    *length = comma == nullptr ? std::strlen(p) : static_cast<size_t>(comma - p);
    return true;
}

uint32_t pathLength(const char *label)
{
    // The number of path items, one more than the commas: 3 for "w,A,B", 1 for an empty label.
    uint32_t n = 1;
    for (const char *p = label; *p != 0; ++p)
        n += *p == ',' ? 1 : 0;
    return n;
}

// Compares the item's exact bytes: the lengths must agree, so "A" does not equal "AB".
bool itemEquals(const char *item, size_t length, const char *text)
{
    return std::strlen(text) == length && std::memcmp(item, text, length) == 0;
}

// The specificity with which the pattern items from `first` on match a label, or GRAMMAR_NO_SPECIFICITY.
uint32_t matchLabel(const char *label, char *const *items, uint32_t first, uint32_t count)
{
    // The search starts at the outermost path item, the rule whose copy was made last, and each
    // pattern item must lie nearer the spoken part than the one before.
    int64_t position = static_cast<int64_t>(pathLength(label)) - 1;
    int64_t matchedAt = -1;
    for (uint32_t s = first; s < count; ++s) {
        const char *pattern = items[s];
        if (position < 0)
            return GRAMMAR_NO_SPECIFICITY;
        const char *item = label;
        size_t length = 0;
        // A "$name" item looks from the current position down to position 1 for that rule name;
        // reaching 0 fails, as the spoken part is no rule.
        if (pattern[0] == '$') {
            while (position > 0) {
                pathItem(label, static_cast<uint32_t>(position), &item, &length);
                if (itemEquals(item, length, pattern + 1))
                    break;
                --position;
            }
            if (position == 0)
                return GRAMMAR_NO_SPECIFICITY;
        } else {
            // Any other item must equal the spoken part, item 0; after it the position is -1, so a
            // further item always fails.
            position = 0;
            pathItem(label, 0, &item, &length);
            if (!itemEquals(item, length, pattern))
                return GRAMMAR_NO_SPECIFICITY;
        }
        // The result is where the last item matched: for "w,A,B", {"$B","w"} gives 0, {"$A"} gives
        // 1 (B at 2 skipped), and {"$A","$B"} fails since B lies outside A.
        matchedAt = position;
        --position;
    }
    return matchedAt < 0 ? GRAMMAR_NO_SPECIFICITY : static_cast<uint32_t>(matchedAt);
}

// The label a rule's label takes in a copy made for a reference: the alias replaces the spoken part's own ("%%" for
// an empty one), and the rule's name joins the path.
bool copiedLabel(grammarNet *copy, const char *label, const char *ruleName, const char *alias, uint32_t *offset)
{
    // The spoken part runs to the first "%" or ","; rest is everything from the first comma, the
    // path already recorded.
    const size_t length = std::strlen(label);
    const size_t spoken = std::strcspn(label, "%,");
    const char *rest = std::strchr(label, ',');
    const size_t restLength = rest == nullptr ? 0 : std::strlen(rest);
    // An empty alias takes one byte, the second "%" written below.
    const size_t aliasLength = alias == nullptr ? 0 : (alias[0] == 0 ? 1 : std::strlen(alias));
    const size_t nameLength = std::strlen(ruleName);
    // E.g. label "yes%ok,A" with rule "B" and alias "y": spoken "yes" + "%y" + ",A" + ",B" gives
    // "yes%y,A,B"; without an alias "yes%ok,A,B".
    const size_t size = (alias == nullptr ? length : spoken + 1 + aliasLength + restLength) + 1 + nameLength;
    // A label as long as the pool limit fails before any memory is taken.
    if (size >= grammar_parser::kMaxPool)
        return false;
    char *text = static_cast<char *>(dbMalloc(size + 1));
    if (text == nullptr)
        return false;
    size_t at = 0;
    if (alias == nullptr) {
        std::memcpy(text, label, length);
        at = length;
    } else {
        std::memcpy(text, label, spoken);
        at = spoken;
        text[at++] = '%';
        if (alias[0] == 0)
            text[at++] = '%';
        else {
            std::memcpy(text + at, alias, aliasLength);
            at += aliasLength;
        }
        if (restLength != 0)
            std::memcpy(text + at, rest, restLength);
        at += restLength;
    }
    text[at++] = ',';
    std::memcpy(text + at, ruleName, nameLength);
    at += nameLength;
    *offset = grammar_parser::poolAppend(copy, text, at);
    dbFree(text);
    return *offset != UINT32_MAX;
}

// The earlier rule a reference names (null when none) and its alias (null when it has none).
const Rule *referencedRule(const ParseState &state, const char *reference, const char **alias)
{
    *alias = nullptr;
    // The last entry is the rule being defined: a reference names an earlier one.
    for (uint32_t r = 0; r + 1 < state.ruleCount; ++r) {
        // The name must be a prefix of the reference followed by its end or "%": with rules "a"
        // and "ab", "ab" skips "a" and finds "ab", and "a%x" finds "a" with alias "x".
        const size_t n = std::strlen(state.rules[r].name);
        if (std::strncmp(reference, state.rules[r].name, n) != 0)
            continue;
        // The first rule in table order that fits is taken.
        if (reference[n] == 0)
            return &state.rules[r];
        if (reference[n] == '%') {
            *alias = reference + n + 1;
            return &state.rules[r];
        }
    }
    return nullptr;
}

// Replaces the references of a rule's network by copies of the earlier rules they name. The size of the result is
// known before anything is copied, so a grammar that asks for too many nodes fails before it takes the memory.
grammarNet *resolveReferences(grammarNet *net, const ParseState &state, grError *error)
{
    // Each reference later replaces its one node by the referenced rule's nodes, adding nNodes -
    // 1; the sum is 64-bit so that many large references cannot wrap.
    uint64_t total = net->nNodes;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        if ((net->nodes[k].flags & GRAMMAR_TEXT) == 0 || grammar_parser::labelText(net, k)[0] != '$')
            continue;
        const char *alias;
        const Rule *rule = referencedRule(state, grammar_parser::labelText(net, k) + 1, &alias);
        // An undefined name fails the whole definition; the network is freed here, so the caller
        // gets null.
        if (rule == nullptr) {
            setGrError(error, GR_ERROR_UNDEFINED_RULE, "%s", grammar_parser::labelText(net, k));
            freeGrammar(net);
            return nullptr;
        }
        total += rule->net->nNodes - 1u;
    }
    if (total > grammar_parser::kMaxNodes) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        freeGrammar(net);
        return nullptr;
    }
    // All copies go in at once: one pass over the network however many references it holds.
    Substitution *subs = nullptr;
    // The substitution array starts at 16 entries and doubles; a failed growth or copy stops the
    // loop.
    uint32_t count = 0, capacity = 0;
    bool ok = true;
    for (uint32_t k = 0; ok && k < net->nNodes; ++k) {
        if ((net->nodes[k].flags & GRAMMAR_TEXT) == 0 || grammar_parser::labelText(net, k)[0] != '$')
            continue;
        const char *alias;
        const Rule *rule = referencedRule(state, grammar_parser::labelText(net, k) + 1, &alias);
        // The referenced rule's name goes into every copied label's path, and its alias, if any,
        // replaces the spoken part's own.
        grammarNet *copy = copyGrammarNet(rule->net, rule->name, alias);
        if (copy != nullptr && count == capacity) {
            const uint32_t grownCapacity = capacity == 0 ? 16 : capacity * 2;
            auto *grown =
                static_cast<Substitution *>(dbRealloc(subs, static_cast<size_t>(grownCapacity) * sizeof(*subs)));
            if (grown != nullptr) {
                subs = grown;
                capacity = grownCapacity;
            }
        }
        ok = copy != nullptr && count < capacity;
        if (ok)
            subs[count++] = Substitution{k, copy};
        else
            freeGrammar(copy);
    }
    // The copies go to substituteNodes together; when the loop stopped early the copies made so
    // far are freed here instead.
    if (ok && count != 0)
        ok = substituteNodes(net, subs, count);
    else
        for (uint32_t k = 0; k < count; ++k)
            freeGrammar(subs[k].sub);
    dbFree(subs);
    if (!ok) {
        // Any failure here reports a substitution error with an empty message and frees the
        // network.
        setGrError(error, GR_ERROR_SUBSTITUTION, "%s", "");
        freeGrammar(net);
        return nullptr;
    }
    // The substitution changes the lists, so they are sorted again for the passes that rely on
    // sorted lists.
    sortArcLists(net);
    return net;
}

// Takes ownership of name either way: on failure it is freed here. The entry starts with a null
// net, filled in when its definition succeeds.
bool addRule(ParseState &state, char *name)
{
    Rule *rules = static_cast<Rule *>(dbRealloc(state.rules, (state.ruleCount + 1) * sizeof(Rule)));
    if (rules == nullptr) {
        dbFree(name);
        return false;
    }
    state.rules = rules;
    rules[state.ruleCount++] = Rule{name, nullptr};
    return true;
}

// One definition from pos: the rule's network joins the table; the position after its ";". False with the error.
bool parseDefinition(const uint8_t *t, size_t length, size_t *pos, ParseState &state, grError *error)
{
    // The statement ends at the first unescaped ";", or at the end of the text; the messages quote
    // it with its ";".
    const size_t start = *pos;
    const size_t statementEnd = findUnescaped(t, length, start, ";");
    const size_t statementTo = statementEnd < length ? statementEnd + 1 : length;
    size_t p = start;
    int scanner = 0;
    // A leading "$" before the rule name is optional; it only changes the state number a message
    // shows.
    if (t[p] == '$') {
        ++p;
        scanner = 1;
    }
    const size_t nameStart = p;
    while (p < length && !isBlank(t[p]) && t[p] != '=')
        p += grammar_parser::unitLength(t + p, length - p);
    if (p == nameStart) {
        statementState(error, "NextStatement", scanner, t, start, statementTo);
        return false;
    }
    const size_t nameEnd = p;
    while (p < length && isBlank(t[p]))
        ++p;
    if (t[p] != '=') {
        unexpected(error, t, length, p);
        return false;
    }
    const size_t expansion = p + 1;
    // A missing ";" is found only once the name and "=" have been read.
    if (statementEnd == length) {
        setGrError(error, GR_ERROR_SYNTAX, "No ending \";\"");
        return false;
    }
    char *name = copyText(t + nameStart, nameEnd - nameStart, true);
    if (name == nullptr) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    // A name defined before fails, compared after its escapes are dropped.
    for (uint32_t r = 0; r < state.ruleCount; ++r)
        if (std::strcmp(state.rules[r].name, name) == 0) {
            setGrError(error, GR_ERROR_SYNTAX, "Redefinition of variable \"%s\" at %s", name,
                       reinterpret_cast<const char *>(t + start));
            dbFree(name);
            return false;
        }
    // The rule joins the table before its expansion is parsed, as the last entry; referencedRule
    // skips that entry, so a rule cannot name itself.
    if (!addRule(state, name)) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    // The expansion is the text between "=" and ";"; each following step takes the network and
    // returns null with the error set.
    grammarNet *net = parseExpansion(reinterpret_cast<const char *>(t + expansion),
                                     static_cast<uint32_t>(statementEnd - expansion), name, 1, error);
    if (net != nullptr)
        net = removeEmptyNodes(net, error);
    if (net != nullptr)
        net = resolveReferences(net, state, error);
    if (net == nullptr)
        return false;
    // Only a complete network is stored; a failed one leaves the entry's net null.
    state.rules[state.ruleCount - 1].net = net;
    *pos = statementEnd + 1;
    return true;
}

// Splits the instance pattern at unescaped "/" into the attribute's items.
bool readPattern(grAttribute *a, const uint8_t *t, size_t from, size_t to)
{
    // One item more than the unescaped slashes: "$a/b" gives 2 items, and "a//b" 3 with an empty
    // middle one.
    uint32_t count = 1;
    for (size_t p = from; (p = findUnescaped(t, to, p, "/")) < to; ++p)
        ++count;
    if (count > UINT16_MAX)
        return false;
    a->items = static_cast<char **>(dbMalloc(count * sizeof(char *)));
    if (a->items == nullptr)
        return false;
    // Zeroed first so that freeAttribute can release a partly filled array after a failed copy.
    std::memset(a->items, 0, count * sizeof(char *));
    a->itemCount = static_cast<uint16_t>(count);
    size_t begin = from;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t end = findUnescaped(t, to, begin, "/");
        // Escapes are kept in the items, unlike in rule names.
        a->items[k] = copyText(t + begin, end - begin, false);
        if (a->items[k] == nullptr)
            return false;
        begin = end + 1;
    }
    return true;
}

bool takeAttribute(grAttribute *a, const char *topRule, ParseState &state, uint32_t nodeCount, grammarNet *top,
                   grError *error)
{
    // The word order moves from the attribute into the state; nulling the attribute's pointers
    // keeps freeAttribute from releasing it.
    if (a->type == GRAMMAR_ATTR_WIDORDER) {
        if (state.orderSeen) {
            setGrError(error, GR_ERROR_SYNTAX, "widorder can only be specified once in a grammar");
            return false;
        }
        state.orderSeen = true;
        state.order = static_cast<widorder *>(dbMalloc(sizeof(widorder)));
        // setGrError returns 0, so the comparison turns the failure into false.
        if (state.order == nullptr)
            return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
        *state.order = a->order;
        a->order.offsets = nullptr;
        a->order.text = nullptr;
        return true;
    }
    // Phonology rules accumulate in statement order, each stored as its "/"-joined pattern with
    // its kind.
    if (a->type == GRAMMAR_ATTR_PHONOLOGY) {
        if (state.phonology == nullptr) {
            state.phonology = static_cast<grPhonology *>(dbMalloc(sizeof(grPhonology)));
            if (state.phonology == nullptr)
                return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
            std::memset(state.phonology, 0, sizeof(grPhonology));
        }
        grPhonology *ph = state.phonology;
        char *rule = joinItems(a);
        // The rules array grows before the kinds array; if the kinds fail the count is unchanged,
        // so the larger rules array only holds an unused slot.
        char **rules = rule == nullptr ? nullptr
                                       : static_cast<char **>(dbRealloc(ph->rules, (ph->count + 1) * sizeof(char *)));
        if (rules != nullptr)
            ph->rules = rules;
        uint16_t *kinds = rules == nullptr
                              ? nullptr
                              : static_cast<uint16_t *>(dbRealloc(ph->kinds, (ph->count + 1) * sizeof(uint16_t)));
        if (kinds == nullptr) {
            dbFree(rule);
            return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
        }
        ph->kinds = kinds;
        ph->rules[ph->count] = rule;
        ph->kinds[ph->count] = a->phonologyKind;
        ++ph->count;
        return true;
    }
    // Taken at the first value-setting statement, sized by the top rule's node count.
    if (state.specificity == nullptr) {
        const size_t entries = static_cast<size_t>(nodeCount) * GRAMMAR_ATTRIBUTE_TYPES;
        state.specificity = static_cast<uint32_t *>(dbMalloc(entries * sizeof(uint32_t)));
        if (state.specificity == nullptr)
            return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
        std::memset(state.specificity, 0xFF, entries * sizeof(uint32_t));
    }
    return applyAttribute(top, a, topRule, state.specificity, error) != 0;
}

// One attribute statement from pos; the position after its ";". False with the error.
bool parseAttribute(const uint8_t *t, size_t length, size_t *pos, ParseState &state, grError *error)
{
    const size_t start = *pos;
    const size_t statementEnd = findUnescaped(t, length, start, ";");
    size_t p = start;
    // The attribute name runs to a blank, ":" or ";".
    while (p < length && !isBlank(t[p]) && t[p] != ':' && t[p] != ';')
        p += grammar_parser::unitLength(t + p, length - p);
    // A statement with no ":" before the text ends fails in state 1.
    if (p == length) {
        statementState(error, "NextAttribute", 1, t, start, length);
        return false;
    }
    char *name = copyText(t + start, p - start, true);
    if (name == nullptr)
        return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
    grAttribute a;
    std::memset(&a, 0, sizeof(a));
    a.type = attributeIdFromName(name, static_cast<uint32_t>(std::strlen(name)));
    dbFree(name);
    if (a.type == GRAMMAR_NO_ATTRIBUTE) {
        setGrError(error, GR_ERROR_SYNTAX, "Invalid attribute name at \"%s\"",
                   reinterpret_cast<const char *>(t + start));
        return false;
    }
    while (p < length && isBlank(t[p]))
        ++p;
    if (p == length) {
        statementState(error, "NextAttribute", 1, t, start, length);
        return false;
    }
    if (t[p] != ':') {
        unexpected(error, t, length, p);
        return false;
    }
    ++p;
    while (p < length && isBlank(t[p]))
        ++p;
    bool ok = true;
    // Every attribute other than widorder has an instance pattern before its value, e.g. "prior:
    // $top/w 5;" gives pattern items "$top" and "w" and value "5"; widorder has only its value,
    // "widorder: a b c;".
    if (a.type != GRAMMAR_ATTR_WIDORDER) {
        // The pattern ends at the first unescaped blank or ";"; running to the end of the text is
        // state 2.
        const size_t patternEnd = findUnescaped(t, length, p, " \t\r\n;");
        if (patternEnd == length) {
            statementState(error, "NextAttribute", 2, t, start, length);
            return false;
        }
        ok = readPattern(&a, t, p, patternEnd);
        p = patternEnd;
        while (p < length && isBlank(t[p]))
            ++p;
    }
    // A statement without its ";" is state 3.
    if (ok && statementEnd == length) {
        freeAttribute(&a);
        statementState(error, "NextAttribute", 3, t, start, length);
        return false;
    }
    // Trailing blanks are trimmed off the value; leading ones went above.
    size_t valueEnd = statementEnd;
    while (valueEnd > p && isBlank(t[valueEnd - 1]))
        --valueEnd;
    if (!ok || parseAttributeValue(&a, reinterpret_cast<const char *>(t + p), static_cast<uint32_t>(valueEnd - p)) ==
                   0) {
        freeAttribute(&a);
        setGrError(error, GR_ERROR_SYNTAX, "Invalid attribute value at \"%s\"", reinterpret_cast<const char *>(t + p));
        return false;
    }
    // Attributes always apply to the last defined rule, the top rule.
    const Rule &top = state.rules[state.ruleCount - 1];
    ok = takeAttribute(&a, top.name, state, top.net->nNodes, top.net, error);
    freeAttribute(&a);
    *pos = statementEnd + 1;
    return ok;
}

// Cuts every label to its spoken part (the first comma-separated item) and rebuilds the pool.
bool stripLabelPaths(grammarNet *net)
{
    // The new pool is built in a separate network; each new offset waits in the node's phone field
    // so that every label stays readable from the old pool until all have been appended.
    grammarNet rebuilt{};
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        if ((net->nodes[k].flags & (GRAMMAR_TEXT | GRAMMAR_EMPTY)) == 0)
            continue;
        const char *label = grammar_parser::labelText(net, k);
        // Only the spoken part is kept: "yes%ok,A,B" becomes "yes%ok".
        const uint32_t offset = grammar_parser::poolAppend(&rebuilt, label, std::strcspn(label, ","));
        if (offset == UINT32_MAX) {
            dbFree(rebuilt.pool);
            return false;
        }
        net->nodes[k].phone = offset;
    }
    if (net->nameOffset != GRAMMAR_NO_NAME) {
        const char *name = reinterpret_cast<const char *>(net->pool + net->nameOffset);
        const uint32_t offset = grammar_parser::poolAppend(&rebuilt, name, std::strlen(name));
        if (offset == UINT32_MAX) {
            dbFree(rebuilt.pool);
            return false;
        }
        net->nameOffset = offset;
    }
    // Only after every append succeeded are the labels switched to the new pool; the phone fields
    // of text and empty nodes end as 0.
    for (uint32_t k = 0; k < net->nNodes; ++k)
        if ((net->nodes[k].flags & (GRAMMAR_TEXT | GRAMMAR_EMPTY)) != 0) {
            net->nodes[k].label = net->nodes[k].phone;
            net->nodes[k].phone = 0;
        }
    dbFree(net->pool);
    net->pool = rebuilt.pool;
    net->poolLength = rebuilt.poolLength;
    return true;
}

} // namespace
} // namespace grammar_parser

extern "C" {

grammarNet *parseGrammar(const char *text, int32_t keepLabelPaths, widorder **order, grPhonology **phonology,
                         grError *error)
{
    using namespace grammar_parser;
    // The outputs are nulled first, so on any failure the caller holds nothing to free.
    clearGrError(error);
    if (order != nullptr)
        *order = nullptr;
    if (phonology != nullptr)
        *phonology = nullptr;
    // A null error record also fails; setGrError leaves a null record alone, so only the null
    // result reports it.
    if (text == nullptr || error == nullptr) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return nullptr;
    }
    // Commas separate the path items of labels, so the grammar text may hold none.
    if (std::strchr(text, ',') != nullptr) {
        setGrError(error, GR_ERROR_SYNTAX, "Commas are not allowed in grammar definitions");
        return nullptr;
    }
    // 0xFFFFFFFF means utf8ByteLength has already set the error.
    const uint32_t length = utf8ByteLength(text, error);
    if (length == 0xFFFFFFFFu)
        return nullptr;
    if (length == 0) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return nullptr;
    }
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    ParseState state;
    size_t pos = 0;
    // Statements are definitions while an unescaped "=" comes before the next ";"; the first
    // statement where ";" or the end comes first ends the definitions, and everything after is
    // read as attributes.
    for (;;) {
        while (pos < length && isBlank(t[pos]))
            ++pos;
        if (pos == length)
            break;
        const size_t mark = findUnescaped(t, length, pos, "=;");
        if (mark == length || t[mark] != '=')
            break;
        if (!parseDefinition(t, length, &pos, state, error))
            return nullptr;
    }
    // Without a definition there is no top rule to return.
    if (state.ruleCount == 0) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return nullptr;
    }
    while (pos < length) {
        if (isBlank(t[pos])) {
            ++pos;
            continue;
        }
        if (!parseAttribute(t, length, &pos, state, error))
            return nullptr;
    }
    grammarNet *net = state.rules[state.ruleCount - 1].net;
    // Unless the caller keeps them, the label paths the attributes were matched against are cut
    // off here.
    if (keepLabelPaths == 0 && !stripLabelPaths(net)) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return nullptr;
    }
    // Nulled so the state's destructor does not free the returned network; order and phonology are
    // kept the same way only when the caller asks for them.
    state.rules[state.ruleCount - 1].net = nullptr;
    if (order != nullptr) {
        *order = state.order;
        state.order = nullptr;
    }
    if (phonology != nullptr) {
        *phonology = state.phonology;
        state.phonology = nullptr;
    }
    return net;
}

// Names must match exactly in length and bytes; paramB, paramA and paramC select the same types as
// garbage, prior and durW.
uint16_t attributeIdFromName(const char *text, uint32_t length)
{
    static const struct {
        const char *name;
        uint16_t type;
    } kNames[] = {{"acousticmodel", GRAMMAR_ATTR_ACOUSTIC_MODEL},
                  {"widorder", GRAMMAR_ATTR_WIDORDER},
                  {"garbage", GRAMMAR_ATTR_GARBAGE},
                  {"prior", GRAMMAR_ATTR_PRIOR},
                  {"durW", GRAMMAR_ATTR_DUR_WEIGHT},
                  {"phonology", GRAMMAR_ATTR_PHONOLOGY},
                  {"paramB", GRAMMAR_ATTR_GARBAGE},
                  {"paramA", GRAMMAR_ATTR_PRIOR},
                  {"paramC", GRAMMAR_ATTR_DUR_WEIGHT}};
    if (text == nullptr)
        return GRAMMAR_NO_ATTRIBUTE;
    for (const auto &entry : kNames)
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, text, length) == 0)
            return entry.type;
    return GRAMMAR_NO_ATTRIBUTE;
}

int32_t parseAttributeValue(grAttribute *attribute, const char *text, uint32_t length)
{
    using namespace grammar_parser;
    // An empty value always fails.
    if (attribute == nullptr || (text == nullptr && length != 0) || length == 0)
        return 0;
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    int64_t value = 0;
    switch (attribute->type) {
    // Only digits are accepted here, though readNumber would pass "-" and "."; "65535" is the
    // largest value, "65536" fails.
    case GRAMMAR_ATTR_ACOUSTIC_MODEL:
        // Model indexes select a names object: one past the u16 range would select another.
        for (uint32_t k = 0; k < length; ++k)
            if (t[k] < '0' || t[k] > '9')
                return 0;
        if (!readNumber(t, length, 0.0, UINT16_MAX, &value))
            return 0;
        attribute->acousticModel = static_cast<uint16_t>(value);
        return 1;
    case GRAMMAR_ATTR_WIDORDER:
        if (readWordOrder(attribute, t, length))
            return 1;
        dbFree(attribute->order.offsets);
        dbFree(attribute->order.text);
        attribute->order.offsets = nullptr;
        attribute->order.text = nullptr;
        return 0;
    // The value is truncated into the 32-bit signed range and its low 16 bits stored: 70000 stores
    // 4464, -1 stores -1.
    case GRAMMAR_ATTR_GARBAGE:
    case GRAMMAR_ATTR_PRIOR:
        // The low 16 bits of the 32-bit value are stored; beyond 32 bits the conversion has no defined result.
        if (!readNumber(t, length, -2147483648.0, 2147483647.0, &value))
            return 0;
        if (attribute->type == GRAMMAR_ATTR_GARBAGE)
            attribute->garbage = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
        else
            attribute->prior = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
        return 1;
    // Any value up to 4294967295 is accepted and its low 16 bits stored: 65537 stores 1.
    case GRAMMAR_ATTR_DUR_WEIGHT:
        if (!readNumber(t, length, 0.0, 4294967295.0, &value))
            return 0;
        attribute->durWeight = static_cast<uint16_t>(static_cast<uint32_t>(value));
        return 1;
    case GRAMMAR_ATTR_PHONOLOGY: {
        static const struct {
            const char *name;
            uint16_t kind;
        } kKinds[] = {{"ignore", GRAMMAR_PHONOLOGY_IGNORE},
                      {"rewrite", GRAMMAR_PHONOLOGY_REWRITE},
                      {"optional", GRAMMAR_PHONOLOGY_OPTIONAL}};
        // The text may be any prefix of a kind name, checked in table order: "r" gives rewrite and
        // "opt" optional.
        for (const auto &kind : kKinds)
            if (length <= std::strlen(kind.name) && std::memcmp(kind.name, text, length) == 0) {
                attribute->phonologyKind = kind.kind;
                return 1;
            }
        return 0;
    }
    default: return 0;
    }
}

int32_t applyAttribute(grammarNet *net, const grAttribute *attribute, const char *topRule, uint32_t *specificity,
                       grError *error)
{
    using namespace grammar_parser;
    if (net == nullptr || attribute == nullptr || specificity == nullptr) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return 0;
    }
    // Types past GRAMMAR_ATTR_DUR_WEIGHT are rejected before any node is touched.
    if (attribute->type > GRAMMAR_ATTR_DUR_WEIGHT) {
        setGrError(error, GR_ERROR_INTERNAL, "Corrupted attribute type");
        return 0;
    }
    char *const *items = attribute->items;
    const uint32_t count = items == nullptr ? 0 : attribute->itemCount;
    uint32_t first = 0;
    // The top rule never shows in the labels: naming it first only says where the pattern starts.
    if (count != 0 && topRule != nullptr && items[0][0] == '$' && std::strcmp(items[0] + 1, topRule) == 0)
        first = 1;
    bool changed = false;
    // Only text nodes are matched; a widorder attribute or an empty pattern changes nothing and so
    // ends in the no-match error.
    for (uint32_t k = 0; k < net->nNodes && count != 0 && attribute->type != GRAMMAR_ATTR_WIDORDER; ++k) {
        if ((net->nodes[k].flags & GRAMMAR_TEXT) == 0)
            continue;
        // A pattern that is only the top rule ("$top") matches every text node with specificity 0.
        const uint32_t match =
            first == count ? 0 : matchLabel(grammar_parser::labelText(net, k), items, first, count);
        uint32_t &recorded = specificity[static_cast<size_t>(k) * GRAMMAR_ATTRIBUTE_TYPES + attribute->type];
        // A value is replaced only by a strictly more specific match: a pattern ending in a spoken
        // word (0) beats "$A" (1) whichever comes first, while a later pattern of equal
        // specificity leaves the earlier value.
        if (match == GRAMMAR_NO_SPECIFICITY || match >= recorded)
            continue;
        recorded = match;
        changed = true;
        grammarNode &node = net->nodes[k];
        switch (attribute->type) {
        case GRAMMAR_ATTR_ACOUSTIC_MODEL: node.acousticModel = attribute->acousticModel; break;
        case GRAMMAR_ATTR_GARBAGE: node.garbage = attribute->garbage; break;
        case GRAMMAR_ATTR_PRIOR: node.prior = attribute->prior; break;
        default: node.durWeight = attribute->durWeight; break;
        }
    }
    // A pattern whose every match was already outranked counts as matching nothing, the same as
    // one that matched no label.
    if (!changed) {
        char *joined = joinItems(attribute);
        setGrError(error, GR_ERROR_SYNTAX, "Instance spec '%s' doesn't match anything",
                   joined == nullptr ? "" : joined);
        dbFree(joined);
        return 0;
    }
    return 1;
}

grammarNet *copyGrammarNet(const grammarNet *net, const char *ruleName, const char *alias)
{
    using namespace grammar_parser;
    if (net == nullptr || ruleName == nullptr)
        return nullptr;
    grammarNet *copy = grammar_parser::newNet();
    if (copy == nullptr)
        return nullptr;
    // The copy's nodes are copied one by one; nothing of the source is changed.
    copy->nodes = static_cast<grammarNode *>(dbMalloc((static_cast<size_t>(net->nNodes) + 1) * sizeof(grammarNode)));
    if (copy->nodes == nullptr) {
        freeGrammar(copy);
        return nullptr;
    }
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &from = net->nodes[k];
        grammarNode &to = copy->nodes[k];
        // Counted before copyNode so that freeGrammar on a failure covers the node being copied.
        copy->nNodes = k + 1;
        if (!grammar_parser::copyNode(from, &to)) {
            freeGrammar(copy);
            return nullptr;
        }
        bool ok = true;
        // Text labels get the rule's name appended to their path and the alias, if any; empty-node
        // labels are copied unchanged; other nodes keep what copyNode gave them.
        if ((from.flags & GRAMMAR_TEXT) != 0) {
            ok = copiedLabel(copy, grammar_parser::labelText(net, k), ruleName, alias, &to.label);
        } else if ((from.flags & GRAMMAR_EMPTY) != 0) {
            const char *label = grammar_parser::labelText(net, k);
            to.label = grammar_parser::poolAppend(copy, label, std::strlen(label));
            ok = to.label != UINT32_MAX;
        }
        if (!ok) {
            freeGrammar(copy);
            return nullptr;
        }
    }
    // The network's name moves into the copy's own pool, as every label did.
    if (net->nameOffset != GRAMMAR_NO_NAME) {
        const char *name = reinterpret_cast<const char *>(net->pool + net->nameOffset);
        copy->nameOffset = grammar_parser::poolAppend(copy, name, std::strlen(name));
        if (copy->nameOffset == UINT32_MAX) {
            freeGrammar(copy);
            return nullptr;
        }
    }
    return copy;
}

void widorderFree(widorder *order)
{
    // A null order is ignored; otherwise its offsets, its text and the record itself are freed.
    if (order == nullptr)
        return;
    dbFree(order->offsets);
    dbFree(order->text);
    dbFree(order);
}

void grPhonologyFree(grPhonology *phonology)
{
    // A null record is ignored; otherwise each joined rule, both arrays and the record are freed.
    if (phonology == nullptr)
        return;
    for (uint32_t k = 0; k < phonology->count; ++k)
        dbFree(phonology->rules[k]);
    dbFree(phonology->rules);
    dbFree(phonology->kinds);
    dbFree(phonology);
}

} // extern "C"
