// The verification settings block: thirteen thresholds, twelve of them tied to the problem bit that enrollment
// raises when a recording fails that threshold, so that one mask selects a slot for setting, reading and reporting.
#include <kve/kve_speaker.h>

#include <cstdint>
#include <cstring>

namespace speaker_config {

// The slot each mask bit selects, bit 0x1 first.
constexpr int kSlotOfBit[12] = {
    SPEAKER_PEAK_ENERGY, SPEAKER_ENERGY_SPREAD, SPEAKER_LEAD_SILENCE_MS, SPEAKER_TRAIL_SILENCE_MS,
    SPEAKER_CONTRAST,    SPEAKER_SCORE_SPREAD,  SPEAKER_CLIP_FRACTION,   SPEAKER_CLIP_MS,
    SPEAKER_POOR_SCORE,  SPEAKER_UNCHECKED,     SPEAKER_VOWEL_MS,        SPEAKER_REPEATED_VOWELS};

// The mask bit of a slot from 1 to 12.
constexpr uint16_t bitOfSlot(int slot)
{
    for (int bit = 0; bit < 12; ++bit)
        if (kSlotOfBit[bit] == slot)
            return uint16_t(1u << bit);
    return 0;
}

constexpr float kDefaults[SPEAKER_CONFIG_SLOTS] = {32000.0f, 0.01f, 0.2f,  30.0f,   2.5f, 180.0f, 180.0f,
                                                   7.0f,     50.0f, -150.0f, 0.0f, 150.0f, 0.15f};

} // namespace speaker_config

extern "C" {

int32_t speakerConfigDefaults(speakerConfig *config)
{
    std::memcpy(config->slot, speaker_config::kDefaults, sizeof config->slot);
    return 1;
}

int32_t speakerConfigClear(speakerConfig *config)
{
    constexpr uint32_t quietNan = 0x7FC00000u;
    for (float &value : config->slot)
        std::memcpy(&value, &quietNan, sizeof value);
    return 1;
}

int32_t speakerConfigSet(speakerConfig *config, uint16_t mask, float value)
{
    for (int bit = 0; bit < 12; ++bit)
        if (mask & (1u << bit))
            config->slot[speaker_config::kSlotOfBit[bit]] = value;
    return 1;
}

int32_t speakerConfigGet(const speakerConfig *config, uint16_t mask, float *out)
{
    // Slot order, so a mask of several bits reads the same slot whichever bits come with it.
    for (int slot = 1; slot < SPEAKER_CONFIG_SLOTS; ++slot) {
        if (mask & speaker_config::bitOfSlot(slot)) {
            *out = config->slot[slot];
            return 1;
        }
    }
    return 1;
}

} // extern "C"
