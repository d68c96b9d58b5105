// The lagged-Fibonacci generator with lags 100 and 37 modulo 2^30: each value is the difference of the values 100
// and 37 places back. Seeding spreads the seed's bits over the state by repeated squaring so that distinct seeds give
// streams at least 2^70 values apart; values are handed out from a pass of 1009, of which only the first 100 are
// used, since the later ones of a pass are the ones the state carries on.
#include <kve/kve_recognizer_runtime.h>

#include <cstring>
#include <utility>

#include "Recognizer/Runtime/Random.h"

namespace {

constexpr int kLong = SRANDOM_LAG;
constexpr int kShort = 37;
constexpr uint32_t kModulus = 1u << 30;
constexpr int kSeparation = 70;
constexpr int kSeedWords = kLong + kLong - 1;

uint32_t modDiff(uint32_t x, uint32_t y)
{
    return (x - y) & (kModulus - 1);
}

void seed(uint32_t *state, uint32_t seedValue)
{
    uint32_t x[kSeedWords];
    uint32_t ss = (seedValue + 2) & (kModulus - 2);
    for (int j = 0; j < kLong; ++j) {
        x[j] = ss;
        ss <<= 1;
        if (ss >= kModulus)
            ss -= kModulus - 2;
    }
    ++x[1];
    ss = seedValue & (kModulus - 1);
    for (int t = kSeparation - 1; t > 0;) {
        // Square the polynomial the state stands for, then reduce it modulo z^100 + z^37 + 1.
        for (int j = kLong - 1; j > 0; --j) {
            x[j + j] = x[j];
            x[j + j - 1] = 0;
        }
        for (int j = kSeedWords - 1; j >= kLong; --j) {
            x[j - (kLong - kShort)] = modDiff(x[j - (kLong - kShort)], x[j]);
            x[j - kLong] = modDiff(x[j - kLong], x[j]);
        }
        // An odd seed bit multiplies by z as well.
        if (ss & 1) {
            for (int j = kLong; j > 0; --j)
                x[j] = x[j - 1];
            x[0] = x[kLong];
            x[kShort] = modDiff(x[kShort], x[kLong]);
        }
        if (ss != 0)
            ss >>= 1;
        else
            --t;
    }
    for (int j = 0; j < kShort; ++j)
        state[j + kLong - kShort] = x[j];
    for (int j = kShort; j < kLong; ++j)
        state[j - kShort] = x[j];
    for (int j = 0; j < 10; ++j)
        srandomFill(state, x, kSeedWords);
}

// The first value a generator seeded with seed hands out, as srandomCreate then srandomNext give it, without
// building the generator. Seeding sets 100 words from the seed, then squares the polynomial they stand for once per
// bit of the seed's low 30 bits (multiplying it by z for a set bit) and 69 times more, and ends with ten passes of
// 199 values; the first value is then the state's first word. Every step is linear modulo 2^30, and all after the
// seed's bits is the same for every seed: it is folded once into a weight per word.
namespace first_value {

constexpr int kLong = SRANDOM_LAG;
constexpr int kShort = 37;
constexpr int kHalf = kLong / 2;
constexpr int kGap = kLong - kShort;
constexpr uint32_t kMask = (1u << 30) - 1;
constexpr int kSquaringsAfterSeed = 69;
constexpr int kSeedingPasses = 10;
constexpr int kPassLength = kLong + kLong - 1;

uint32_t minus(uint32_t x, uint32_t y) { return (x - y) & kMask; }

// The word operations of one seeding step, each written out for every m at compile time: a draw takes some thirty
// steps of a hundred word operations each, and a counted loop's bound test would cost about as much as the
// operation it guards.
template <int... M>
[[gnu::always_inline]] inline void evenWords(const uint32_t *y, uint32_t *to, std::integer_sequence<int, M...>)
{
    ((to[M + M] = minus(y[M], y[M + kHalf])), ...);
}
template <int First, int... M>
[[gnu::always_inline]] inline void evenWordsAdd(const uint32_t *y, uint32_t *to, std::integer_sequence<int, M...>)
{
    ((to[(First + M) * 2] = (to[(First + M) * 2] + y[First + M + kGap]) & kMask), ...);
}
template <int... M>
[[gnu::always_inline]] inline void oddWordsHigh(const uint32_t *y, uint32_t *to, std::integer_sequence<int, M...>)
{
    ((to[M + M + 1] = y[M + kLong - (kShort - 1) / 2]), ...);
}
template <int First, int... M>
[[gnu::always_inline]] inline void oddWordsLow(const uint32_t *y, uint32_t *to, std::integer_sequence<int, M...>)
{
    ((to[(First + M) * 2 + 1] = minus(0, y[First + M + (kGap + 1) / 2])), ...);
}

// One seeding step from the words y to x (kLong + 1 words, the last one room for the shift). The seeding squares by
// moving word j to word 2j (the odd words 0) and reduces words 198 down to 100, each taken off the words 63 and 100
// below it, those from 100 to 135 having first been reduced themselves; per word of the result that comes to: even
// word 2m is y[m] - y[m + 50], plus y[m + 63] for m from 19 to 36; odd word 2m + 1 is y[m + 82] for m up to 17,
// else -y[m + 32]. Multiplying by z then moves every word one up, word 99 round to word 0 and off word 37.
void square(const uint32_t *y, uint32_t *x, bool timesZ)
{
    constexpr int kEvenAdded = (kShort + 1) / 2;
    constexpr int kOddHigh = (kShort - 1) / 2;
    uint32_t *to = timesZ ? x + 1 : x;
    evenWords(y, to, std::make_integer_sequence<int, kHalf>{});
    evenWordsAdd<kEvenAdded>(y, to, std::make_integer_sequence<int, kShort - kEvenAdded>{});
    oddWordsHigh(y, to, std::make_integer_sequence<int, kOddHigh>{});
    oddWordsLow<kOddHigh>(y, to, std::make_integer_sequence<int, kHalf - kOddHigh>{});
    if (timesZ) {
        x[0] = x[kLong];
        x[kShort] = minus(x[kShort], x[kLong]);
    }
}

// The polynomial's words, squared from one buffer into the other.
struct Words {
    uint32_t buffers[2][kLong + 1] = {};
    int current = 0;

