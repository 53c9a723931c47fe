/*
 * Builds a route report digit by digit: output 1 with input 2 gives "S0102L".
 */
#include "protocol/SwitchReplies.h"

#include "protocol/CommandFrame.h"

std::string RouteReport(std::int32_t output, std::int32_t input) {
    return std::string("S0") + NibbleToHex(output) + NibbleToHex(input >> 4) + NibbleToHex(input) +
           "L";
}
