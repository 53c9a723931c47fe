/*
 * Turns the argument list into an Options value, a request for help or a one-line error.
 * ParseOptions walks the arguments once from left to right, filling a default Options as it goes,
 * and returns at the first problem or at --help. Numbers go through ParseNumber, which checks
 * their form, and each option then checks its own range. Nothing is printed here: the caller acts
 * on whichever alternative it gets.
 */
#include "tools/switch_sim/Options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace switch_sim {
namespace {

// The error messages below spell these limits out by hand, so a change here needs the same change
// there.
constexpr long long kMaxDelayMs = 60'000;
constexpr int kMinBaud = 50;
constexpr int kMaxBaud = 4'000'000;
constexpr double kMaxFrontPanelSeconds = 86'400;
constexpr unsigned long long kMaxFloodBytes = 1ULL << 40;

// Accepts text only if the whole of it is one number that fits T. from_chars stops at the first
// character it can't use, so comparing ptr with end rejects "10ms"; a leading blank or plus sign
// fails as well, and so does a minus sign for an unsigned T.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// When an option is repeated, the later value replaces the earlier one, except that the two
// acknowledgement flags may not be mixed. An error before --help wins over it, while arguments
// after --help are not looked at.
std::variant<Options, HelpRequested, OptionError> ParseOptions(
    const std::vector<std::string>& arguments) {
    Options options;
    bool ackChosen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Splits at the first "=" only, so "--link=a=b" gives the name "--link" and the value
        // "a=b".
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // Gives the inline value or else takes the next argument, whatever it looks like. Taking
        // it advances the loop index, so a branch must call this just once and keep the result.
        const auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        // With a value attached, as in "--noise=1", a flag matches no branch and ends as an
        // unknown option.
        const bool bare = !inlineValue;  // flags take no "=value"

        if (name == "--help" && bare) {
            return HelpRequested{};
        }
        if ((name == "--no-ack" || name == "--nack") && bare) {
            const AckMode mode = name == "--nack" ? AckMode::kNack : AckMode::kNone;
            // Repeating the same flag is harmless; only a different mode chosen earlier is a
            // conflict.
            if (ackChosen && options.ack != mode) {
                return OptionError{"--no-ack and --nack exclude each other"};
            }
            ackChosen = true;
            options.ack = mode;
        } else if (name == "--noise" && bare) {
            options.noise = true;
        } else if (name == "--link" || name == "--log") {
            const std::optional<std::string> path = value();
            if (!path || path->empty()) {
                return OptionError{name + " needs a file path"};
            }
            (name == "--link" ? options.linkPath : options.logPath) = *path;
        } else if (name == "--delay") {
            const std::optional<std::string> text = value();
            const auto ms = text ? ParseNumber<long long>(*text) : std::nullopt;
            // A missing value and a malformed one both arrive here as nullopt and share the
            // message.
            if (!ms || *ms < 0 || *ms > kMaxDelayMs) {
                return OptionError{"--delay needs milliseconds from 0 to 60000"};
            }
            options.delay = std::chrono::milliseconds(*ms);
        } else if (name == "--pace") {
            const std::optional<std::string> text = value();
            const auto baud = text ? ParseNumber<int>(*text) : std::nullopt;
            if (!baud || *baud < kMinBaud || *baud > kMaxBaud) {
                return OptionError{"--pace needs a baud rate from 50 to 4000000"};
            }
            options.paceBaud = *baud;
        } else if (name == "--front-panel") {
            const std::optional<std::string> text = value();
            // from_chars also reads "inf" and "nan" as doubles. A NaN makes both range comparisons
            // false, so only the isfinite test stops it.
            const auto seconds = text ? ParseNumber<double>(*text) : std::nullopt;
            // Below a millisecond the period would round to nothing.
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0.001 ||
                *seconds > kMaxFrontPanelSeconds) {
                return OptionError{"--front-panel needs seconds from 0.001 to 86400"};
            }
            // Rounded to whole milliseconds: 0.25 seconds becomes 250.
            options.frontPanelPeriod = std::chrono::milliseconds(std::llround(*seconds * 1000));
        } else if (name == "--flood") {
            const std::optional<std::string> text = value();
            const auto bytes = text ? ParseNumber<unsigned long long>(*text) : std::nullopt;
            if (!bytes || *bytes == 0 || *bytes > kMaxFloodBytes) {
                return OptionError{"--flood needs a number of bytes from 1 to 2^40"};
            }
            options.floodBytes = static_cast<std::size_t>(*bytes);
        } else {
            // No value has been taken on this path, so the index still points at the option,
            // quoted in full with any "=value".
            return OptionError{"unknown option '" + arguments[i] + "'"};
        }
    }
    return options;
}

// Nothing ties this text to ParseOptions, so an option added or changed there must be edited here
// by hand.
std::string Usage() {
    return "Usage: korvex-switch-sim [options]\n"
           "Plays the 4x4 HDMI matrix switch on a pseudo-terminal and prints its path.\n"
           "\n"
           "  --link PATH          create the symlink PATH to the pseudo-terminal instead of\n"
           "                       printing its path; removed on exit\n"
           "  --no-ack             store writes but never acknowledge them\n"
           "  --nack               refuse writes with \"S0900L\"\n"
           "  --delay MS           wait MS milliseconds before each reply\n"
           "  --pace BAUD          send at the speed of a serial line at BAUD (10 bits a byte)\n"
           "  --front-panel SECS   every SECS seconds change a route at random and report it\n"
           "  --noise              add blanks, line ends and junk around replies\n"
           "  --flood BYTES        when a client opens the line, send BYTES of noise with route\n"
           "                       changes reported in between, then a report of all routes\n"

           "  --log FILE           log every command received (default: standard error)\n"
           "  --help               show this help\n"
           "\n"
           "SIGUSR1 unplugs the switch: its pseudo-terminal closes, and a new one is served under\n"
           "the same --link (or its path is printed again). SIGINT or SIGTERM stops it.\n";
}

}  // namespace switch_sim
