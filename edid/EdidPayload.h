// The EDID settings payload: settings bytes 1..7, then two bytes per audio descriptor (CEA-861
// short audio descriptor bytes 1 and 2). Read from replies of types 5..8, written by the apply
// command.
#pragma once

#include <cstdint>

#include "edid/PortEdidConfig.h"
#include "protocol/CommandFrame.h"

// The hex digit of four flags, f8 the highest bit; each flag is on when not 0.
char FlagsToHex(std::int32_t f8, std::int32_t f4, std::int32_t f2, std::int32_t f1);

// 2 x the number of slots whose format code is not 0 (settings byte 7).
std::int32_t AudioDataLength(const PortEdidConfig& config);

// The query of input `port`'s settings: "SR 05 L".."SR 08 L".
CommandFrame<10> QueryEdidCommand(std::int32_t port);
// The apply command of `config` for input `port` (27 to 67 characters).
CommandFrame<68> ApplyEdidCommand(const PortEdidConfig& config, std::int32_t port);

// Decodes a reply of type 5..8 (reply bytes, entry 0 = type) into `config`. Reads at most
// entries 0..23.
void DecodeEdidReply(const std::int32_t* reply, PortEdidConfig& config);
// Decodes the reply in g_RxBuf into the record of the input it names (type - 5).
void DecodePortEdid();
