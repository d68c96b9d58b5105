// The whole grammar compile (parse, pronunciations, expansion, phone models, emission) of word alternations of 100 to
// 5,000 dictionary words with their dictionary pronunciations, beside PocketSphinx building its search from the same
// alternation written as JSGF (ps_set_jsgf_string), in the same run. Our names object has the dictionary's 39 phones
// and a pause, each phone with a left map, a middle unit and a right map over three context classes.
//
// Counters: milliseconds of each of our steps and of the whole compile, the peer's milliseconds and the ratio; the
// emitted network's states and the network plus fast-decoder bytes per state, beside the peer's lextree HMM nodes and
// its lextree bytes per node (from its log).
#if defined(KVE_BENCH_POCKETSPHINX)
#include <benchmark/benchmark.h>

#include <pocketsphinx.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Recognizer/Search/ContextNames.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>

namespace bench_grammar_compile_peer {

constexpr const char *kModelDir = "/usr/share/pocketsphinx/model/en-us";

// The first words of the dictionary made of lower-case letters only, in file order, with all their pronunciations.
struct Dictionary {
    std::vector<std::string> words;
    std::vector<std::string> pronunciations; // "A B C|D E" per word
    std::vector<std::string> phones;         // sorted

    explicit Dictionary(size_t count)
    {
        std::ifstream in(std::string(kModelDir) + "/cmudict-en-us.dict");
        std::map<std::string, size_t> index;
        std::set<std::string> phoneSet;
        const std::regex line("^([a-z]+)(\\([0-9]+\\))? (.*)$");
        std::string text;
        std::smatch m;
        while (std::getline(in, text)) {
            if (!std::regex_match(text, m, line))
                continue;
            std::istringstream parts(m[3].str());
            std::string phone, pron;
            while (parts >> phone) {
                phoneSet.insert(phone);
                pron += (pron.empty() ? "" : " ") + phone;
            }
            auto found = index.find(m[1].str());
            if (found != index.end()) {
                pronunciations[found->second] += "|" + pron;
            } else if (words.size() < count) {
                index[m[1].str()] = words.size();
                words.push_back(m[1].str());
                pronunciations.push_back(pron);
            }
        }
        phones.assign(phoneSet.begin(), phoneSet.end());
    }
};

struct Compiled {
    double steps[5] = {};
    searchfC *net = nullptr;
    std::string error;
};

// One whole compile; the network stays with the caller.
Compiled compileOnce(const Dictionary &d, const std::string &grammarText, nnNames *names)
{
    Compiled out;
    grError error{};
    std::vector<grammarNet *> prons;
    grammarNet *expanded = nullptr;
    nnNames *models[1] = {names};
    auto t0 = std::chrono::steady_clock::now();
    grammarNet *grammar = parseGrammar(grammarText.c_str(), 0, nullptr, nullptr, &error);
    auto t1 = std::chrono::steady_clock::now();
    for (size_t w = 0; w < d.words.size() && grammar != nullptr; ++w) {
        grammarNet *p = parseWordPronunciation(d.pronunciations[w].c_str(), d.words[w].c_str(), names, 0, &error);
        if (p == nullptr)
            break;
        prons.push_back(p);
    }
    auto t2 = std::chrono::steady_clock::now();
    if (prons.size() == d.words.size())
        expanded = expandGrammar(grammar, prons.data(), static_cast<uint32_t>(prons.size()), 0, 0, &error);
    auto t3 = std::chrono::steady_clock::now();
    const bool modelled = expanded != nullptr && applyPhoneModels(expanded, models, 0, &error) == 1;
    auto t4 = std::chrono::steady_clock::now();
    if (modelled)
        out.net = emitSearchNet(expanded, models, 1, 0, nullptr, nullptr, 0, &error, 10.0f, 0.0f, -1.0f);
    auto t5 = std::chrono::steady_clock::now();
    if (out.net == nullptr)
        out.error = error.text[0] != 0 ? error.text : "compile failed";
    const std::chrono::steady_clock::time_point marks[6] = {t0, t1, t2, t3, t4, t5};
    for (int k = 0; k < 5; ++k)
        out.steps[k] = std::chrono::duration<double, std::milli>(marks[k + 1] - marks[k]).count();
    freeGrammar(expanded);
    freeGrammar(grammar);
    for (grammarNet *p : prons)
        freeGrammar(p);
    return out;
}

struct Peer {
    double ms = 0.0;
    double hmmNodes = 0.0;
    double lextreeBytes = 0.0;
    bool ok = false;
};

// The peer's search build from the same alternation, timed over a few turns; its lextree figures from its log.
Peer peerCompile(const Dictionary &d)
{
    Peer peer;
    const std::string log = "/tmp/kve_bench_jsgf_" + std::to_string(d.words.size()) + ".log";
    const std::string hmm = std::string(kModelDir) + "/en-us";
    const std::string dict = std::string(kModelDir) + "/cmudict-en-us.dict";
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-logfn",
                                   log.c_str(), nullptr);
    ps_decoder_t *ps = config != nullptr ? ps_init(config) : nullptr;
    if (ps == nullptr) {
        cmd_ln_free_r(config);
        return peer;
    }
    std::string jsgf = "#JSGF V1.0;\ngrammar words;\npublic <words> = ";
    for (size_t w = 0; w < d.words.size(); ++w)
        jsgf += (w ? " | " : "") + d.words[w];
    jsgf += ";\n";
    constexpr int kTurns = 3;
    peer.ok = true;
    for (int turn = 0; turn < kTurns && peer.ok; ++turn) {
        const auto t0 = std::chrono::steady_clock::now();
        peer.ok = ps_set_jsgf_string(ps, ("words" + std::to_string(turn)).c_str(), jsgf.c_str()) == 0;
        peer.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    peer.ms /= kTurns;
    ps_free(ps);
    cmd_ln_free_r(config);
    std::ifstream in(log);
    const std::regex nodes("([0-9]+) HMM nodes in lextree");
    const std::regex bytes("Allocated ([0-9]+) bytes .* for all lextree nodes");
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        if (std::regex_search(text, m, nodes))
            peer.hmmNodes = std::stod(m[1].str());
        if (std::regex_search(text, m, bytes))
            peer.lextreeBytes = std::stod(m[1].str());
    }
    std::remove(log.c_str());
    return peer;
}

