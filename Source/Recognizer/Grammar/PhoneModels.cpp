// Phone models: every phone node of an expanded network becomes the acoustic units its names object gives the phone
// between the phones before and after it, and stays behind as a phone marker that names what was said.
//
// Phones are expanded one at a time in index order. A phone's neighbours are either phones still to be expanded or
// units of phones already expanded; both carry the phone they realise in the phone field, so the context of a pair of
// neighbours is read the same way whichever of the two sides went first. While the pass runs the end marker is held
// as GRAMMAR_RESERVED, so that units can be appended without renumbering every exit; the nodes of phones that merge
// into an earlier marker of the same phone are dropped in one sweep at the end.
//
// Unit selection is bounded by the names object: a context index outside its map or table, a unit beyond the
// object's outputs, extra and special units, and an extra unit standing for no output are no unit at all, reported
// as such, since the maps come from model files.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/None.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace phone_models {
namespace {

// The end marker while the pass runs.
constexpr uint32_t kEnd = GRAMMAR_RESERVED;
// A unit value above this in a map or table stands for no unit; the context-independent unit's own "refused".
constexpr uint32_t kLastUnitValue = 65533;
constexpr uint16_t kRefusedCiUnit = 65534;

const char kUnknownPhone[] = "Unknown phoneme encountered";
const char kNoNodes[] = "no nodes created";
const char kFromFailed[] = "error adding connections 'from'";
const char kToFailed[] = "error adding connections 'to'";

bool isMarker(const grammarNode &node)
{
    return (node.flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) != 0;
}

bool isWordMarker(const grammarNode &node)
{
    return (node.flags & GRAMMAR_TEXT) != 0;
}

bool isUnit(const grammarNode &node)
{
    return !isMarker(node);
}

// A NUL-terminated text at offset of a pool of length bytes, or "" when it is not one.
const char *poolText(const uint8_t *pool, uint32_t length, int64_t offset)
{
    if (pool == nullptr || offset < 0 || offset >= length ||
        std::memchr(pool + offset, 0, length - static_cast<uint32_t>(offset)) == nullptr)
        return "";
    return reinterpret_cast<const char *>(pool + offset);
}

// The name of phone p of a names object; p at or above the phone count names a temporary phone.
const char *phoneName(const nnNames *names, uint32_t p)
{
    if (names == nullptr)
        return "";
    if (p < names->entryCount && names->entries != nullptr)
        return poolText(names->textA, names->textALength, names->entries[p].nameOffset);
    const uint32_t t = p - names->entryCount;
    if (p >= names->entryCount && t < names->mapCount && names->maps != nullptr)
        return poolText(names->textA, names->textALength, names->maps[t].value);
    return "";
}

const char *unitName(const nnNames *names, uint32_t u)
{
    if (names == nullptr || u >= names->phoneCount || names->phoneValues == nullptr)
        return "";
    return poolText(names->textB, names->textBLength, names->phoneValues[u]);
}

// Whether u names a unit of the object: an output, an extra unit standing for an output, or a special unit.
bool usableUnit(const nnNames *names, uint32_t u)
{
    if (u > kLastUnitValue)
        return false;
    const uint32_t outputs = names->firstAliasId;
    const uint32_t extras = names->aliasCount;
    if (u < outputs)
        return true;
    if (u < outputs + extras)
        return names->aliasTable != nullptr && names->aliasTable[u - outputs] < outputs;
    return u < outputs + extras + names->trailingIdCount;
}

bool listHas16(const uint16_t *list, uint32_t count, uint32_t value)
{
    for (uint32_t k = 0; k < count; ++k)
        if (list[k] == value)
            return true;
    return false;
}

bool hasTable(const nnNamesEntry &entry, uint32_t phoneCount)
{
    return entry.entryType > 0 && entry.arrayT != nullptr && phoneCount > 0;
}

// The unit positions of a phone: the table's states, or the parts present among left map, context-independent unit
// and right map, in that order.
struct Shape {
    bool table;
    uint32_t positions;
    uint32_t parts[3]; // without a table: 0 left map, 1 context-independent unit, 2 right map, per position
};

Shape shapeOf(const nnNamesEntry &entry, uint32_t phoneCount)
{
    Shape shape{};
    if (hasTable(entry, phoneCount)) {
        shape.table = true;
        shape.positions = static_cast<uint32_t>(entry.entryType);
        return shape;
    }
    if (entry.countA > 0)
        shape.parts[shape.positions++] = 0;
    if (entry.value0 != kNone16)
        shape.parts[shape.positions++] = 1;
    if (entry.countB > 0)
        shape.parts[shape.positions++] = 2;
    return shape;
}

// The rank of a unit within its phone by its name's tags: "-L:" first and "-R:" last without a context table, the
// "-S:<position>" number with one; untagged units between (without a table) or after all (with one).
uint32_t unitRank(const grammarNet *net, nnNames *const *names, uint32_t node)
{
    const grammarNode &n = net->nodes[node];
    const nnNames *object = names == nullptr ? nullptr : names[n.acousticModel];
    if (object == nullptr || object->entries == nullptr || n.phone >= object->entryCount)
        return 1;
    const nnNamesEntry &entry = object->entries[n.phone];
    const char *name = unitName(object, n.label);
    if (!hasTable(entry, object->entryCount)) {
        if (std::strstr(name, "-L:") != nullptr)
            return 0;
        return std::strstr(name, "-R:") != nullptr ? 2 : 1;
    }
    const uint32_t last = static_cast<uint32_t>(entry.entryType);
    const char *tag = std::strstr(name, "-S:");
    if (tag == nullptr || tag[3] < '0' || tag[3] > '9')
        return last;
    uint32_t position = 0;
    for (const char *c = tag + 3; *c >= '0' && *c <= '9' && position < last; ++c)
        position = position * 10 + static_cast<uint32_t>(*c - '0');
    return position < last ? position : last;
}

// Moves the nodes from first on into order (order[k] goes to first + k), rewriting the lists of every node that
// names them: the moved nodes' own neighbours, as every arc into them is listed on both sides.
bool permuteTail(grammarNet *net, uint32_t first, const uint32_t *order)
{
    const uint32_t count = net->nNodes - first;
    GrowList<uint32_t> newIndex;
    GrowList<uint32_t> neighbours;
    // Every block is taken before the first list is renumbered, so a failure leaves the network as it was.
    grammarNode *moved = static_cast<grammarNode *>(dbMalloc(count * sizeof(grammarNode)));
    if (moved == nullptr)
        return false;
    const auto failed = [moved]() {
        dbFree(moved);
        return false;
    };
    for (uint32_t k = 0; k < count; ++k)
        if (!newIndex.push(0))
            return failed();
    for (uint32_t k = 0; k < count; ++k)
        newIndex.data[order[k] - first] = first + k;
    for (uint32_t k = first; k < net->nNodes; ++k) {
        const grammarNode &n = net->nodes[k];
        for (uint32_t e = 0; e < n.nPred; ++e)
            if (n.pred[e] < first && !neighbours.push(n.pred[e]))
                return failed();
        for (uint32_t e = 0; e < n.nSucc; ++e)
            if (n.succ[e] < first && !neighbours.push(n.succ[e]))
                return failed();
    }
    const auto renumber = [net, first, &newIndex](uint32_t node) {
        grammarNode &n = net->nodes[node];
        for (uint32_t e = 0; e < n.nPred; ++e)
            if (n.pred[e] >= first && n.pred[e] < net->nNodes)
                n.pred[e] = newIndex.data[n.pred[e] - first];
        for (uint32_t e = 0; e < n.nSucc; ++e)
            if (n.succ[e] >= first && n.succ[e] < net->nNodes)
                n.succ[e] = newIndex.data[n.succ[e] - first];
        sortIndexList(n.pred, n.nPred, 1);
        sortIndexList(n.succ, n.nSucc, 0);
    };
    // A neighbour met twice is renumbered once.
    std::sort(neighbours.data, neighbours.data + neighbours.count);
    for (uint32_t k = 0; k < neighbours.count; ++k)
        if (k == 0 || neighbours.data[k] != neighbours.data[k - 1])
            renumber(neighbours.data[k]);
    for (uint32_t k = first; k < net->nNodes; ++k)
        renumber(k);
    for (uint32_t k = 0; k < count; ++k)
        moved[k] = net->nodes[order[k]];
    std::memcpy(net->nodes + first, moved, count * sizeof(grammarNode));
    dbFree(moved);
    return true;
}

// A phone marker already made for a phone (label) of an acoustic model.
struct MarkerOf {
    uint32_t label;
    uint16_t acousticModel;
    uint32_t node;
};

// The pass over one network, and the phone node it is expanding.
struct Pass {
    grammarNet *net;
    nnNames *const *names;
    bool markerAtStart;
    grError *error;

