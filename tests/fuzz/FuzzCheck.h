// Checks of the fuzz targets: a broken invariant aborts with a message, so that libFuzzer
// keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "edid/PortEdidConfig.h"

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// What each field of a record can hold: the settings nibbles and format codes four bits, the
// channel index three, every other field is a flag.
inline constexpr int kFirstChannelsField = AudioChannelsField(1);

inline std::int32_t FieldLimit(int index) {
    if (index <= 1 || (index >= AudioFormatField(1) && index < kFirstChannelsField))
        return 15;
    if (index >= kFirstChannelsField && index < kFirstChannelsField + kAudioSlots)
        return 7;
    return 1;
}

// A record as the reader leaves it: every field within what it can hold.
inline bool IsWellFormed(const PortEdidConfig& config) {
    for (int index = 0; index < kEdidFieldCount; ++index) {
        const std::int32_t value = EdidField(config, index);
        if (value < 0 || value > FieldLimit(index))
            return false;
    }
    return true;
}
