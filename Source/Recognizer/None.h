// "None" in the recognizer's records: what an id, index, count or time field holds when it names nothing (no phone,
// no model, no subject, no label, no delay), one value per field width.
#pragma once

#include <stdint.h>

inline constexpr uint16_t kNone16 = 0xFFFFu;
inline constexpr uint32_t kNone32 = 0xFFFFFFFFu;
