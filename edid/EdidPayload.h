// The EDID settings payload: settings bytes 1..7, then two bytes per audio descriptor (CEA-861
// short audio descriptor bytes 1 and 2). One bit table serves both directions: the reader below
// and the writer of the apply command (protocol/EdidCommands.h).
#pragma once

#include <array>
#include <cstdint>

#include "edid/PortEdidConfig.h"

// Settings byte 1 carries the copy source (high nibble) and the mode (low nibble); bytes 2..6
// are flags; byte 7 is the audio data length.
inline constexpr int kModeByte = 1;
inline constexpr int kFirstFlagsByte = 2;
inline constexpr int kLastFlagsByte = 6;
inline constexpr int kLengthByte = 7;

// The flags that make up one payload byte, indexed by bit; unused bits stay 0.
using ByteFlags = std::array<std::int32_t, 8>;

// The flags of settings byte kFirstFlagsByte..kLastFlagsByte.
ByteFlags SettingsByteFlags(const PortEdidConfig& config, int byte);
// The sample-rate flags of audio slot 1..8: the second byte of its short audio descriptor.
ByteFlags RateByteFlags(const PortEdidConfig& config, int slot);

// 2 x the number of slots whose format code is not 0 (settings byte 7).
std::int32_t AudioDataLength(const PortEdidConfig& config);

// Decodes a reply of type 5..8 (reply bytes, entry 0 = type) into `config`. Reads at most
// entries 0..23.
void DecodeEdidReply(const std::int32_t* reply, PortEdidConfig& config);
