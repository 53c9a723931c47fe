/*
 * Puts a separate random run of zero to three junk characters before and after a message, so a
 * message can also come back unchanged.
 */
#include "tools/switch_sim/Noise.h"

namespace switch_sim {
namespace {

// A character added here must stay outside the set that the decoder reads as part of a frame.
constexpr std::string_view kNoise = " \r\n\t GHJKMNPQRTUVWXYZghjkmnpqrtuvwxyz!#*+-./:;<=>?@_~";
constexpr int kMaxRun = 3;

void AppendRun(std::string& out, std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, kMaxRun);
    std::uniform_int_distribution<std::size_t> pick(0, kNoise.size() - 1);
    for (int n = length(random); n > 0; --n) {
        out.push_back(kNoise[pick(random)]);
    }
}

}  // namespace

std::string AddNoise(std::string_view message, std::mt19937& random) {
    std::string out;
    AppendRun(out, random);
    out.append(message);
    AppendRun(out, random);
    return out;
}

}  // namespace switch_sim
