// The EDID commands: the query of an input's settings, the apply command that writes them, and
// the decoding of a settings reply into the record of the input it names.
#pragma once

#include <cstdint>

#include "edid/PortEdidConfig.h"
#include "protocol/CommandFrame.h"

// The hex digit of four flags, f8 the highest bit; each flag is on when not 0.
char FlagsToHex(std::int32_t f8, std::int32_t f4, std::int32_t f2, std::int32_t f1);

// The query of input `port`'s settings: "SR 05 L".."SR 08 L".
CommandFrame<10> QueryEdidCommand(std::int32_t port);
// The apply command of `config` for input `port` (27 to 67 characters).
CommandFrame<68> ApplyEdidCommand(const PortEdidConfig& config, std::int32_t port);

// Decodes the reply in g_RxBuf into the record of the input it names (type - 5).
void DecodePortEdid();
