/*
 * Maps the flat field indexes 0..101 onto the members of an EDID settings record, and fills a
 * record with the default set. Both accessors go through one template, which picks a
 * member-pointer table by index range. Compile-time checks tie the table sizes to the ranges the
 * header declares.
 */
#include "edid/PortEdidConfig.h"

#include <cassert>
#include <iterator>

PortEdidConfig g_PortCfg[4];
std::int32_t g_nCurPort;

namespace {

using SlotArray = std::int32_t (PortEdidConfig::*)[kAudioSlots];

// Fields 23..94: nine arrays of one value per audio slot, in index order.
constexpr SlotArray kAudioArrays[] = {
    &PortEdidConfig::nAudioFormat, &PortEdidConfig::nAudioChannels, &PortEdidConfig::bRate176k,
    &PortEdidConfig::bRate192k,    &PortEdidConfig::bRate32k,       &PortEdidConfig::bRate44k,
    &PortEdidConfig::bRate48k,     &PortEdidConfig::bRate88k,       &PortEdidConfig::bRate96k,
};

using edid_detail::kHeaderFields;
using edid_detail::kSpeakerFieldMembers;

constexpr int kFirstAudioField = std::size(kHeaderFields);
constexpr int kFirstSpeakerField = kFirstAudioField + std::size(kAudioArrays) * kAudioSlots;
// 23 header fields + 9 arrays x 8 slots + 7 speaker fields = 102; a dropped table entry stops the
// build, a swapped pair does not.
static_assert(kFirstSpeakerField + std::size(kSpeakerFieldMembers) == kEdidFieldCount);
static_assert(kHeaderFlagFields.last + 1 == kFirstAudioField &&
              kAudioFields.first == kFirstAudioField &&
              kAudioFields.last + 1 == kFirstSpeakerField &&
              kSpeakerFields.first == kFirstSpeakerField);
// Catches a member added to the record without raising kEdidFieldCount.
static_assert(sizeof(PortEdidConfig) == kEdidFieldCount * sizeof(std::int32_t));

// Shared by the const and non-const accessors; Config is PortEdidConfig, const or not.
template <class Config>
auto& FieldAt(Config& config, int index) {
    assert(index >= 0 && index < kEdidFieldCount);
    if (index < kFirstAudioField) {
        return config.*kHeaderFields[index];
    }
    if (index < kFirstSpeakerField) {
        const int audio = index - kFirstAudioField;
        // Index 62 gives audio 39: array 39 / 8 = 4 is bRate32k, element 39 % 8 = 7, which is slot
        // 1 because that array is reversed.
        return (config.*kAudioArrays[audio / kAudioSlots])[audio % kAudioSlots];
    }
    return config.*kSpeakerFieldMembers[index - kFirstSpeakerField];
}

}  // namespace

std::int32_t& EdidField(PortEdidConfig& config, int index) {
    return FieldAt(config, index);
}

std::int32_t EdidField(const PortEdidConfig& config, int index) {
    return FieldAt(config, index);
}

void LoadDefaultEdid(PortEdidConfig& config) {
    // Starts from all zeros, so what is not set below, the audio slots included, ends up off or
    // empty.
    PortEdidConfig defaults{};
    defaults.nEdidMode = config.nEdidMode;
    defaults.nCopyTv = config.nCopyTv;
    defaults.b4K2K = 1;
    defaults.bVesa640x480 = 1;
    defaults.b720p = 1;
    defaults.bVesa800x600 = 1;
    defaults.bVesa1024x768 = 1;
    defaults.b1080i = 1;
    defaults.b1080p = 1;
    defaults.bVesa1280x1024 = 1;
    defaults.bVesa1440x900 = 1;
    defaults.bVesa1680x1050 = 1;
    defaults.bDeep30 = 1;
    defaults.b480i576i = 1;
    defaults.b480p576p = 1;
    defaults.bYcbcr444 = 1;
    defaults.bYcbcr422 = 1;
    defaults.bSpkFlFr = 1;
    config = defaults;
}
