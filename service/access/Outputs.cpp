/*
 * Turns a list of outputs into a bit mask and back. Reading takes the text item by item, a single
 * output being a range whose ends are the same, and reports the first bad item as a text instead
 * of throwing. Showing writes every output singly, so "1-3" comes back as "1,2,3".
 */
#include "service/access/Outputs.h"

#include <bit>
#include <charconv>
#include <optional>

namespace service::access {
namespace {

std::optional<int> Number(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The number must fill the whole text: "3x" stops at the x, and one too large for an int is an
    // error. The test for empty text comes before front(), which needs a character.
    if (text.empty() || error != std::errc() || stop != end || text.front() == '+')
        return std::nullopt;
    return value;
}

}  // namespace

std::string ReadOutputs(std::string_view text, int count, OutputBits& bits) {
    if (text.empty())
        return "no outputs are given";
    const std::string range = "1 to " + std::to_string(count);
    // Collected apart from `bits`, which keeps its value when a later item is bad.
    OutputBits read = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma, substr takes all the rest. "1,3-4" gives bit 0, then bits 2 and 3: the
        // mask 13. A trailing comma leaves an empty item, which is refused.
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const std::optional<int> first = Number(item.substr(0, dash));
        const std::optional<int> last =
            dash == std::string_view::npos ? first : Number(item.substr(dash + 1));
        if (!first || !last)
            return "\"" + std::string(item) + "\" is not an output or a range of outputs (" +
                   range + ")";
        // With `count` at most 32, these bounds keep the shift below within 0 to 31. Outputs named
        // twice merge in the mask.
        if (*first < 1 || *last > count || *first > *last)
            return "\"" + std::string(item) + "\" is not within outputs " + range;
        for (int output = *first; output <= *last; ++output)
            read |= OutputBits{1} << (output - 1);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    bits = read;
    return {};
}

std::string OutputList(OutputBits bits) {
    std::string list;
    // The shift drops the bits already seen, so the loop ends after the highest one set: 13 gives
    // "1,3,4".
    for (int output = 1; bits != 0; ++output, bits >>= 1) {
        if ((bits & 1) == 0)
            continue;
        if (!list.empty())
            list += ',';
        list += std::to_string(output);
    }
    return list;
}

std::string NamedOutputs(OutputBits bits) {
    if (bits == 0)
        return {};
    return (std::popcount(bits) == 1 ? "output " : "outputs ") + OutputList(bits);
}

}  // namespace service::access
