// Phone models over names objects of every phone shape, written by tools/search_writer.py: a left map only, a right
// map only, a context-independent unit only, all three, full context tables of three and two states, extra and
// special units, temporary phones and the boundary phone ".pau". Grammars place each phone alone, inside a word, in
// a word between others and behind alternatives and optional words, so that network edges and interior contexts
// occur; every path of the compiled unit network must spell the units (and durations) that
// tests/oracles/phone_units.py chooses for its phones in their contexts, with each phone's marker and word markers
// where they belong. Broken names objects fail with their compile errors.
#include <gtest/gtest.h>

#include "Recognizer/ObjectFileRoundTrip.h"
#include "Utils/FileTestDir.h"
#include "Utils/StringOracle.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace phone_shapes_test {

using object_file_round_trip::ListRelease;
using object_file_round_trip::ReadBack;

// Neighbours of a phone node at the network's edges.
constexpr uint32_t kStart = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;

// The built-in names description of every phone shape; its phones in order, then its temporary phones.
const char *const kShapes = "@shapes";
const std::vector<std::string> kPhones = {"a", "b", "c", "d", "e", "f", "g", "h", "k", ".pau", "ta", "tu"};

// A phone node of the expanded network: its phone, durations, the word markers it leads to and its neighbours
// (phone nodes, kStart and kEnd).
struct PhoneNode {
    uint32_t phone = 0;
    int16_t minDur = 0;
    int16_t maxDur = 0;
    std::set<std::string> words;
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
};

// The phone nodes of an expanded network by index, and every path of phone nodes from its start to its end.
struct PhoneNetwork {
    std::map<uint32_t, PhoneNode> nodes;
    std::vector<std::vector<uint32_t>> paths;
};

struct Unit {
    uint32_t unit;
    int32_t minDur;
    int32_t maxDur;
};
using UnitSequence = std::vector<Unit>;

// What the model says of one phone in one context.
struct Answer {
    std::vector<UnitSequence> sequences;
    uint32_t code = 0;
    std::string text;
};

std::string poolText(const grammarNet *net, uint32_t offset)
{
    return offset < net->poolLength ? std::string(reinterpret_cast<const char *>(net->pool + offset)) : "?";
}

void walkPhones(const PhoneNetwork &phones, std::vector<uint32_t> path, std::vector<std::vector<uint32_t>> &out)
{
    if (path.size() > 12)
        return;
    for (uint32_t next : phones.nodes.at(path.back()).after) {
        if (next == kEnd) {
            out.push_back(path);
            continue;
        }
        std::vector<uint32_t> longer = path;
        longer.push_back(next);
        walkPhones(phones, longer, out);
    }
}

PhoneNetwork phoneNetwork(const grammarNet *net)
{
    PhoneNetwork phones;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        if ((node.flags & GRAMMAR_PHONE) == 0)
            continue;
        PhoneNode &p = phones.nodes[k];
        p.phone = node.label;
        p.minDur = node.minDur;
        p.maxDur = node.maxDur;
        for (uint32_t e = 0; e < node.nPred; ++e)
            p.before.push_back(node.pred[e] >= net->nNodes ? kStart : node.pred[e]);
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s >= net->nNodes)
                p.after.push_back(kEnd);
            else if ((net->nodes[s].flags & GRAMMAR_TEXT) != 0)
                p.words.insert(poolText(net, net->nodes[s].label));
            else
                p.after.push_back(s);
        }
    }
    for (const auto &[k, p] : phones.nodes)
        if (std::find(p.before.begin(), p.before.end(), kStart) != p.before.end())
            walkPhones(phones, {k}, phones.paths);
    return phones;
}

std::string unitText(uint32_t unit, int32_t minDur, int32_t maxDur, const std::set<std::string> &markers)
{
    std::string text = std::to_string(unit) + "(" + std::to_string(minDur) + "," + std::to_string(maxDur) + ")";
    if (!markers.empty()) {
        std::string list;
        for (const std::string &m : markers)
            list += (list.empty() ? "" : ",") + m;
        text += "[" + list + "]";
    }
    return text;
}