    GrowList<MarkerOf> markers;
    GrowList<uint8_t> dropped; // per node below the first unit made: merged into an earlier marker

    // The phone node under expansion.
    uint32_t node;
    uint32_t firstNew;
    uint16_t acousticModel;
    uint32_t phone; // resolved, in its names object
    const nnNames *object;
    const nnNamesEntry *entry;
    const char *name;
    Shape shape;
    GrowList<uint32_t> wordMarkers; // word markers that follow the phone node
    GrowList<uint32_t> position;    // per unit made for it (index - firstNew)
    GrowList<uint8_t> carriesMarker; // per unit made for it: names the phone marker
};

bool fail(Pass &pass, grErrorCode code, const char *format, const char *a = "", const char *b = "", const char *c = "")
{
    setGrError(pass.error, code, format, a, b, c);
    return false;
}

// The phone a neighbour realises, as a phone of the expanded phone's names object; the boundary phone at an edge.
uint32_t contextPhone(const Pass &pass, uint32_t neighbour)
{
    if (neighbour >= pass.net->nNodes)
        return pass.object->extraValue;
    const grammarNode &n = pass.net->nodes[neighbour];
    return samePhoneName(pass.names, n.acousticModel, n.phone, pass.acousticModel);
}

// The unit of position k between phones left and right; false with the code-15 text of the failed selection.
bool selectUnit(Pass &pass, uint32_t k, uint32_t left, uint32_t right, uint32_t *unit)
{
    const nnNames *object = pass.object;
    const nnNamesEntry &entry = *pass.entry;
    const char *leftName = phoneName(object, left);
    const char *rightName = phoneName(object, right);
    if (pass.shape.table) {
        const uint32_t index = contextUnitIndex(&entry, object->entryCount, k, left, right);
        if (index == PHONE_NO_TABLE_INDEX)
            return fail(pass, GR_ERROR_ACOUSTIC_UNIT,
                        "Error in applyAcousticModelInPlace() UNKNOWN: phn '%s' from '%s' to '%s'\n", pass.name,
                        leftName, rightName);
        *unit = entry.arrayT[index];
        if (!usableUnit(object, *unit))
            return fail(pass, GR_ERROR_ACOUSTIC_UNIT,
                        "Error in applyAcousticModelInPlace(): phn '%s' from '%s' to '%s'\n", pass.name, leftName,
                        rightName);
        return true;
    }
    switch (pass.shape.parts[k]) {
    case 0:
        *unit = left < entry.countA && entry.arrayA != nullptr ? entry.arrayA[left] : kNone16;
        if (!usableUnit(object, *unit))
            return fail(pass, GR_ERROR_ACOUSTIC_UNIT, "Error in applyAcousticModelInPlace(): phn '%s' leftPhn '%s'\n",
                        pass.name, leftName);
        return true;
    case 1:
        *unit = entry.value0;
        if (entry.value0 == kRefusedCiUnit || !usableUnit(object, *unit))
            return fail(pass, GR_ERROR_ACOUSTIC_UNIT, "Error in applyAcousticModelInPlace(): CI phn '%s'\n", pass.name);
        return true;
    default:
        *unit = right < entry.countB && entry.arrayB != nullptr ? entry.arrayB[right] : kNone16;
        if (!usableUnit(object, *unit))
            return fail(pass, GR_ERROR_ACOUSTIC_UNIT,
                        "Error in applyAcousticModelInPlace(): phn '%s' right phn '%s'\n", pass.name, rightName);
        return true;
    }
}

// The node of unit at position k among the phone's units, made with the phone's values when it is new.
uint32_t unitNode(Pass &pass, uint32_t unit, uint32_t k)
{
    grammarNet *net = pass.net;
    const uint32_t found = findOrAddNode(net, unit, pass.acousticModel, pass.firstNew);
    if (found == GRAMMAR_NO_NODE) {
        fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        return found;
    }
    if (found - pass.firstNew < pass.position.count)
        return found;
    if (!pass.position.push(k) || !pass.carriesMarker.push(0)) {
        fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        return GRAMMAR_NO_NODE;
    }
    const grammarNode &phone = net->nodes[pass.node];
    grammarNode &n = net->nodes[found];
    n.phone = pass.phone;
    splitDuration(pass.name, phone.minDur, phone.maxDur, k, pass.shape.positions, &n.minDur, &n.maxDur);
    n.wordScore = phone.wordScore;
    n.garbage = phone.garbage;
    n.prior = phone.prior;
    n.durWeight = phone.durWeight;
    std::memcpy(n.real, phone.real, sizeof(n.real));
    return found;
}

// The phone marker, and the word markers that followed the phone, hang off unit (successor side only).
bool attachMarkers(Pass &pass, uint32_t unit)
{
    if (connectNodes(pass.net, unit, pass.node, 1) == 0)
        return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
    for (uint32_t w = 0; w < pass.wordMarkers.count; ++w)
        if (connectNodes(pass.net, unit, pass.wordMarkers.data[w], 1) == 0)
            return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
    pass.carriesMarker.data[unit - pass.firstNew] = 1;
    return true;
}

// One context: the phone's units between neighbour l (or the start) and neighbour r (or the end), chained.
bool applyAcousticModelInPlace(Pass &pass, uint32_t l, uint32_t r)
{
    const uint32_t positions = pass.shape.positions;
    const uint32_t left = contextPhone(pass, l);
    const uint32_t right = contextPhone(pass, r);
    // At an edge the position that would depend on the missing neighbour is left out, unless it is the only one.
    const uint32_t first = l == GRAMMAR_START_MARKER && positions > 1 ? 1 : 0;
    const uint32_t last = r == kEnd && positions - 1 > first ? positions - 2 : positions - 1;
    uint32_t previous = l;
    uint32_t chainFirst = GRAMMAR_NO_NODE;
    for (uint32_t k = first; k <= last; ++k) {
        uint32_t unit = 0;
        if (!selectUnit(pass, k, left, right, &unit))
            return false;
        const uint32_t node = unitNode(pass, unit, k);
        if (node == GRAMMAR_NO_NODE)
            return false;
        if (connectNodes(pass.net, previous, node, 0) == 0)
            return fail(pass, GR_ERROR_NETWORK_LINKS, kFromFailed);
        chainFirst = k == first ? node : chainFirst;
        previous = node;
    }
    if (connectNodes(pass.net, previous, r, 0) == 0)
        return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
    return attachMarkers(pass, pass.markerAtStart ? chainFirst : previous);
}

// The units of one of the two positions of a phone standing alone, over every context: the left map or the table's
// first half (position 0), the right map or its second half (position 1), or the context-independent unit.
bool singleNodePart(Pass &pass, uint32_t k, GrowList<uint32_t> &nodes)
{
    const nnNames *object = pass.object;
    const nnNamesEntry &entry = *pass.entry;
    const uint32_t n = object->entryCount;
    const char *format = k == 0 ? "Error in expandSingleNode(): phn '%s' from '%s'"
                                : "Error in expandSingleNode(): phn '%s' to '%s'\n";
    GrowList<uint32_t> units;
    GrowList<uint32_t> contexts; // the phone each unit's context names
    if (pass.shape.table) {
        const uint64_t square = static_cast<uint64_t>(n) * n;
        for (uint64_t i = 0; i < square; ++i) {
            const uint64_t index = k * square + i;
            const uint32_t context = static_cast<uint32_t>(k == 0 ? i / n : i % n);
            if (index >= entry.countT)
                return fail(pass, GR_ERROR_ACOUSTIC_UNIT, format, pass.name, phoneName(object, context));
            if (!units.push(entry.arrayT[index]) || !contexts.push(context))
                return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        }
    } else {
        const uint32_t part = pass.shape.parts[k];
        const uint16_t *map = part == 0 ? entry.arrayA : entry.arrayB;
        const uint32_t count = part == 0 ? entry.countA : entry.countB;
        if (part == 1) {
            const uint32_t unit = entry.value0 == kRefusedCiUnit ? kNone16 : entry.value0;
            if (!units.push(unit) || !contexts.push(object->extraValue))
                return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        }
        for (uint32_t i = 0; part != 1 && i < count; ++i)
            if (!units.push(map == nullptr ? kNone16 : map[i]) || !contexts.push(i))
                return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    }
    for (uint32_t i = 0; i < units.count; ++i) {
        if (!usableUnit(object, units.data[i]))
            return fail(pass, GR_ERROR_ACOUSTIC_UNIT, format, pass.name, phoneName(object, contexts.data[i]));
        const uint32_t node = unitNode(pass, units.data[i], k);
        if (node == GRAMMAR_NO_NODE)
            return false;
        if (!listHas(nodes.data, nodes.count, node) && !nodes.push(node))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    }
    return true;
}

// A two-position phone between the network's start and end: it may be said in any context, so every unit of its
// first position follows the start and leads to every unit of its second, which lead to the end.
bool expandSingleNode(Pass &pass)
{
    GrowList<uint32_t> firsts;
    GrowList<uint32_t> seconds;
    if (!singleNodePart(pass, 0, firsts) || !singleNodePart(pass, 1, seconds))
        return false;
    for (uint32_t a = 0; a < firsts.count; ++a)
        if (connectNodes(pass.net, GRAMMAR_START_MARKER, firsts.data[a], 0) == 0)
            return fail(pass, GR_ERROR_NETWORK_LINKS, kFromFailed);
    for (uint32_t a = 0; a < firsts.count; ++a)
        for (uint32_t b = 0; b < seconds.count; ++b)
            if (connectNodes(pass.net, firsts.data[a], seconds.data[b], 0) == 0)
                return fail(pass, GR_ERROR_NETWORK_LINKS, kFromFailed);
    for (uint32_t b = 0; b < seconds.count; ++b)
        if (connectNodes(pass.net, seconds.data[b], kEnd, 0) == 0)
            return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
    GrowList<uint32_t> &named = pass.markerAtStart ? firsts : seconds;
    for (uint32_t i = 0; i < named.count; ++i)
        if (!attachMarkers(pass, named.data[i]))
            return false;
    return true;
}

// Whether successor s of a unit of the phone ends the phone's units there: the end, a word marker, or the phone
// node named as marker (no unit before the last position leads into the phone node itself).
bool endsHere(const Pass &pass, uint32_t s)
{
    return s >= pass.net->nNodes || s == pass.node || isWordMarker(pass.net->nodes[s]);
}

// A unit short of the phone's last position that leads both on to another unit and out (the end and the markers,
// where a context at the network's end stopped early) would name the phone on the way through too: a copy with the
// same predecessors takes the way out.
bool splitEarlyEndings(Pass &pass)
{
    grammarNet *net = pass.net;
    const uint32_t made = net->nNodes;
    for (uint32_t u = pass.firstNew; u < made; ++u) {
        if (pass.position.data[u - pass.firstNew] + 1 >= pass.shape.positions)
            continue;
        bool out = false;
        bool on = false;
        for (uint32_t e = 0; e < net->nodes[u].nSucc; ++e) {
            const bool ends = endsHere(pass, net->nodes[u].succ[e]);
            out = out || ends;
            on = on || !ends;
        }
        if (!out || !on)
            continue;
        const uint32_t copy = cloneNodeWithoutArcs(net, u);
        if (copy == GRAMMAR_NO_NODE || !pass.position.push(pass.position.data[u - pass.firstNew]) ||
            !pass.carriesMarker.push(pass.carriesMarker.data[u - pass.firstNew]))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        pass.carriesMarker.data[u - pass.firstNew] = 0;
        for (uint32_t e = 0; e < net->nodes[u].nPred; ++e)
            if (connectNodes(net, net->nodes[u].pred[e], copy, 0) == 0)
                return fail(pass, GR_ERROR_NETWORK_LINKS, kFromFailed);
        for (uint32_t e = 0; e < net->nodes[u].nSucc;) {
            const uint32_t s = net->nodes[u].succ[e];
            if (!endsHere(pass, s))
                ++e;
            else if (moveArc(net, u, s, copy, s) == 0)
                return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
        }
    }
    return true;
}

// The mirror image with the markers at the start: a unit past the phone's first position that begins a context at the
// network's start (and so names the phone) but is also entered from the phone's own units would name the phone a
// second time on the way through. A copy with the same successors takes the entries from outside the phone and the
// markers.
bool splitLateBeginnings(Pass &pass)
{
    grammarNet *net = pass.net;
    const uint32_t made = net->nNodes;
    const auto ownUnit = [&pass, made](uint32_t v) { return v >= pass.firstNew && v < made; };
    for (uint32_t u = pass.firstNew; u < made; ++u) {
        if (pass.position.data[u - pass.firstNew] == 0 || pass.carriesMarker.data[u - pass.firstNew] == 0)
            continue;
        bool inside = false;
        bool outside = false;
        for (uint32_t e = 0; e < net->nodes[u].nPred; ++e) {
            const bool own = ownUnit(net->nodes[u].pred[e]);
            inside = inside || own;
            outside = outside || !own;
        }
        if (!inside || !outside)
            continue;
        const uint32_t copy = cloneNodeWithoutArcs(net, u);
        if (copy == GRAMMAR_NO_NODE || !pass.position.push(pass.position.data[u - pass.firstNew]) ||
            !pass.carriesMarker.push(1))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        pass.carriesMarker.data[u - pass.firstNew] = 0;
        // The phone node is a marker of u unless it also follows u (a context that ends at the phone itself).
        const grammarNode &phone = net->nodes[pass.node];
        const bool phoneFollows = listHas(phone.pred, phone.nPred, u);
        // The markers move to the copy, the successors are shared.
        for (uint32_t e = 0; e < net->nodes[u].nSucc;) {
            const uint32_t s = net->nodes[u].succ[e];
            const bool marker = s < net->nNodes && (isWordMarker(net->nodes[s]) || (s == pass.node && !phoneFollows));
            if (!(marker ? moveArc(net, u, s, copy, s) : connectNodes(net, copy, s, 0)))
                return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
            e += marker ? 0 : 1;
        }
        for (uint32_t e = 0; e < net->nodes[u].nPred;) {
            const uint32_t p = net->nodes[u].pred[e];
            if (ownUnit(p))
                ++e;
            else if (moveArc(net, p, u, p, copy) == 0)
                return fail(pass, GR_ERROR_NETWORK_LINKS, kFromFailed);
        }
    }
    return true;
}

// A phone that follows itself: the units that ended a pass through it (they lead into the phone node) lead straight
// to the units that begin the next pass (the phone node leads to them), as the phone node goes.
bool closeLoops(Pass &pass)
{
    grammarNet *net = pass.net;
    GrowList<uint32_t> ends;
    GrowList<uint32_t> begins;
    const grammarNode &phone = net->nodes[pass.node];
    for (uint32_t e = 0; e < phone.nPred; ++e)
        if (phone.pred[e] >= pass.firstNew && phone.pred[e] < net->nNodes && !ends.push(phone.pred[e]))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    for (uint32_t e = 0; e < phone.nSucc; ++e)
        if (phone.succ[e] >= pass.firstNew && phone.succ[e] < net->nNodes && !begins.push(phone.succ[e]))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    for (uint32_t a = 0; a < ends.count; ++a)
        for (uint32_t b = 0; b < begins.count; ++b)
            if (connectNodes(net, ends.data[a], begins.data[b], 0) == 0)
                return fail(pass, GR_ERROR_NETWORK_LINKS, kFromFailed);
    return true;
}

// The phone node leaves the network's paths and stays as the phone's marker, or merges into the marker an earlier
// node of the same phone became.
bool detachPhone(Pass &pass)
{
    grammarNet *net = pass.net;
    if (removeAllConnections(net, pass.node) != 0)
        return fail(pass, GR_ERROR_ACOUSTIC_UNIT, "internal error in removeAllConnections()");
    // Units that led into the phone node itself (it followed itself) lost it as marker with their arcs.
    for (uint32_t u = pass.firstNew; u < net->nNodes; ++u)
        if (pass.carriesMarker.data[u - pass.firstNew] != 0 && connectNodes(net, u, pass.node, 1) == 0)
            return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
    grammarNode &phone = net->nodes[pass.node];
    for (uint32_t m = 0; m < pass.markers.count; ++m) {
        const MarkerOf &earlier = pass.markers.data[m];
        if (earlier.label != phone.label || earlier.acousticModel != phone.acousticModel)
            continue;
        for (uint32_t u = pass.firstNew; u < net->nNodes; ++u) {
            const grammarNode &unit = net->nodes[u];
            if (listHas(unit.succ, unit.nSucc, pass.node) && moveArc(net, u, pass.node, u, earlier.node) == 0)
                return fail(pass, GR_ERROR_NETWORK_LINKS, kToFailed);
        }
        pass.dropped.data[pass.node] = 1;
        return true;
    }
    phone.minDur = 0;
    phone.maxDur = 0;
    phone.wordScore = 0;
    phone.garbage = 0;
    phone.prior = 0;
    phone.durWeight = 0;
    std::memset(phone.real, 0, sizeof(phone.real));
    if (!pass.markers.push(MarkerOf{phone.label, phone.acousticModel, pass.node}))
        return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    return true;
}

// Expands phone node p: every pair of a predecessor and a successor (word markers aside) gets the phone's units of
// that context.
bool expandPhone(Pass &pass, uint32_t p)
{
    grammarNet *net = pass.net;
    pass.node = p;
    pass.firstNew = net->nNodes;
    pass.acousticModel = net->nodes[p].acousticModel;
    pass.object = pass.names[pass.acousticModel];
    pass.phone = net->nodes[p].phone;
    pass.entry = &pass.object->entries[pass.phone];
    pass.name = phoneName(pass.object, pass.phone);
    pass.shape = shapeOf(*pass.entry, pass.object->entryCount);
    pass.wordMarkers.count = 0;
    pass.position.count = 0;
    pass.carriesMarker.count = 0;
    if (pass.shape.positions == 0)
        return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);

