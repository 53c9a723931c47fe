// ports, routes and route.
#include <utility>

#include "cli/Failure.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "cli/PortName.h"
#include "cli/SwitchSession.h"
#include "protocol/Digits.h"
#include "serial/PortNames.h"

namespace cli {

// PortNumberOf answers 0 for text it does not accept, so 0 can never be a valid result here.
// `what` is the operand's name in the message, such as OUT or IN.
int ParseNumber(const std::string& text, const char* what) {
    const int number = PortNumberOf(text);
    if (number == 0)
        throw Failure(kExitUsage, std::string(what) + " must be 1 to 4, not '" + text + "'",
                      UsageHint::kCommand);
    return number;
}

void RunPorts(const Invocation& invocation, const Operands& /*operands*/) {
    std::vector<std::string> devices = serial::DescribePorts(serial::kComPortCount);
    // The "no device" text is turned into an empty string because PortsResult tests for empty to
    // print null in JSON.
    for (std::string& device : devices) {
        if (device == "no device")
            device.clear();
    }
    Print(PortsResult(devices), invocation.json);
}

void RunRoutes(const Invocation& invocation, const Operands& /*operands*/) {
    SwitchSession link(PortName(invocation), invocation.timeoutMs, invocation.verbose);
    // Exchange throws unless the answer arrives, so the state printed next has been through a
    // completed read.
    link.Exchange("routes", session::Request::ReadRoutes());
    Print(RoutesResult(link.State().routes), invocation.json);
}

void RunRoute(const Invocation& invocation, const Operands& operands) {
    if (operands.size() % 2 != 0)
        throw Failure(kExitUsage, "OUT and IN come in pairs", UsageHint::kCommand);
    std::vector<std::pair<int, int>> routes;
    // All pairs are checked before the port is opened, so a bad number in the last pair stops the
    // command before any route is sent.
    for (std::size_t i = 0; i < operands.size(); i += 2)
        routes.emplace_back(ParseNumber(operands[i], "OUT"), ParseNumber(operands[i + 1], "IN"));
    SwitchSession link(PortName(invocation), invocation.timeoutMs, invocation.verbose);
    // Routes go out one at a time in the order given, each waiting for its acknowledgement. If one
    // fails, the exception ends the loop: earlier routes have already been sent and acknowledged,
    // and no result is printed. "route 1 3" is requested as output 0, input 2.
    for (const auto& [output, input] : routes) {
        const std::string what = "route " + std::to_string(output) + " " + std::to_string(input);
        link.Exchange(what, session::Request::Route(output - 1, input - 1));
    }
    Print(RoutesSetResult(routes), invocation.json);
}

}  // namespace cli
