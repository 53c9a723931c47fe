// Arbitrary records through the EDID writer. The apply and query commands must always follow
// the command grammar, and what the apply command carries must read back, through the reply
// decoder and the EDID reader, as the record's fields reduced to what the payload can carry:
// the low four bits of the settings nibbles and format codes, the low three bits of the channel
// index, one bit per flag. For a record whose fields hold only such values that is the record
// itself, but for the two audio-slot differences (used slots move up to close the gaps; an
// empty slot's channel index and rate flags read back as 0).
//
// Input: byte 0 picks the input (bits 1-2) and how fields are read (bit 0): clear, one byte
// per field in index order, reduced to what the field can hold; set, four bytes per field, any
// 32-bit value (little-endian). Fields past the end of the input are 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "protocol/Digits.h"
#include "protocol/EdidCommands.h"
#include "protocol/ReplyActions.h"
#include "protocol/ReplyDecoder.h"

namespace {

constexpr int kMinApplyLength = 27;
constexpr int kDescriptorLength = 5;  // a blank and four digits

// The values of one audio slot, by the field functions of PortEdidConfig.h.
int (*const kSlotFields[])(int slot) = {
    AudioFormatField, AudioChannelsField, Rate176kField, Rate192kField, Rate32kField,
    Rate44kField,     Rate48kField,       Rate88kField,  Rate96kField,
};

PortEdidConfig ReadRecord(const std::uint8_t* data, std::size_t size, bool anyValue) {
    PortEdidConfig config{};
    for (int index = 0; index < kEdidFieldCount; ++index) {
        if (anyValue) {
            const std::size_t at = static_cast<std::size_t>(index) * 4;
            std::uint32_t bits = 0;
            for (std::size_t b = 0; b < 4 && at + b < size; ++b)
                bits |= static_cast<std::uint32_t>(data[at + b]) << (8 * b);
            EdidField(config, index) = static_cast<std::int32_t>(bits);
        } else if (static_cast<std::size_t>(index) < size) {
            const std::int32_t limit = FieldLimit(index);
            EdidField(config, index) = data[index] & limit;
        }
    }
    return config;
}

// What the reader must give back for `config`.
PortEdidConfig Carried(const PortEdidConfig& config) {
    PortEdidConfig carried{};
    for (int index = 0; index < kEdidFieldCount; ++index) {
        const std::int32_t value = EdidField(config, index);
        const std::int32_t limit = FieldLimit(index);
        EdidField(carried, index) = limit == 1 ? (value != 0) : (value & limit);
    }
    PortEdidConfig expected = carried;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        for (auto field : kSlotFields)
            EdidField(expected, field(slot)) = 0;
    }
    // A slot goes out when its format code is not 0, whatever its low bits are.
    int target = 1;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        if (config.nAudioFormat[slot - 1] == 0)
            continue;
        for (auto field : kSlotFields)
            EdidField(expected, field(target)) = EdidField(carried, field(slot));
        ++target;
    }
    return expected;
}

bool IsHexDigit(char ch) {
    return HexDigitValue(ch, HexCase::kUpperOnly) >= 0;
}

template <std::size_t N>
std::string CheckedText(const CommandFrame<N>& frame) {
    const std::size_t length = strnlen(frame.text, N);
    FUZZ_CHECK(length < N);
    // Built in a zero-filled buffer: nothing stands after the NUL either.
    FUZZ_CHECK(std::all_of(frame.text + length, frame.text + N, [](char ch) { return ch == 0; }));
    return std::string(frame.text, length);
}

