// The verification settings block: which slot each mask bit reaches when set and when read, the order in which a
// read picks among several bits, and the default and cleared blocks.
#include <kve/kve_speaker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace speaker_config_test {

// Slot contents that speakerConfigDefaults is expected to write. In every parameterised case, each
// slot outside slotsSet is checked against this table after the set.
constexpr float kDefaults[SPEAKER_CONFIG_SLOTS] = {32000.0f, 0.01f, 0.2f,    30.0f, 2.5f,   180.0f, 180.0f,
                                                   7.0f,     50.0f, -150.0f, 0.0f,  150.0f, 0.15f};
// Sentinel put into the output before a get. It lets a case tell a read that matched no slot,
// where the output keeps this value, from one that copied a slot.
constexpr float kUntouched = -7.25f;

struct SettingsCase {
    std::string name;
    uint16_t setMask;
    float value;
    std::vector<int> slotsSet; // slots expected to hold value; the rest keep their defaults
    uint16_t getMask;
    int slotRead; // -1: the output keeps what it held
};

class SettingsBlock : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsBlock, SetWritesTheMaskedSlotsAndGetReadsTheFirstInSlotOrder)
{
    const SettingsCase &c = GetParam();
    speakerConfig config;
    ASSERT_EQ(speakerConfigDefaults(&config), 1);
    // Set returns 1 even when the mask reaches no slot, as the 0 and 0xF000 cases expect.
    ASSERT_EQ(speakerConfigSet(&config, c.setMask, c.value), 1);
    for (int slot = 0; slot < SPEAKER_CONFIG_SLOTS; ++slot) {
        const bool set = std::find(c.slotsSet.begin(), c.slotsSet.end(), slot) != c.slotsSet.end();
        EXPECT_EQ(config.slot[slot], set ? c.value : kDefaults[slot]) << "slot " << slot;
    }
    float out = kUntouched;
    ASSERT_EQ(speakerConfigGet(&config, c.getMask, &out), 1);
    EXPECT_EQ(out, c.slotRead < 0 ? kUntouched : config.slot[c.slotRead]);
}

// Bits map to slots out of numeric order: 0x1 to 0x20 reach slots 3 to 8, 0x40 and 0x80 reach
// slots 1 and 2, and 0x100 to 0x800 reach slots 9 to 12. No case reaches slot 0. A read takes the
// lowest slot among its bits, so 0x41 reads slot 1 (bit 0x40) before slot 3 (bit 0x1), and 0xFFFF
// reads slot 1.
INSTANTIATE_TEST_SUITE_P(
    Masks, SettingsBlock,
    testing::Values(
        SettingsCase{"TwoBitsTwoSlotsReadFractionFirst", 0x41, 5.0f, {1, 3}, 0x41, 1},
        SettingsCase{"TwoBitsThenEnergyAlone", 0x41, 5.0f, {1, 3}, 0x1, 3},
        SettingsCase{"PeakEnergy", 0x1, 1.5f, {3}, 0x1, 3},
        SettingsCase{"EnergySpread", 0x2, 1.5f, {4}, 0x2, 4},
        SettingsCase{"LeadSilence", 0x4, 1.5f, {5}, 0x4, 5},
        SettingsCase{"TrailSilence", 0x8, 1.5f, {6}, 0x8, 6},
        SettingsCase{"Contrast", 0x10, 1.5f, {7}, 0x10, 7},
        SettingsCase{"ScoreSpread", 0x20, 1.5f, {8}, 0x20, 8},
        SettingsCase{"ClipFraction", 0x40, 1.5f, {1}, 0x40, 1},
        SettingsCase{"ClipMs", 0x80, 1.5f, {2}, 0x80, 2},
        SettingsCase{"PoorScore", 0x100, -1.5f, {9}, 0x100, 9},
        SettingsCase{"Unchecked", 0x200, 1.5f, {10}, 0x200, 10},
        SettingsCase{"VowelMs", 0x400, 1.5f, {11}, 0x400, 11},
        SettingsCase{"RepeatedVowels", 0x800, 1.5f, {12}, 0x800, 12},
        SettingsCase{"EveryBitReadsClipFraction", 0xFFFF, 4.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0xFFFF, 1},
        SettingsCase{"HighBitsReadPoorScoreFirst", 0x0F00, 4.0f, {9, 10, 11, 12}, 0xFF00, 9},
        SettingsCase{"BitsBeyondTheTwelveReachNothing", 0xF000, 4.0f, {}, 0x1000, -1},
        SettingsCase{"MaskZeroChangesNothing", 0, 4.0f, {}, 0, -1},
        SettingsCase{"UnknownBitBesideAKnownOne", 0x8002, 4.0f, {4}, 0x8002, 4}),
    [](const testing::TestParamInfo<SettingsCase> &info) { return info.param.name; });

TEST(SettingsBlockFill, DefaultsAndClearedBlock)
{
    speakerConfig config;
    // Fills the block with a byte pattern unlike any default, so each slot has to be written by
    // the defaults call for the checks to pass.
    std::memset(&config, 0x55, sizeof config);
    ASSERT_EQ(speakerConfigDefaults(&config), 1);
    for (int slot = 0; slot < SPEAKER_CONFIG_SLOTS; ++slot)
        EXPECT_EQ(config.slot[slot], kDefaults[slot]) << "slot " << slot;
    ASSERT_EQ(speakerConfigClear(&config), 1);
    for (int slot = 0; slot < SPEAKER_CONFIG_SLOTS; ++slot) {
        uint32_t bits;
        // Copies each slot's bits into an integer, so the cleared pattern is compared bit for bit
        // rather than as a float.
        std::memcpy(&bits, &config.slot[slot], sizeof bits);
        EXPECT_EQ(bits, 0x7FC00000u) << "slot " << slot;
    }
    // The block holds exactly the 13 slots, so the memset above covers nothing but slots.
    static_assert(sizeof(speakerConfig) == 13 * sizeof(float));
}

} // namespace speaker_config_test
