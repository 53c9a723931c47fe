#include "cli/SettingsInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/Failure.h"
#include "edidjson/SettingsJson.h"

namespace cli {

PortEdidConfig ReadSettingsFile(const std::string& file) {
    std::stringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Failure(kExitUsage, "cannot read " + file + ": " + std::strerror(errno));
        text << in.rdbuf();
    }
    try {
        return edidjson::ParseSettings(text.str());
    } catch (const edidjson::SettingsError& error) {
        throw Failure(kExitUsage, (file == "-" ? "standard input" : file) + ":" + error.what());
    }
}

}  // namespace cli
