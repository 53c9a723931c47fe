// Arbitrary bytes as a display's EDID file through the reader and the matcher. The reader either
// reads it or refuses it with a fault inside the EDID (block 0..3, byte 0..127); what it reads
// matches to a set of well-formed settings in "PC Set EDID Mode" whose composed EDID encodes
// and reads back; the common set of the display with itself is its own set, but for a format's
// later descriptors and descriptors without a rate, which a common set leaves out.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "FuzzCheck.h"
#include "edid/CtaEdid.h"
#include "edid/DisplayMatch.h"

namespace {

constexpr std::int32_t kLastSlotFormat = 14;

void CheckSettings(const PortEdidConfig& settings) {
    FUZZ_CHECK(settings.nEdidMode == kEdidModePc && settings.nCopyTv == 0);
    FUZZ_CHECK(IsWellFormed(settings));
    for (int slot = 1; slot <= kAudioSlots; ++slot)
        FUZZ_CHECK(settings.nAudioFormat[slot - 1] <= kLastSlotFormat);
    // DVI takes neither audio nor YCbCr, deep colour, 3D or speakers.
    if (settings.bDvi != 0) {
        FUZZ_CHECK(settings.nAudioFormat[0] == 0 && settings.bYcbcr444 == 0 &&
                   settings.bYcbcr422 == 0 && settings.bDeep30 == 0 && settings.bDeep36 == 0 &&
                   settings.bDeep48 == 0 && settings.b3D == 0 && settings.bSpkFlFr == 0);
    }
}

// `settings` with each audio format's first slot only, in their order, if it has a rate.
PortEdidConfig FirstOfEachFormat(const PortEdidConfig& settings) {
    PortEdidConfig first = settings;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        EdidField(first, AudioFormatField(slot)) = 0;
        for (auto field : {AudioChannelsField, Rate32kField, Rate44kField, Rate48kField,
                           Rate88kField, Rate96kField, Rate176kField, Rate192kField})
            EdidField(first, field(slot)) = 0;
    }
    int target = 0;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        const std::int32_t format = settings.nAudioFormat[slot - 1];
        bool seen = format == 0;
        for (int earlier = 1; earlier < slot; ++earlier)
            seen = seen || settings.nAudioFormat[earlier - 1] == format;
        bool rated = false;
        for (auto field : {Rate32kField, Rate44kField, Rate48kField, Rate88kField, Rate96kField,
                           Rate176kField, Rate192kField})
            rated = rated || EdidField(settings, field(slot)) != 0;
        if (seen || !rated)
            continue;
        ++target;
        for (auto field : {AudioFormatField, AudioChannelsField, Rate32kField, Rate44kField,
                           Rate48kField, Rate88kField, Rate96kField, Rate176kField, Rate192kField})
            EdidField(first, field(target)) = EdidField(settings, field(slot));
    }
    return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NamedDisplay display;
    try {
        display.edid = ReadDisplayEdid(std::span<const std::uint8_t>(data, size));
    } catch (const EdidFault& fault) {
        FUZZ_CHECK(fault.block >= 0 && fault.block <= kMaxEdidExtensions);
        FUZZ_CHECK(fault.byte >= 0 && fault.byte < static_cast<int>(kEdidBlockSize));
        return 0;
    }
    const std::vector<std::uint8_t>& bytes = display.edid.bytes;
    FUZZ_CHECK(bytes.size() >= kEdidBlockSize &&
               bytes.size() == kEdidBlockSize * (1 + static_cast<std::size_t>(bytes[126])));

    display.name = "display";
    const EdidMatch match = MatchDisplays({&display, 1});
    CheckSettings(match.settings);
    const NamedDisplay twice[] = {display, display};
    FUZZ_CHECK(MatchDisplays(twice).settings == FirstOfEachFormat(match.settings));

    const std::optional<CtaEdid> composed = EncodeCtaEdid(match.settings);
    FUZZ_CHECK(composed.has_value());
    const DisplayEdid again = ReadDisplayEdid(*composed);
    FUZZ_CHECK(again.bytes.size() == composed->size());
    return 0;
}
