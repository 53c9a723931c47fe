// The Telnet stream under RFC 2217: data un-doubled, commands kept apart, split anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/Telnet.h"

namespace {

namespace tn = serial::telnet;
using Commands = std::vector<tn::Command>;

// Built as a std::string from a count and a character, so `"A" + kIac` concatenates and no letter
// after it can be read as part of the hex escape.
const std::string kIac(1, '\xFF');

struct Decoded {
    std::string data;
    Commands commands;
};

// Feeds the stream in pieces of `piece` bytes, so that every split point is crossed.
Decoded Decode(const std::string& stream, std::size_t piece) {
    // One decoder serves the whole stream, because a later Feed() must finish what a piece
    // boundary cut. With "A", IAC, IAC, "B" in pieces of 2, the first call ends on a lone IAC, and
    // only the second can tell that it stands for a data byte.
    tn::Decoder decoder;
    Decoded out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        std::string chunk = stream.substr(at, piece);
        auto* bytes = reinterpret_cast<std::uint8_t*>(chunk.data());
        // Input and output are the same buffer: the data moves to the front of the chunk, and only
        // the first `count` bytes are valid afterwards.
        const std::size_t count = decoder.Feed(bytes, chunk.size(), bytes, out.commands);
        out.data.append(chunk.data(), count);
    }
    return out;
}

TEST(Telnet, DataAndCommandsAreSeparatedWhereverTheStreamIsSplit) {
    // The literal "A\xFF" "B" is split because B is a hex digit and would otherwise extend the
    // escape. In the broken subnegotiation, 0xF1 follows IAC where only IAC or SE (0xF0) fits, so
    // the frame yields no command and "c" is data again.
    const struct {
        const char* name;
        std::string stream;
        std::string data;
        Commands commands;
    } cases[] = {
        {"plain data", "S0901L", "S0901L", {}},
        {"a doubled IAC is one data byte",
         "A" + kIac + kIac + "B",
         "A\xFF"
         "B",
         {}},
        {"two data 0xFF in a row", kIac + kIac + kIac + kIac, "\xFF\xFF", {}},
        {"negotiations",
         "x" + tn::Negotiation(tn::kDo, tn::kComPort) + "y" +
             tn::Negotiation(tn::kWill, tn::kBinary),
         "xy",
         {{tn::kDo, tn::kComPort, {}}, {tn::kWill, tn::kBinary, {}}}},
        {"a subnegotiation with a doubled IAC in its value",
         "a" + tn::Subnegotiation(tn::kComPort, {101, 0x00, 0xFF, 0x01, 0xFF}) + "b",
         "ab",
         {{tn::kSb, tn::kComPort, {101, 0x00, 0xFF, 0x01, 0xFF}}}},
        {"other commands carry nothing", "a" + kIac + "\xF1" + kIac + "\xF9" + "b", "ab", {}},
        {"a broken subnegotiation is dropped",
         kIac + "\xFA" + "\x2C" + "\x65" + kIac + "\xF1" + "c",
         "c",
         {}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Decoded decoded = Decode(c.stream, piece);
            EXPECT_EQ(decoded.data, c.data);
            EXPECT_EQ(decoded.commands, c.commands);
        }
    }
}

// The last expected string needs its explicit length of 11, since its zero bytes would end a plain
// literal early.
TEST(Telnet, EncodersDoubleEveryIac) {
    EXPECT_EQ(tn::EscapeData("S\xFF\xFFL"), "S\xFF\xFF\xFF\xFFL");
    EXPECT_EQ(tn::EscapeData("SR 04 L"), "SR 04 L");
    EXPECT_EQ(tn::Negotiation(tn::kWill, tn::kComPort), "\xFF\xFB\x2C");
    // RFC 2217 SET-BAUDRATE 255: the value's 0xFF doubled, the frame's IAC SE not.
    EXPECT_EQ(tn::Subnegotiation(tn::kComPort, {1, 0, 0, 0, 0xFF}),
              std::string("\xFF\xFA\x2C\x01\x00\x00\x00\xFF\xFF\xFF\xF0", 11));
}

}  // namespace