// Every path of units from an entry to an exit of the compiled network: each unit as "unit(min,max)" with the
// markers it leads to ("p:<phone>" for a phone marker, "w:<text>" for a word marker).
void walkUnits(const grammarNet *net, uint32_t k, const std::string &path, std::set<std::string> &out, int depth)
{
    const grammarNode &node = net->nodes[k];
    if (depth > 40)
        return;
    std::set<std::string> markers;
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        const uint32_t s = node.succ[e];
        if (s < net->nNodes && (net->nodes[s].flags & GRAMMAR_PHONE) != 0)
            markers.insert("p:" + std::to_string(net->nodes[s].label));
        else if (s < net->nNodes && (net->nodes[s].flags & GRAMMAR_TEXT) != 0)
            markers.insert("w:" + poolText(net, net->nodes[s].label));
    }
    const std::string here = path + (path.empty() ? "" : " ") + unitText(node.label, node.minDur, node.maxDur, markers);
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        const uint32_t s = node.succ[e];
        if (s >= net->nNodes)
            out.insert(here);
        else if (net->nodes[s].flags == 0)
            walkUnits(net, s, here, out, depth + 1);
    }
}

std::set<std::string> unitPaths(const grammarNet *net)
{
    std::set<std::string> out;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const uint32_t *begin = node.pred, *end = begin + node.nPred;
        if (node.flags == 0 && std::find(begin, end, GRAMMAR_START_MARKER) != end)
            walkUnits(net, k, "", out, 0);
    }
    return out;
}

// The network the phone models leave: unit nodes, then word markers, then phone markers with zero durations, the
// markers off every path (no lists of their own, no unit entered from one); the phone field cleared; every arc
// between units goes forward and is listed on both sides; lists sorted.
void expectUnitNetwork(const grammarNet *net)
{
    uint32_t kind = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const uint32_t nodeKind = node.flags == 0               ? 0
                                  : node.flags == GRAMMAR_TEXT  ? 1
                                  : node.flags == GRAMMAR_PHONE ? 2
                                                                : 3;
        EXPECT_LT(nodeKind, 3u) << "node " << k << " flags " << node.flags;
        EXPECT_GE(nodeKind, kind) << "node " << k << " out of its kind's place";
        kind = std::max(kind, nodeKind);
        EXPECT_EQ(node.phone, 0u) << "node " << k;
        EXPECT_TRUE(std::is_sorted(node.succ, node.succ + node.nSucc)) << "node " << k;
        if (nodeKind == 2) {
            EXPECT_EQ(node.minDur | node.maxDur, 0) << "phone marker " << k;
        }
        if (nodeKind != 0) {
            EXPECT_EQ(node.nPred + node.nSucc, 0u) << "marker " << k << " has arcs";
            continue;
        }
        for (uint32_t e = 0; e < node.nPred; ++e) {
            const uint32_t p = node.pred[e];
            EXPECT_TRUE(p == GRAMMAR_START_MARKER || (p < net->nNodes && net->nodes[p].flags == 0))
                << "unit " << k << " entered from " << p;
        }
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s >= net->nNodes || net->nodes[s].flags != 0)
                continue;
            EXPECT_GT(s, k) << "arc " << k << " -> " << s << " goes back";
            const grammarNode &next = net->nodes[s];
            EXPECT_NE(std::find(next.pred, next.pred + next.nPred, k), next.pred + next.nPred)
                << "arc " << k << " -> " << s << " missing from the predecessors";
        }
    }
}

// A grammar compiled up to the phone models: the phone nodes of the expanded network, and the network after
// applyPhoneModels (or its failure).
struct Compiled {
    grammarNet *net = nullptr;
    PhoneNetwork phones;
    int32_t applied = 0;
    grError error{};