    GrowList<uint32_t> before;
    GrowList<uint32_t> after;
    const grammarNode &phone = net->nodes[p];
    for (uint32_t e = 0; e < phone.nPred; ++e)
        if ((phone.pred[e] >= net->nNodes || !isWordMarker(net->nodes[phone.pred[e]])) && !before.push(phone.pred[e]))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    for (uint32_t e = 0; e < phone.nSucc; ++e) {
        const uint32_t s = phone.succ[e];
        const bool word = s < net->nNodes && isWordMarker(net->nodes[s]);
        if (!(word ? pass.wordMarkers.push(s) : after.push(s)))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    }
    for (uint32_t a = 0; a < before.count; ++a)
        for (uint32_t b = 0; b < after.count; ++b) {
            const uint32_t l = before.data[a];
            const uint32_t r = after.data[b];
            const bool alone = l == GRAMMAR_START_MARKER && r == kEnd && pass.shape.positions == 2;
            if (!(alone ? expandSingleNode(pass) : applyAcousticModelInPlace(pass, l, r)))
                return false;
        }
    if (!(pass.markerAtStart ? splitLateBeginnings(pass) : splitEarlyEndings(pass)))
        return false;
    if (!closeLoops(pass) || !detachPhone(pass))
        return false;
    // Last, as the per-unit records above follow the order the units were made in.
    if (net->nNodes > pass.firstNew && reorderToRemoveRecursion(net, pass.names, pass.firstNew) != 0)
        return fail(pass, GR_ERROR_ACOUSTIC_UNIT, "internal error in reorderToRemoveRecursion()");
    return true;
}