    uint32_t *now() { return buffers[current]; }
    void square(bool timesZ)
    {
        first_value::square(buffers[current], buffers[current ^ 1], timesZ);
        current ^= 1;
    }
};

// What the seeding's fixed end (the last squarings and the passes) makes of the words: the first state word.
uint32_t seedingEnd(Words &words)
{
    for (int k = 0; k < kSquaringsAfterSeed; ++k)
        words.square(false);
    const uint32_t *x = words.now();
    uint32_t state[kLong];
    for (int j = 0; j < kShort; ++j)
        state[j + kLong - kShort] = x[j];
    for (int j = kShort; j < kLong; ++j)
        state[j - kShort] = x[j];
    uint32_t pass[kPassLength];
    for (int k = 0; k < kSeedingPasses; ++k)
        srandomFill(state, pass, kPassLength);
    return state[0];
}

// The weight of each word in the first value: what the seeding's end makes of that word alone at 1.
struct EndWeights {
    uint32_t weight[kLong];
    EndWeights()
    {
        for (int j = 0; j < kLong; ++j) {
            Words unit;
            unit.now()[j] = 1;
            weight[j] = seedingEnd(unit);
        }
    }
};

uint32_t of(uint32_t seed)
{
    static const EndWeights weights;
    Words words;
    uint32_t *x = words.now();
    uint32_t ss = (seed + 2) & (kMask - 1);
    for (int j = 0; j < kLong; ++j) {
        x[j] = ss;
        ss <<= 1;
        if (ss > kMask)
            ss -= kMask - 1;
    }
    ++x[1];
    for (uint32_t bits = seed & kMask; bits != 0; bits >>= 1)
        words.square((bits & 1u) != 0);
    x = words.now();
    // Sums modulo 2^32 are right modulo 2^30 too.
    uint32_t sum = 0;
    for (int j = 0; j < kLong; ++j)
        sum += weights.weight[j] * x[j];
    return sum & kMask;
}

} // namespace first_value

} // namespace

extern "C" void srandomFill(uint32_t *state, uint32_t *output, size_t count)
{
    // The state is rebuilt from the last 100 values written: a shorter pass has none to rebuild it from.
    if (count < static_cast<size_t>(kLong))
        return;
    size_t j = 0;
    for (; j < static_cast<size_t>(kLong); ++j)
        output[j] = state[j];
    for (; j < count; ++j)
        output[j] = modDiff(output[j - kLong], output[j - kShort]);
    int i = 0;
    for (; i < kShort; ++i, ++j)
        state[i] = modDiff(output[j - kLong], output[j - kShort]);
    for (; i < kLong; ++i, ++j)
        state[i] = modDiff(output[j - kLong], state[i - kShort]);
}

extern "C" srandomRecord *srandomCreate(uint32_t seedValue)
{
    auto *generator = static_cast<srandomRecord *>(dbMalloc(sizeof(srandomRecord)));
    if (generator == nullptr)
        return nullptr;
    std::memset(generator, 0, sizeof *generator);
    seed(generator->state, seedValue);
    generator->index = kLong;
    return generator;
}

extern "C" uint32_t srandomNext(srandomRecord *generator)
{
    if (generator->index >= static_cast<uint32_t>(kLong)) {
        srandomFill(generator->state, generator->work, SRANDOM_WORK);
        generator->index = 0;
    }
    return generator->work[generator->index++];
}

extern "C" void srandomDestroy(srandomRecord *generator)
{
    dbFree(generator);
}

extern "C" uint32_t srandomFirstValue(uint32_t seed)
{
    return first_value::of(seed);
}