    Compiled(const std::string &text, const std::map<std::string, std::string> &pronunciations,
             const nnNames *pronunciationNames, nnNames *modelNames, bool markersAtStart)
    {
        grammarNet *grammar = parseGrammar(text.c_str(), 0, nullptr, nullptr, &error);
        if (grammar == nullptr)
            return;
        std::vector<grammarNet *> prons;
        for (uint32_t i = 0; i < grammar->nNodes; ++i) {
            const std::string word = poolText(grammar, grammar->nodes[i].label);
            if ((grammar->nodes[i].flags & GRAMMAR_TEXT) == 0 || pronunciations.count(word) == 0)
                continue;
            grammarNet *p =
                parseWordPronunciation(pronunciations.at(word).c_str(), word.c_str(), pronunciationNames, 0, &error);
            if (p != nullptr)
                prons.push_back(p);
        }
        net = expandGrammar(grammar, prons.data(), static_cast<uint32_t>(prons.size()), 0, markersAtStart, &error);
        freeGrammar(grammar);
        for (grammarNet *p : prons)
            freeGrammar(p);
        if (net == nullptr)
            return;
        phones = phoneNetwork(net);
        nnNames *models[1] = {modelNames};
        applied = applyPhoneModels(net, models, markersAtStart, &error);
    }
    ~Compiled() { freeGrammar(net); }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
};

class PhoneShapes : public ::testing::Test {
protected:
    ~PhoneShapes() override
    {
        for (auto &[description, names] : loaded_)
            if (names != nullptr)
                namesFree(names);
        qhvSessionDestroy(session_);
    }

    // The names object the writer makes of a description, read back from its object file.
    nnNames *names(const std::string &description)
    {
        if (loaded_.count(description) != 0)
            return loaded_[description];
        const std::string file = dir_ / ("names" + std::to_string(loaded_.size()) + ".obj");
        EXPECT_EQ(kvetest::runOracle("../../tools/search_writer.py", {"names", description, file}).size(), 1u);
        ReadBack list(qhvObjRead(session_, file.c_str()), ListRelease{session_});
        nnNames *read = nullptr;
        if (list != nullptr && list->next == nullptr &&
            std::strcmp(containerName(list->object->type), "nn/descript3") == 0) {
            read = static_cast<nnNames *>(list->object->instance);
            list->object->instance = nullptr;
        }
        EXPECT_NE(read, nullptr) << qhvGetLastError(session_);
        loaded_[description] = read;
        return read;
    }

    // The query of a phone node between two of its neighbours, registered once; its number.
    size_t query(const std::string &description, const PhoneNetwork &phones, uint32_t node, uint32_t left,
                 uint32_t right)
    {
        const PhoneNode &p = phones.nodes.at(node);
        const kvetest::OracleRow row = {description,
                                        std::to_string(p.phone),
                                        left == kStart ? "start" : std::to_string(phones.nodes.at(left).phone),
                                        right == kEnd ? "end" : std::to_string(phones.nodes.at(right).phone),
                                        std::to_string(p.minDur),
                                        std::to_string(p.maxDur)};
        const auto found = std::find(queries_.begin(), queries_.end(), row);
        if (found != queries_.end())
            return static_cast<size_t>(found - queries_.begin());
        queries_.push_back(row);
        return queries_.size() - 1;
    }

    // The queries of every phone node of the network in every pair of its neighbours, by node and neighbours.
    std::map<std::vector<uint32_t>, size_t> queryAll(const std::string &description, const PhoneNetwork &phones)
    {
        std::map<std::vector<uint32_t>, size_t> out;
        for (const auto &[k, p] : phones.nodes)
            for (uint32_t left : p.before)
                for (uint32_t right : p.after)
                    out[{k, left, right}] = query(description, phones, k, left, right);
        return out;
    }