// Every phone node names a phone or a resolved temporary phone of an existing names object and carries some value;
// the phone field takes the phone it realises. Every other node must be a word marker.
bool resolvePhones(Pass &pass)
{
    grammarNet *net = pass.net;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        grammarNode &n = net->nodes[k];
        for (uint32_t e = 0; e < n.nSucc; ++e)
            if (n.succ[e] == net->nNodes)
                n.succ[e] = kEnd;
        if (isWordMarker(n))
            continue;
        const nnNames *object = pass.names == nullptr || !isMarker(n) ? nullptr : pass.names[n.acousticModel];
        if (object == nullptr || object->entries == nullptr)
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kUnknownPhone);
        const uint32_t phones = object->entryCount;
        const uint32_t temporary = object->maps == nullptr ? 0 : object->mapCount;
        if (n.label >= phones + temporary)
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kUnknownPhone);
        uint32_t phone = n.label;
        if (phone >= phones) {
            const nnNamesMap &t = object->maps[phone - phones];
            if (t.second == 0 && t.third == 0)
                return fail(pass, GR_ERROR_UNUSABLE_PHONE, "Unresolved temporary phoneme \"%s\"",
                            phoneName(object, n.label));
            phone = t.first;
            if (phone >= phones)
                return fail(pass, GR_ERROR_UNUSABLE_PHONE, kUnknownPhone);
        }
        if (n.minDur == 0 && n.maxDur == 0 && n.wordScore == 0 && n.garbage == 0 && n.prior == 0 &&
            n.durWeight == 0)
            return fail(pass, GR_ERROR_UNUSABLE_PHONE,
                        "Unable to use phoneme with attributes (minDur,maxDur) all zero: %s",
                        phoneName(object, n.label));
        n.phone = phone;
    }
    return true;
}

