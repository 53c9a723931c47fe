// Where korvexd listens, as the status line it logs when it is ready says it: read here only,
// for the tests and the benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the status line says: "NAME: the switch on PORT; API on ADDR:PORT, line share on
// ADDR:PORT, videohub on ADDR:PORT; state in DIR", either face perhaps "off".
struct KorvexdStatus {
    std::string apiAddress;
    std::uint16_t apiPort = 0;
    std::string lineShareAddress;     // empty with the line share off
    std::uint16_t lineSharePort = 0;  // 0 with the line share off
    std::string videohubAddress;      // empty with the router protocol off
    std::uint16_t videohubPort = 0;   // 0 with the router protocol off
    std::string stateDir;
};
// The first status line in `log`, or nullopt before korvexd wrote one.
std::optional<KorvexdStatus> ReadKorvexdStatus(const std::string& log);
