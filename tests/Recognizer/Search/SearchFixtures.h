// Small search networks and names objects built in memory for the search tests. Every block comes from dbMalloc, so
// freeSearchNet and namesFree release them as they release records read from object files.
//
// NetBuilder lays out any network state by state; spotNet builds the usual shape:
//
//   state 0 (optional)     a garbage loop state: a start state that loops on itself (its own predecessor and
//                          successor), scored by garbageOutput; it competes with the words and never ends one.
//   per word w, n units:   a lead state L (a start state scored by leadOutput) whose successors are word marker w
//                          and the word's first unit; then the units u1 .. un as a chain, un being w's final state.
//                          States are numbered downward along the path (L = base + n, u1 = base + n - 1, ...,
//                          un = base), so every predecessor of a non-loop state has a higher number.
//
// The word marker stamp is made when a token leaves L for u1, so a word segment starts at the frame it enters u1.
// Each state has its own model: minDur 1, maxDur 255 (duration penalties not binding), output = the unit, bias 0.
#pragma once

#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstring>
#include <string>
#include <vector>

namespace search_fixtures {

template <typename T> T *dbCopy(const std::vector<T> &v)
{
    if (v.empty())
        return nullptr;
    T *p = static_cast<T *>(dbMalloc(v.size() * sizeof(T)));
    std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// Builds a searchfC. States are added in number order; arcs are given as successors (a state or a marker) and the
// predecessor lists follow. A state whose only successor is s-1 (or only predecessor s+1) is written in the chain
// form (count 65535, no entry in arcs) unless chains are switched off.
class NetBuilder {
public:
    bool chains = true;
    uint16_t flags = 0;
    uint16_t nOutputs = 8;
    float framePeriod = 10.0f;
    uint32_t nLoopStates = 0;
    int16_t svThreshold = -1024;
    std::vector<uint16_t> blockStart{0};
    std::vector<uint32_t> blockCrc{NAMES_CRC_UNCHECKED};

    uint16_t model(uint16_t output, uint8_t minDur = 1, uint8_t maxDur = 255, int16_t bias = 0)
    {
        models_.push_back(searchModel{minDur, maxDur, output, output, bias});
        return static_cast<uint16_t>(models_.size() - 1);
    }
    // A state with its own model; returns its number.
    uint32_t state(uint16_t output, uint8_t minDur = 1, uint8_t maxDur = 255)
    {
        return stateWithModel(model(output, minDur, maxDur));
    }
    uint32_t stateWithModel(uint16_t m)
    {
        stateModel_.push_back(m);
        succ_.emplace_back();
        return static_cast<uint32_t>(stateModel_.size() - 1);
    }
    // Markers: word markers must be added before the others (they are markers 0 .. nWordMarkers-1).
    uint32_t marker(const std::string &name, bool word = true)
    {
        markerNames_.push_back(name);
        if (word)
            ++nWordMarkers_;
        return static_cast<uint32_t>(markerNames_.size() - 1);
    }
    void arc(uint32_t from, uint32_t to) { succ_[from].push_back({false, to}); }
    void markerArc(uint32_t from, uint32_t m) { succ_[from].push_back({true, m}); }
    // Start states must be given in decreasing state order.
    void start(uint32_t s, int16_t score)
    {
        starts_.push_back(s);
        startScores_.push_back(score);
    }
    void final(uint32_t s, uint16_t value = 0)
    {
        finals_.push_back(s);
        finalValues_.push_back(value);
    }
    bool withStartScores = true;
    bool withFinalValues = false;
    std::vector<uint16_t> wordMap; // empty: the identity
    std::vector<int16_t> stateFloor;

    searchfC *build() const
    {
        const uint32_t S = static_cast<uint32_t>(stateModel_.size());
        std::vector<std::vector<uint32_t>> pred(S);
        for (uint32_t s = 0; s < S; ++s)
            for (const Succ &e : succ_[s])
                if (!e.marker)
                    pred[e.to].push_back(s);
        std::vector<uint16_t> succCount(S), predCount(S);
        std::vector<uint32_t> arcStart(S), arcs;
        for (uint32_t s = 0; s < S; ++s) {
            arcStart[s] = static_cast<uint32_t>(arcs.size());
            if (chains && pred[s].size() == 1 && pred[s][0] == s + 1) {
                predCount[s] = SEARCH_CHAIN;
            } else {
                predCount[s] = static_cast<uint16_t>(pred[s].size());
                arcs.insert(arcs.end(), pred[s].begin(), pred[s].end());
            }
            if (chains && succ_[s].size() == 1 && !succ_[s][0].marker && succ_[s][0].to + 1 == s) {
                succCount[s] = SEARCH_CHAIN;
            } else {
                succCount[s] = static_cast<uint16_t>(succ_[s].size());
                for (const Succ &e : succ_[s])
                    arcs.push_back(e.marker ? S + e.to : e.to);
            }
        }
        std::vector<uint8_t> pool;
        std::vector<uint32_t> markerName;
        for (const std::string &n : markerNames_) {
            markerName.push_back(static_cast<uint32_t>(pool.size()));
            pool.insert(pool.end(), n.begin(), n.end());
            pool.push_back(0);
        }
        std::vector<uint16_t> map = wordMap;
        if (map.empty())
            for (uint16_t w = 0; w < nWordMarkers_; ++w)
                map.push_back(w);

        searchfC *net = static_cast<searchfC *>(dbMalloc(sizeof(searchfC)));
        std::memset(net, 0, sizeof(*net));
        net->nModels = static_cast<uint16_t>(models_.size());
        net->nStart = static_cast<uint16_t>(starts_.size());
        net->nFinal = static_cast<uint16_t>(finals_.size());
        net->nStartScores = withStartScores ? net->nStart : 0;
        net->nFinalValues = withFinalValues ? net->nFinal : 0;
        net->nWordMap = static_cast<uint16_t>(map.size());
        net->nMarkers = static_cast<uint16_t>(markerNames_.size());
        net->nWordMarkers = nWordMarkers_;
        net->nOutputs = nOutputs;
        net->NNN = static_cast<uint16_t>(blockStart.size());
        net->S = S;
        net->nLoopStates = nLoopStates;
        net->nArcs = static_cast<uint32_t>(arcs.size());
        net->namePoolSize = static_cast<uint32_t>(pool.size());
        net->framePeriod = framePeriod;
        net->blockStart = dbCopy(blockStart);
        net->blockCrc = dbCopy(blockCrc);
        net->models = dbCopy(models_);
        net->markerName = dbCopy(markerName);
        net->namePool = dbCopy(pool);
        net->stateModel = dbCopy(stateModel_);
        net->succCount = dbCopy(succCount);
        net->predCount = dbCopy(predCount);
        net->arcStart = dbCopy(arcStart);
        net->arcs = dbCopy(arcs);
        net->startStates = dbCopy(starts_);
        net->finalStates = dbCopy(finals_);
        net->startScores = withStartScores ? dbCopy(startScores_) : nullptr;
        net->finalValues = withFinalValues ? dbCopy(finalValues_) : nullptr;
        net->flags = flags;
        net->nFloors = static_cast<uint32_t>(stateFloor.size());
        net->stateFloor = dbCopy(stateFloor);
        net->wordMap = dbCopy(map);
        net->svThreshold = svThreshold;
        return net;
    }

    uint32_t stateCount() const { return static_cast<uint32_t>(stateModel_.size()); }

private:
    struct Succ {
        bool marker;
        uint32_t to;
    };
    std::vector<searchModel> models_;
    std::vector<uint16_t> stateModel_;
    std::vector<std::vector<Succ>> succ_;
    std::vector<std::string> markerNames_;
    uint16_t nWordMarkers_ = 0;
    std::vector<uint32_t> starts_;
    std::vector<int16_t> startScores_;
    std::vector<uint32_t> finals_;
    std::vector<uint16_t> finalValues_;
};

struct Word {
    std::string name;
    std::vector<uint16_t> units; // the outputs of u1 .. un
};

// Where spotNet put each word: its lead state, its units (u1 first) and its marker.
struct WordPlace {
    uint32_t lead;
    std::vector<uint32_t> units;
    uint32_t marker;
};

// The usual spotting shape described at the top, on a builder the caller may adjust further before build(). Words are
// laid out from the last to the first, so word 0 holds the highest state numbers and its start comes first in the
// (decreasing) start list. Flags: spotting (0x02) unless the caller changes them.
inline NetBuilder spotNet(const std::vector<Word> &words, std::vector<WordPlace> *places = nullptr,
                          bool garbage = false, uint16_t garbageOutput = 0, uint16_t leadOutput = 1,
                          int16_t startScore = 0)
{
    NetBuilder b;
    b.flags = SEARCH_SPOTTING;
    std::vector<WordPlace> where(words.size());
    for (const Word &w : words)
        b.marker(w.name);
    if (garbage) {
        const uint32_t g = b.state(garbageOutput);
        b.arc(g, g);
        b.nLoopStates = 1;
    }
    for (size_t i = words.size(); i-- > 0;) {
        const Word &w = words[i];
        WordPlace &p = where[i];
        p.marker = static_cast<uint32_t>(i);
        p.units.resize(w.units.size());
        for (size_t u = w.units.size(); u-- > 0;)
            p.units[u] = b.state(w.units[u]);
        p.lead = b.state(leadOutput);
        b.markerArc(p.lead, p.marker);
        b.arc(p.lead, p.units[0]);
        for (size_t u = 0; u + 1 < p.units.size(); ++u)
            b.arc(p.units[u], p.units[u + 1]);
    }
    for (const WordPlace &p : where) {
        b.start(p.lead, startScore);
        b.final(p.units.back());
    }
    if (garbage)
        b.start(0, startScore);
    if (places)
        *places = where;
    return b;
}

// A names object with one phone per entry of phones (name, default minimum and maximum duration in frames) and one
// unit (output) per entry of units. Phone entryCount - 1 is the boundary phone unless boundary says otherwise.
struct Phone {
    std::string name;
    uint16_t minDur;
    uint16_t maxDur;
};

inline nnNames *namesFixture(const std::vector<Phone> &phones, const std::vector<std::string> &units,
                             uint16_t specialCount = 0, uint16_t boundary = 65535)
{
    nnNames *n = static_cast<nnNames *>(dbMalloc(sizeof(nnNames)));
    std::memset(n, 0, sizeof(*n));
    std::vector<uint8_t> textA, textB;
    std::vector<nnNamesEntry> entries(phones.size());
    for (size_t i = 0; i < phones.size(); ++i) {
        nnNamesEntry &e = entries[i];
        std::memset(&e, 0, sizeof(e));
        e.value0 = static_cast<uint16_t>(i < units.size() ? i : 65535);
        e.value1 = static_cast<uint16_t>(i);
        e.value2 = phones[i].minDur;
        e.value3 = phones[i].maxDur;
        e.nameOffset = static_cast<int32_t>(textA.size());
        textA.insert(textA.end(), phones[i].name.begin(), phones[i].name.end());
        textA.push_back(0);
    }
    std::vector<int32_t> values;
    for (const std::string &u : units) {
        values.push_back(static_cast<int32_t>(textB.size()));
        textB.insert(textB.end(), u.begin(), u.end());
        textB.push_back(0);
    }
    n->entryCount = static_cast<uint16_t>(phones.size());
    n->entries = dbCopy(entries);
    n->textALength = static_cast<uint32_t>(textA.size());
    n->textA = dbCopy(textA);
    n->extraValue = boundary == 65535 ? static_cast<uint16_t>(phones.size() - 1) : boundary;
    n->phoneCount = static_cast<uint16_t>(units.size());
    n->phoneValues = dbCopy(values);
    n->textBLength = static_cast<uint32_t>(textB.size());
    n->textB = dbCopy(textB);
    n->firstAliasId = static_cast<uint16_t>(units.size() - specialCount);
    n->trailingIdCount = specialCount;
    return n;
}

struct TemporaryPhone {
    std::string name;
    uint16_t mapped;
    uint16_t minDur;
    uint16_t maxDur;
};

// Gives the names object these temporary phones, their names appended to text A.
inline void addTemporaryPhones(nnNames *names, const std::vector<TemporaryPhone> &temporary)
{
    std::vector<uint8_t> text(names->textA, names->textA + names->textALength);
    std::vector<nnNamesMap> maps;
    for (const TemporaryPhone &t : temporary) {
        maps.push_back(nnNamesMap{static_cast<int32_t>(text.size()), t.mapped, t.minDur, t.maxDur});
        text.insert(text.end(), t.name.begin(), t.name.end());
        text.push_back(0);
    }
    dbFree(names->textA);
    names->textA = dbCopy(text);
    names->textALength = static_cast<uint32_t>(text.size());
    names->maps = dbCopy(maps);
    names->mapCount = static_cast<uint16_t>(maps.size());
}

} // namespace search_fixtures