// Drops the merged phone nodes, puts the end marker back, clears the phone fields and gathers the kinds.
bool finishNetwork(Pass &pass)
{
    grammarNet *net = pass.net;
    const uint32_t n = net->nNodes;
    GrowList<uint32_t> newIndex;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const bool drop = k < pass.dropped.count && pass.dropped.data[k] != 0;
        if (!newIndex.push(drop ? GRAMMAR_NO_NODE : kept))
            return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
        if (drop) {
            dbFree(net->nodes[k].succ);
            dbFree(net->nodes[k].pred);
        } else {
            net->nodes[kept++] = net->nodes[k];
        }
    }
    net->nNodes = kept;
    for (uint32_t k = 0; k < kept; ++k) {
        grammarNode &node = net->nodes[k];
        node.phone = 0;
        for (uint32_t e = 0; e < node.nSucc; ++e)
            node.succ[e] = node.succ[e] < n ? newIndex.data[node.succ[e]] : kept;
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] < n)
                node.pred[e] = newIndex.data[node.pred[e]];
    }
    if (partitionNodes(net) == 0)
        return fail(pass, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    topologicalOrder(net, 2);
    sortArcLists(net);
    return true;
}

// Whether a unit of names is its phone's middle unit: inside the middle part of the first context table that holds
// it, or the context-independent unit of a phone with both maps.
bool isMiddleUnit(const nnNames *names, uint32_t unit)
{
    const uint32_t n = names->entries == nullptr ? 0 : names->entryCount;
    const uint64_t square = static_cast<uint64_t>(n) * n;
    for (uint32_t p = 0; p < n; ++p) {
        const nnNamesEntry &entry = names->entries[p];
        if (hasTable(entry, n)) {
            for (uint32_t i = 0; i < entry.countT; ++i)
                if (entry.arrayT[i] == unit)
                    return i >= square && i + square < entry.countT;
            continue;
        }
        if (entry.value0 == unit)
            return entry.countA > 0 && entry.countB > 0;
        if ((entry.arrayA != nullptr && listHas16(entry.arrayA, entry.countA, unit)) ||
            (entry.arrayB != nullptr && listHas16(entry.arrayB, entry.countB, unit)))
            return false;
    }
    return false;
}