void BM_GrammarWholeCompileBesidePocketSphinx(benchmark::State &state)
{
    const Dictionary d(static_cast<size_t>(state.range(0)));
    std::vector<context_names::ContextPhone> phones;
    for (const std::string &p : d.phones)
        phones.push_back({p, 30, 400});
    phones.push_back({".pau", 10, 1000});
    nnNames *names = context_names::contextNames(phones, 3);
    std::string grammarText = "$words = ";
    for (size_t w = 0; w < d.words.size(); ++w)
        grammarText += (w ? " | " : "") + d.words[w];
    grammarText += ";";

    const Peer peer = peerCompile(d);
    double steps[5] = {};
    uint32_t states = 0;
    for (auto _ : state) {
        Compiled c = compileOnce(d, grammarText, names);
        if (c.net == nullptr) {
            state.SkipWithError(c.error.c_str());
            namesFree(names);
            return;
        }
        for (int k = 0; k < 5; ++k)
            steps[k] += c.steps[k];
        states = c.net->S;
        freeSearchNet(c.net);
    }
    // Memory of one network and its decoder, measured outside the timed loop.
    const size_t before = mallinfo2().uordblks;
    Compiled c = compileOnce(d, grammarText, names);
    const size_t withNet = mallinfo2().uordblks;
    nnNames *models[1] = {names};
    fastSearch *search = c.net == nullptr ? nullptr
                                          : initFastSearch(c.net, models, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f,
                                                           1000.0f, 0.5f, 0.05f);
    const size_t withDecoder = mallinfo2().uordblks;
    if (search != nullptr)
        freeFastSearch(search);
    freeSearchNet(c.net);
    namesFree(names);

    const double n = static_cast<double>(state.iterations());
    const char *stepNames[5] = {"parse_ms", "pronunciations_ms", "expand_ms", "phone_models_ms", "emit_ms"};
    double total = 0.0;
    for (int k = 0; k < 5; ++k) {
        state.counters[stepNames[k]] = steps[k] / n;
        total += steps[k] / n;
    }
    state.counters["compile_ms"] = total;
    state.counters["states"] = states;
    state.counters["bytes_per_state"] =
        states > 0 ? static_cast<double>(withDecoder - before) / static_cast<double>(states) : 0.0;
    state.counters["net_bytes_per_state"] =
        states > 0 ? static_cast<double>(withNet - before) / static_cast<double>(states) : 0.0;
    if (peer.ok) {
        state.counters["peer_ms"] = peer.ms;
        state.counters["ratio_to_peer"] = total / peer.ms;
        state.counters["peer_hmm_nodes"] = peer.hmmNodes;
        state.counters["peer_bytes_per_node"] = peer.hmmNodes > 0 ? peer.lextreeBytes / peer.hmmNodes : 0.0;
    }
}
BENCHMARK(BM_GrammarWholeCompileBesidePocketSphinx)
    ->ArgName("words")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

} // namespace bench_grammar_compile_peer
#endif