    // The model's answers to every query registered so far, by query number.
    std::vector<Answer> answers()
    {
        std::vector<Answer> out(queries_.size());
        for (const kvetest::OracleRow &row : kvetest::runTextOracle("phone_units.py", "", queries_)) {
            if (row.size() < 2 || std::stoul(row[0]) >= out.size()) {
                ADD_FAILURE() << "unreadable answer";
                continue;
            }
            Answer &a = out[std::stoul(row[0])];
            if (row[1] == "error" && row.size() == 4) {
                a.code = static_cast<uint32_t>(std::stoul(row[2]));
                a.text = row[3];
                continue;
            }
            UnitSequence sequence;
            for (size_t i = 2; i + 2 < row.size(); i += 3)
                sequence.push_back(
                    {static_cast<uint32_t>(std::stoul(row[i])), std::stoi(row[i + 1]), std::stoi(row[i + 2])});
            a.sequences.push_back(sequence);
        }
        return out;
    }

    qhvSession_t *session_ = qhvSessionCreate();
    kvetest::ScratchDir dir_;
    std::map<std::string, nnNames *> loaded_;
    std::vector<kvetest::OracleRow> queries_;
};

// The units a phone node's contexts chose, as the phone models share them: one node per unit, so a walk through a
// phone's units may pass from one context's units to another's where they meet.
struct UnitGraph {
    std::map<uint32_t, std::set<uint32_t>> entries; // by the neighbour before
    std::map<uint32_t, std::set<uint32_t>> exits;   // by the neighbour after
    std::map<uint32_t, std::set<uint32_t>> next;
    std::map<uint32_t, Unit> units;
    std::set<uint32_t> firsts; // units that begin some context
};

std::map<uint32_t, UnitGraph> unitGraphs(const std::map<std::vector<uint32_t>, size_t> &queries,
                                         const std::vector<Answer> &answers)
{
    std::map<uint32_t, UnitGraph> graphs;
    for (const auto &[context, q] : queries) {
        UnitGraph &g = graphs[context[0]];
        for (const UnitSequence &sequence : answers[q].sequences) {
            if (sequence.empty())
                continue;
            g.entries[context[1]].insert(sequence.front().unit);
            g.exits[context[2]].insert(sequence.back().unit);
            g.firsts.insert(sequence.front().unit);
            for (size_t u = 0; u < sequence.size(); ++u) {
                g.units.emplace(sequence[u].unit, sequence[u]);
                if (u + 1 < sequence.size())
                    g.next[sequence[u].unit].insert(sequence[u + 1].unit);
            }
        }
    }
    return graphs;
}

struct Spelling {
    const PhoneNetwork &phones;
    const std::map<uint32_t, UnitGraph> &graphs;
    bool markersAtStart;
    std::set<std::string> out;

    const std::set<uint32_t> &find(const std::map<uint32_t, std::set<uint32_t>> &by, uint32_t key) const
    {
        static const std::set<uint32_t> none;
        const auto found = by.find(key);
        return found == by.end() ? none : found->second;
    }

    // Goes on from unit of the i-th phone node of path: out of the phone to the next one (or the end) where the
    // unit leads there, or on to the phone's next unit. Each phone's marker and word markers stand on the unit it
    // is left by (the split of a unit that also goes on), or with markers at the start on its first units.
    void spell(const std::vector<uint32_t> &path, size_t i, uint32_t unit, const std::string &text, int depth)
    {
        const auto graph = graphs.find(path[i]);
        if (depth > 40 || graph == graphs.end())
            return;
        const UnitGraph &g = graph->second;
        const PhoneNode &phone = phones.nodes.at(path[i]);
        std::set<std::string> markers = {"p:" + std::to_string(phone.phone)};
        for (const std::string &w : phone.words)
            markers.insert("w:" + w);
        const Unit &u = g.units.at(unit);
        const bool first = markersAtStart && g.firsts.count(unit) != 0;
        const uint32_t right = i + 1 < path.size() ? path[i + 1] : kEnd;
        if (find(g.exits, right).count(unit) != 0) {
            const std::set<std::string> leaving = markersAtStart && !first ? std::set<std::string>{} : markers;
            const std::string here = text + " " + unitText(unit, u.minDur, u.maxDur, leaving);
            if (right == kEnd)
                out.insert(here.substr(1));
            else if (graphs.count(right) != 0)
                for (uint32_t v : find(graphs.at(right).entries, path[i]))
                    spell(path, i + 1, v, here, 0);
        }
        const std::set<std::string> passing = first ? markers : std::set<std::string>{};
        const std::string on = text + " " + unitText(unit, u.minDur, u.maxDur, passing);
        for (uint32_t v : find(g.next, unit))
            spell(path, i, v, on, depth + 1);
    }
};

