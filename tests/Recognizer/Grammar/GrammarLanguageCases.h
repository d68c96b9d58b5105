// Random grammars with the label sequences they accept, read independently of the library by
// tests/oracles/grammar_language.py: the grammar parser's tests and the whole-compile tests check against them.
#pragma once

#include "support/OracleValues.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace grammar_language_cases {

using Sequence = std::vector<std::string>;

struct LanguageCase {
    std::string grammar;
    bool compiles;
    std::set<Sequence> full;   // labels with their rule paths
    std::set<Sequence> spoken; // the spoken parts only
};

// count cases of the seed, sequences up to maxLength labels; empty when the script could not run.
inline std::vector<LanguageCase> readLanguageCases(int seed, int count, size_t maxLength)
{
    kvetest::OracleValues v("grammar_language.py",
                            {"language", std::to_string(seed), std::to_string(count), std::to_string(maxLength)});
    std::vector<LanguageCase> cases;
    if (v.empty() || v.takeOne() != count)
        return cases;
    auto text = [&v]() {
        std::string s;
        const size_t n = static_cast<size_t>(v.takeOne());
        for (double b : v.take(n))
            s.push_back(static_cast<char>(static_cast<uint8_t>(b)));
        return s;
    };
    auto sequenceSet = [&]() {
        std::set<Sequence> out;
        const size_t n = static_cast<size_t>(v.takeOne());
        for (size_t k = 0; k < n; ++k) {
            Sequence seq(static_cast<size_t>(v.takeOne()));
            for (std::string &label : seq)
                label = text();
            out.insert(seq);
        }
        return out;
    };
    for (int c = 0; c < count; ++c) {
        LanguageCase one;
        one.grammar = text();
        one.compiles = v.takeOne() != 0;
        if (one.compiles) {
            one.full = sequenceSet();
            one.spoken = sequenceSet();
        }
        cases.push_back(one);
    }
    return cases;
}

} // namespace grammar_language_cases