// "SW 0r" and a blank; seven settings bytes as pairs of digits, each after the first preceded by
// a blank; per descriptor a blank and four digits; "L". Settings byte 7 is twice the number of
// descriptors. Returns the number of descriptors.
int CheckApplyGrammar(const std::string& text, std::int32_t port) {
    FUZZ_CHECK(text.size() >= kMinApplyLength && text.size() <= kMinApplyLength + 8 * 5);
    FUZZ_CHECK(text.compare(0, 4, "SW 0") == 0);
    FUZZ_CHECK(text[4] == '5' + port && text[5] == ' ');
    std::size_t pos = 6;
    int settingsByte7 = 0;
    for (int byte = 1; byte <= 7; ++byte) {
        if (byte > 1)
            FUZZ_CHECK(text[pos++] == ' ');
        FUZZ_CHECK(IsHexDigit(text[pos]) && IsHexDigit(text[pos + 1]));
        settingsByte7 = HexDigitValue(text[pos]) * 16 + HexDigitValue(text[pos + 1]);
        pos += 2;
    }
    int descriptors = 0;
    while (pos < text.size() && text[pos] == ' ') {
        FUZZ_CHECK(pos + kDescriptorLength < text.size());
        for (std::size_t digit = pos + 1; digit < pos + kDescriptorLength; ++digit)
            FUZZ_CHECK(IsHexDigit(text[digit]));
        pos += kDescriptorLength;
        ++descriptors;
    }
    FUZZ_CHECK(pos == text.size() - 1 && text[pos] == 'L');
    FUZZ_CHECK(descriptors <= kAudioSlots);
    FUZZ_CHECK(settingsByte7 == 2 * descriptors);
    FUZZ_CHECK(text.size() ==
               static_cast<std::size_t>(kMinApplyLength + kDescriptorLength * descriptors));
    return descriptors;
}

// The switch's reply to a query after this apply: the type, then the same bytes.
PortEdidConfig ReadBack(const std::string& applyText, std::int32_t port) {
    ClearReplyBuffer();
    g_nRxCount = 0;
    g_bRxHalf = 0;
    g_nRxState = RX_IDLE;
    std::fill(std::begin(g_PortCfg), std::end(g_PortCfg), PortEdidConfig{});
    const std::string reply =
        "S0" + std::string(1, static_cast<char>('5' + port)) + applyText.substr(5);
    int replies = 0;
    for (const char ch : reply) {
        if (DecodeReplyChar(static_cast<unsigned char>(ch))) {
            const ReplyEffect effect = ApplyReply();
            FUZZ_CHECK(effect.kind == ReplyKind::EdidSettings && effect.index == port);
            ClearReplyBuffer();
            EndReply();
            ++replies;
        }
    }
    FUZZ_CHECK(replies == 1);
    return g_PortCfg[port];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool anyValue = (data[0] & 1) != 0;
    const std::int32_t port = (data[0] >> 1) & 3;
    const PortEdidConfig record = ReadRecord(data + 1, size - 1, anyValue);

    const std::string query = CheckedText(QueryEdidCommand(port));
    FUZZ_CHECK(query == std::string("SR 0") + static_cast<char>('5' + port) + " L");

    const std::string apply = CheckedText(ApplyEdidCommand(record, port));
    const int descriptors = CheckApplyGrammar(apply, port);
    const int usedSlots = static_cast<int>(
        std::count_if(std::begin(record.nAudioFormat), std::end(record.nAudioFormat),
                      [](std::int32_t format) { return format != 0; }));
    FUZZ_CHECK(descriptors == usedSlots);

    const PortEdidConfig readBack = ReadBack(apply, port);
    const PortEdidConfig expected = Carried(record);
    if (!(readBack == expected)) {
        std::fprintf(stderr, "command \"%s\" reads back wrong:\n", apply.c_str());
        for (int index = 0; index < kEdidFieldCount; ++index) {
            if (EdidField(readBack, index) != EdidField(expected, index))
                std::fprintf(stderr, "  field %d: written %d, read %d, expected %d\n", index,
                             EdidField(record, index), EdidField(readBack, index),
                             EdidField(expected, index));
        }
    }
    FUZZ_CHECK(readBack == expected);
    if (!anyValue)
        FUZZ_CHECK(IsWellFormed(readBack));
    return 0;
}