// The unit paths the phone paths of the network should become.
std::set<std::string> expectedPaths(const PhoneNetwork &phones, const std::map<uint32_t, UnitGraph> &graphs,
                                    bool markersAtStart)
{
    Spelling spelling{phones, graphs, markersAtStart, {}};
    for (const std::vector<uint32_t> &path : phones.paths)
        if (graphs.count(path[0]) != 0)
            for (uint32_t unit : spelling.find(graphs.at(path[0]).entries, kStart))
                spelling.spell(path, 0, unit, "", 0);
    return spelling.out;
}

// Where a phone under test stands: the grammar and the words around it (x is the word holding the phone, whose
// pronunciation is the form with X replaced by the phone's name).
struct Placement {
    const char *what;
    const char *grammar;
    const char *word;
    bool markersAtStart;
};

const std::map<std::string, std::string> kNeighbours = {{"p", "d a"}, {"q", "ta b"}, {"r", "e"}, {"s", "k"}};

TEST_F(PhoneShapes, EveryShapeTakesTheUnitsOfItsContexts)
{
    // Optional words give a phone contexts at an edge and inside at once (a two-position phone both alone and not).
    const Placement placements[] = {
        {"alone", "$g = x;", "X", false},
        {"inside a word", "$g = x;", "c X d", false},
        {"between words", "$g = p x q;", "X", false},
        {"between words, markers at the start", "$g = p x q;", "X", true},
        {"behind and before alternatives", "$g = (p | r) x (q | s);", "X", false},
        {"between optional words", "$g = [p] x [q];", "X", false},
        {"twice in a word", "$g = r x;", "X X", false},
    };
    struct Run {
        std::string what;
        std::set<std::string> paths;
        PhoneNetwork phones;
        std::map<std::vector<uint32_t>, size_t> queries;
        bool markersAtStart;
    };
    std::vector<Run> runs;
    nnNames *shapes = names(kShapes);
    ASSERT_NE(shapes, nullptr);
    for (const std::string &phone : kPhones) {
        if (phone == "tu")
            continue; // unresolved: refused (below)
        for (const Placement &place : placements) {
            std::map<std::string, std::string> prons = kNeighbours;
            std::string word = place.word;
            for (size_t at; (at = word.find('X')) != std::string::npos;)
                word.replace(at, 1, phone);
            prons["x"] = word;
            Compiled c(place.grammar, prons, shapes, shapes, place.markersAtStart);
            const std::string what = phone + " " + place.what;
            EXPECT_EQ(c.applied, 1) << what << ": " << c.error.code << " " << c.error.text;
            EXPECT_EQ(c.error.code, 0u) << what;
            if (c.applied != 1)
                continue;
            expectUnitNetwork(c.net);
            EXPECT_FALSE(c.phones.paths.empty()) << what;
            runs.push_back({what, unitPaths(c.net), c.phones, queryAll(kShapes, c.phones), place.markersAtStart});
        }
    }
    const std::vector<Answer> model = answers();
    ASSERT_EQ(model.size(), queries_.size());
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        for (const auto &[context, q] : run.queries) {
            EXPECT_EQ(model[q].code, 0u) << model[q].text;
        }
        EXPECT_EQ(run.paths, expectedPaths(run.phones, unitGraphs(run.queries, model), run.markersAtStart));
    }
}

