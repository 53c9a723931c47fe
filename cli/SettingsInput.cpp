/*
 * Turns a settings file or standard input into a PortEdidConfig in two steps, reading the text and
 * then parsing it, which callers can also take separately. Both steps report trouble as a usage
 * Failure.
 */
#include "cli/SettingsInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/Failure.h"
#include "edidjson/SettingsJson.h"

namespace cli {

std::string ReadInputText(const std::string& file) {
    std::stringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        // Binary mode hands the bytes to the parser without line end conversion.
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Failure(kExitUsage, "cannot read " + file + ": " + std::strerror(errno));
        text << in.rdbuf();
    }
    return text.str();
}

std::string InputName(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

PortEdidConfig ParseSettingsText(const std::string& file, const std::string& text) {
    try {
        return edidjson::ParseSettings(text);
    } catch (const edidjson::SettingsError& error) {
        // The parser does not know where its text came from, so the source's name is put in front
        // of its message here.
        throw Failure(kExitUsage, InputName(file) + ":" + error.what());
    }
}

PortEdidConfig ReadSettingsFile(const std::string& file) {
    return ParseSettingsText(file, ReadInputText(file));
}

}  // namespace cli
