// The first steps of a grammar compile on word alternations of 100 to 5,000 words, each word with two
// pronunciations of four to six phones out of forty: parsing the grammar text, parsing every word's pronunciation
// against the names object, and expanding the grammar into phones with word markers (prefixes shared as the words
// go in). Counters: microseconds per word of each step. The later compile steps add their own figures beside these.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>

namespace bench_grammar_compile {

constexpr uint32_t kPhones = 40;

struct Alternation {
    std::string grammar;
    std::vector<std::string> words;
    std::vector<std::string> pronunciations; // "p1 p2 ...|q1 q2 ..." per word
    nnNames *names;

    explicit Alternation(uint32_t wordCount)
    {
        std::minstd_rand random(11);
        std::vector<search_fixtures::Phone> phones;
        for (uint32_t p = 0; p < kPhones; ++p)
            phones.push_back({"p" + std::to_string(p), 2, 12});
        phones.push_back({".pau", 1, 1});
        names = search_fixtures::namesFixture(phones, {"u0"});
        const auto phoneRun = [&] {
            std::string run;
            for (uint32_t k = 0, n = 4 + random() % 3; k < n; ++k)
                run += (k ? " p" : "p") + std::to_string(random() % kPhones);
            return run;
        };
        grammar = "$words = ";
        for (uint32_t w = 0; w < wordCount; ++w) {
            words.push_back("w" + std::to_string(w));
            pronunciations.push_back(phoneRun() + "|" + phoneRun());
            grammar += (w ? " | " : "") + words.back();
        }
        grammar += ";";
    }
    ~Alternation() { namesFree(names); }
};

void freeAll(std::vector<grammarNet *> &nets)
{
    for (grammarNet *net : nets)
        freeGrammar(net);
    nets.clear();
}

void BM_GrammarParseAndExpand(benchmark::State &state)
{
    const Alternation a(static_cast<uint32_t>(state.range(0)));
    double parseTime = 0, pronTime = 0, expandTime = 0;
    std::vector<grammarNet *> prons;
    bool failed = false;
    for (auto _ : state) {
        grError error{};
        auto t0 = std::chrono::steady_clock::now();
        grammarNet *grammar = parseGrammar(a.grammar.c_str(), 0, nullptr, nullptr, &error);
        auto t1 = std::chrono::steady_clock::now();
        for (size_t w = 0; w < a.words.size() && grammar != nullptr; ++w) {
            grammarNet *p = parseWordPronunciation(a.pronunciations[w].c_str(), a.words[w].c_str(), a.names, 0, &error);
            if (p == nullptr)
                break;
            prons.push_back(p);
        }
        auto t2 = std::chrono::steady_clock::now();
        grammarNet *expanded = prons.size() == a.words.size()
                                   ? expandGrammar(grammar, prons.data(), static_cast<uint32_t>(prons.size()), 0, 0,
                                                   &error)
                                   : nullptr;
        auto t3 = std::chrono::steady_clock::now();
        failed = grammar == nullptr || expanded == nullptr;
        benchmark::DoNotOptimize(expanded);
        freeGrammar(expanded);
        freeGrammar(grammar);
        freeAll(prons);
        if (failed) {
            state.SkipWithError(error.text);
            break;
        }
        parseTime += std::chrono::duration<double>(t1 - t0).count();
        pronTime += std::chrono::duration<double>(t2 - t1).count();
        expandTime += std::chrono::duration<double>(t3 - t2).count();
    }
    if (!failed) {
        const double perWord = 1e6 / (static_cast<double>(state.iterations()) * static_cast<double>(a.words.size()));
        state.counters["parse_us_per_word"] = parseTime * perWord;
        state.counters["pronunciations_us_per_word"] = pronTime * perWord;
        state.counters["expand_us_per_word"] = expandTime * perWord;
    }
}
BENCHMARK(BM_GrammarParseAndExpand)
    ->ArgName("words")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

} // namespace bench_grammar_compile