TEST_F(PhoneShapes, BrokenNamesObjectsFailWithTheirErrors)
{
    struct Case {
        const char *broken;        // rules of the writer that break the shapes
        const char *pronunciation; // of the grammar's only word
        uint32_t code;
        const char *text;
        bool pronouncedWithIntactNames = false;
    };
    const Case cases[] = {
        {"left_short", "e a", 15, "Error in applyAcousticModelInPlace(): phn 'a' leftPhn 'e'\n"},
        {"left_no_unit", "c a", 15, "Error in applyAcousticModelInPlace(): phn 'a' leftPhn 'c'\n"},
        {"left_refused", "a d", 15, "Error in applyAcousticModelInPlace(): phn 'd' leftPhn 'a'\n"},
        {"right_short", "b d", 15, "Error in applyAcousticModelInPlace(): phn 'b' right phn 'd'\n"},
        // At the network's end the boundary phone is the right context.
        {"right_no_unit", "c b", 15, "Error in applyAcousticModelInPlace(): phn 'b' right phn '.pau'\n"},
        {"ci_refused", "c", 15, "Error in applyAcousticModelInPlace(): CI phn 'c'\n"},
        {"ci_beyond", "a c", 15, "Error in applyAcousticModelInPlace(): CI phn 'c'\n"},
        {"unit_beyond", "a d c", 15, "Error in applyAcousticModelInPlace(): phn 'd' right phn 'c'\n"},
        {"extra_mapped_beyond", "a h b", 15, "Error in applyAcousticModelInPlace(): CI phn 'h'\n"},
        {"table_short", "a e f", 15, "Error in applyAcousticModelInPlace() UNKNOWN: phn 'e' from 'a' to 'f'\n"},
        {"table_no_unit", "a e b", 15, "Error in applyAcousticModelInPlace(): phn 'e' from 'a' to 'b'\n"},
        {"single_from", "f", 15, "Error in expandSingleNode(): phn 'f' from 'd'"},
        {"single_to", "f", 15, "Error in expandSingleNode(): phn 'f' to 'g'\n"},
        {"no_units", "a c", 8, "no nodes created"},
        {"temporary_unmapped", "a ta", 8, "Unknown phoneme encountered"},
        {"no_temporary", "a ta", 8, "Unknown phoneme encountered", true},
        {"zero_durations", "a k", 8, "Unable to use phoneme with attributes (minDur,maxDur) all zero: k"},
        {"", "a tu", 8, "Unresolved temporary phoneme \"tu\""},
    };
    std::vector<std::map<std::vector<uint32_t>, size_t>> runs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.broken);
        const std::string description =
            *c.broken == 0 ? kShapes : std::string(R"({"base": "shapes", "break": [")") + c.broken + "\"]}";
        nnNames *broken = names(description);
        ASSERT_NE(broken, nullptr);
        Compiled compiled("$g = x;", {{"x", c.pronunciation}}, c.pronouncedWithIntactNames ? names(kShapes) : broken,
                          broken, false);
        EXPECT_EQ(compiled.applied, 0);
        EXPECT_EQ(compiled.error.code, c.code);
        EXPECT_STREQ(compiled.error.text, c.text);
        runs.push_back(queryAll(description, compiled.phones));
        EXPECT_FALSE(runs.back().empty());
    }
    // The model refuses the same phone in the same context with the same error, and nothing else.
    const std::vector<Answer> model = answers();
    ASSERT_EQ(model.size(), queries_.size());
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(cases[k].broken);
        std::set<std::pair<uint32_t, std::string>> errors;
        for (const auto &[context, q] : runs[k])
            if (model[q].code != 0)
                errors.insert({model[q].code, model[q].text});
        EXPECT_EQ(errors, (std::set<std::pair<uint32_t, std::string>>{{cases[k].code, cases[k].text}}));
    }
}

} // namespace phone_shapes_test