int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// ceil(v / k) for k > 0, on either side of zero.
int32_t ceilDiv(int32_t v, int32_t k)
{
    return v >= 0 ? (v + k - 1) / k : v / k;
}

} // namespace
} // namespace phone_models

extern "C" {

uint32_t contextUnitIndex(const nnNamesEntry *phone, uint32_t phoneCount, uint32_t state, uint32_t left,
                          uint32_t right)
{
    using namespace phone_models;
    if (phone == nullptr || !hasTable(*phone, phoneCount) || left >= phoneCount || right >= phoneCount ||
        state >= static_cast<uint32_t>(phone->entryType))
        return PHONE_NO_TABLE_INDEX;
    const uint64_t n = phoneCount;
    const uint64_t index = state * n * n + left * n + right;
    return index < phone->countT ? static_cast<uint32_t>(index) : PHONE_NO_TABLE_INDEX;
}

uint32_t stateOfUnit(uint32_t unit, const nnNames *names)
{
    using namespace phone_models;
    if (names == nullptr || names->entries == nullptr)
        return 0;
    const uint32_t n = names->entryCount;
    for (uint32_t p = 0; p < n; ++p) {
        const nnNamesEntry &phone = names->entries[p];
        if (hasTable(phone, n)) {
            const uint64_t square = static_cast<uint64_t>(n) * n;
            const uint32_t last = static_cast<uint32_t>(phone.entryType) - 1;
            for (uint32_t i = 0; i < phone.countT; ++i)
                if (phone.arrayT[i] == unit) {
                    const uint64_t position = i / square;
                    return position < last ? static_cast<uint32_t>(position) : last;
                }
            continue;
        }
        const uint32_t hasLeft = phone.countA > 0 && phone.arrayA != nullptr ? 1 : 0;
        const uint32_t hasCi = phone.value0 != kNone16 ? 1 : 0;
        if (hasLeft && listHas16(phone.arrayA, phone.countA, unit))
            return 0;
        if (hasCi && phone.value0 == unit)
            return hasLeft;
        if (phone.countB > 0 && phone.arrayB != nullptr && listHas16(phone.arrayB, phone.countB, unit))
            return hasLeft + hasCi;
    }
    return 0;
}

void splitDuration(const char *phoneName, int16_t minDur, int16_t maxDur, uint32_t position, uint32_t positions,
                   int16_t *minOut, int16_t *maxOut)
{
    using namespace phone_models;
    int32_t minimum;
    int32_t maximum;
    // A pause is long: its first and last units keep the usual 100, the middle ones share the rest.
    if (phoneName != nullptr && phoneName[0] == '.' && positions > 2 && maxDur >= 301) {
        minimum = ceilDiv(minDur, 3);
        const bool edge = position == 0 || position + 1 >= positions;
        maximum = edge ? 100 : maxDur / static_cast<int32_t>(positions - 2) - 200;
    } else {
        const int32_t k = positions == 0 ? 1 : static_cast<int32_t>(positions < 32767 ? positions : 32767);
        minimum = ceilDiv(minDur, k);
        maximum = ceilDiv(maxDur, k);
    }
    if (minimum < 5)
        minimum = 5;
    if (minOut != nullptr)
        *minOut = saturate16(minimum);
    if (maxOut != nullptr)
        *maxOut = saturate16(maximum);
}

uint32_t reorderToRemoveRecursion(grammarNet *net, nnNames *const *names, uint32_t firstNode)
{
    using namespace phone_models;
    if (net == nullptr || firstNode >= net->nNodes)
        return 0;
    for (uint32_t k = firstNode + 1; k < net->nNodes; ++k)
        if (net->nodes[k].phone != net->nodes[firstNode].phone ||
            net->nodes[k].acousticModel != net->nodes[firstNode].acousticModel)
            return 0xFFFFFFFFu;
    GrowList<uint32_t> rank;
    uint32_t highest = 0;
    for (uint32_t k = firstNode; k < net->nNodes; ++k) {
        if (!rank.push(unitRank(net, names, k)))
            return 0xFFFFFFFFu;
        highest = rank.top() > highest ? rank.top() : highest;
    }
    GrowList<uint32_t> order;
    bool moved = false;
    for (uint32_t r = 0; r <= highest; ++r)
        for (uint32_t k = firstNode; k < net->nNodes; ++k)
            if (rank.data[k - firstNode] == r) {
                moved = moved || k != firstNode + order.count;
                if (!order.push(k))
                    return 0xFFFFFFFFu;
            }
    if (moved && !permuteTail(net, firstNode, order.data))
        return 0xFFFFFFFFu;
    return 0;
}

int32_t applyPhoneModels(grammarNet *net, nnNames *const *names, int32_t phoneMarkerAtStart, grError *error)
{
    using namespace phone_models;
    clearGrError(error);
    if (net == nullptr)
        return setGrError(error, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    topologicalOrder(net, 1);
    Pass pass{};
    pass.net = net;
    pass.names = names;
    pass.markerAtStart = phoneMarkerAtStart != 0;
    pass.error = error;
    if (!resolvePhones(pass))
        return 0;
    const uint32_t original = net->nNodes;
    for (uint32_t k = 0; k < original; ++k)
        if (!pass.dropped.push(0))
            return setGrError(error, GR_ERROR_UNUSABLE_PHONE, kNoNodes);
    for (uint32_t k = 0; k < original; ++k)
        if ((net->nodes[k].flags & GRAMMAR_PHONE) != 0 && !isWordMarker(net->nodes[k]) && !expandPhone(pass, k))
            return 0;
    return finishNetwork(pass) ? 1 : 0;
}

int32_t addMiddleStateSkips(grammarNet *net, nnNames *const *names, uint32_t count)
{
    using namespace phone_models;
    if (net == nullptr)
        return 1;
    determinizeNet(net);
    minimizeNet(net);
    // The skips are found on the network as it stands and added after, so a skip never skips a skip.
    GrowList<uint32_t> from;
    GrowList<uint32_t> to;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const nnNames *object = names != nullptr && node.acousticModel < count ? names[node.acousticModel] : nullptr;
        if (!isUnit(node) || object == nullptr || !isMiddleUnit(object, node.label) || node.nPred == 0)
            continue;
        bool inner = true;
        for (uint32_t e = 0; e < node.nPred; ++e)
            inner = inner && node.pred[e] < net->nNodes;
        for (uint32_t e = 0; e < node.nSucc; ++e)
            inner = inner && node.succ[e] < net->nNodes;
        for (uint32_t a = 0; inner && a < node.nPred; ++a)
            for (uint32_t b = 0; b < node.nSucc; ++b)
                if (isUnit(net->nodes[node.succ[b]]) && (!from.push(node.pred[a]) || !to.push(node.succ[b])))
                    return 1;
    }
    for (uint32_t i = 0; i < from.count; ++i)
        connectNodes(net, from.data[i], to.data[i], 0);
    determinizeNet(net);
    minimizeNet(net);
    topologicalOrder(net, 0);
    return 1;
}

} // extern "C"
