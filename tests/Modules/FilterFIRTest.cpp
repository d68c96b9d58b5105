// The float FIR module: convolution against numpy across block boundaries, Set calls that must not change the
// filter or the host's taps, one tap as a gain, no taps writing nothing, and tap counts a host writes above or below
// what was built.
#include "FilterTestSupport.h"

namespace floatfiltertest {
namespace filter_fir_test {

// An asymmetric impulse response: played backwards it is a different filter.
const std::vector<float> kTaps = {1.0f, -0.5f, 0.25f, 0.75f, -0.125f, 0.0625f, 0.3f};

class FIRFilter : public Filters {
protected:
    // Builds a FIR module whose tap array holds builtTaps entries, copies the given taps into
    // array 2, writes their count into variable 0, then calls Set with every mask bit so the
    // module takes the taps up; on a failed build it returns null without touching anything.
    ClassModule *firOn(GenericWire *in, GenericWire *out, uint32_t builtTaps, const std::vector<float> &taps)
    {
        ClassModule *m = build(kFIR, 0x101, {in, out}, {builtTaps, 0});
        if (m != nullptr) {
            std::copy(taps.begin(), taps.end(), array(m, 2));
            var<int32_t>(m, 0) = static_cast<int32_t>(taps.size());
            ClassModule_Set(m, KVE_MASK_ALL);
        }
        return m;
    }
    // The oracle's parameters are the tap count followed by the taps, each widened to double.
    std::vector<double> convolved(uint32_t channels, const std::vector<float> &taps, const std::vector<float> &x)
    {
        std::vector<double> params = {static_cast<double>(taps.size())};
        params.insert(params.end(), taps.begin(), taps.end());
        return oracle("fir", channels, params, x);
    }
};

TEST_F(FIRFilter, ConvolvesEveryChannelAcrossBlockBoundaries)
{
    struct Case {
        uint32_t channels, block;
    } cases[] = {{2, 32}, {1, 5}, {3, 4}};
    // Each case runs six blocks, so a block size of 5 or 4 with seven taps makes the filter carry
    // history across several block edges.
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.channels) + " channels, block " + std::to_string(c.block);
        GenericWire *in = wire(c.channels, c.block);
        GenericWire *out = wire(c.channels, c.block);
        ClassModule *m = firOn(in, out, static_cast<uint32_t>(kTaps.size()), kTaps);
        ASSERT_NE(m, nullptr) << what;
        const std::vector<float> x = noise(6 * c.block * c.channels, c.block);
        expectClose(run(m, in, out, x), convolved(c.channels, kTaps, x), c.channels, 1e-5, what);
    }
}

TEST_F(FIRFilter, SetAgainKeepsTheFilterAndTheHostsTaps)
{
    GenericWire *in = wire(2, 16);
    GenericWire *out = wire(2, 16);
    ClassModule *m = firOn(in, out, static_cast<uint32_t>(kTaps.size()), kTaps);
    ASSERT_NE(m, nullptr);
    // Together with the Set inside firOn, this makes three Set calls: one more with every mask
    // bit, then one with mask 0x200.
    for (int more = 0; more < 2; ++more)
        EXPECT_EQ(ClassModule_Set(m, more == 0 ? KVE_MASK_ALL : 0x200u), 0);
    // Set must leave the host's tap array exactly as written.
    EXPECT_TRUE(std::equal(kTaps.begin(), kTaps.end(), array(m, 2))) << "the host reads back what it wrote";
    // Three blocks of 16 frames on 2 channels.
    const std::vector<float> x = noise(3 * 16 * 2, 11);
    expectClose(run(m, in, out, x), convolved(2, kTaps, x), 2, 1e-5, "after three Set calls");
}

TEST_F(FIRFilter, OneTapIsAGainAndNoTapsWriteNothing)
{
    GenericWire *in = wire(2, 8);
    GenericWire *out = wire(2, 8);
    // With a single tap of -2.5, each output word is one product, so exact equality is expected.
    ClassModule *m = firOn(in, out, 1, {-2.5f});
    ASSERT_NE(m, nullptr);
    ramp(in, -3.0f);
    pump(m);
    // Sixteen words are 2 channels times 8 frames.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(data(out)[i], -2.5f * data(in)[i]) << "word " << i;

    // Built with no taps and never given any, so Process has nothing to run.
    ClassModule *none = build(kFIR, 0x101, {in, out}, {0, 0});
    ASSERT_NE(none, nullptr);
    // The 7.0 fill shows whether Process writes anything at all.
    fill(out, 7.0f);
    pump(none);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(data(out)[i], 7.0f) << "word " << i;
}

TEST_F(FIRFilter, TapCountsAHostWritesStayWithinWhatWasBuilt)
{
    struct Case {
        const char *what;
        uint32_t built;
        int32_t written;
        size_t runs; // taps of kTaps the filter should run
    } cases[] = {
        {"more taps than built", 4, 1000, 4},
        {"fewer taps than built", 7, 3, 3},
        {"all taps built", 7, 7, 7},
    };
    for (const Case &c : cases) {
        GenericWire *in = wire(2, 8);
        GenericWire *out = wire(2, 8);
        ClassModule *m = build(kFIR, 0x101, {in, out}, {c.built, 0});
        ASSERT_NE(m, nullptr) << c.what;
        // Only as many taps as were built are copied, so a written count above that has no taps
        // behind it.
        std::copy(kTaps.begin(), kTaps.begin() + c.built, array(m, 2));
        var<int32_t>(m, 0) = c.written;
        ClassModule_Set(m, KVE_MASK_ALL);
        const std::vector<float> x = noise(4 * 8 * 2, 5);
        // For example, "fewer taps than built" builds 7 and writes 3, so the expected filter is 1,
        // -0.5, 0.25.
        const std::vector<float> taps(kTaps.begin(), kTaps.begin() + static_cast<ptrdiff_t>(c.runs));
        expectClose(run(m, in, out, x), convolved(2, taps, x), 2, 1e-5, c.what);
    }
}

} // namespace filter_fir_test
} // namespace floatfiltertest
