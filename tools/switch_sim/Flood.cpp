/*
 * Builds the test stream one piece per call to Next: random noise, sometimes an overlong frame,
 * then a report of a random route change. Once the byte total is reached, one last piece reports
 * all routes and later calls return nothing. The caller's generator drives the noise, the lengths
 * and the choice of ports.
 */
#include "tools/switch_sim/Flood.h"

namespace switch_sim {
namespace {

constexpr int kMaxNoiseRun = 1024;
// Hex digits enough to overrun the program's 250-byte reply buffer.
constexpr int kMinOverlongDigits = 2 * 250 + 2;
constexpr int kMaxOverlongDigits = 2 * 300;

void AppendNoise(std::string& out, std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, kMaxNoiseRun);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = length(random); n > 0; --n) {
        const int value = byte(random);
        out.push_back(static_cast<char>(value == 'L' ? 'l' : value));
    }
}

void AppendOverlongFrame(std::string& out, std::mt19937& random) {
    static constexpr char kDigits[] = "0123456789ABCDEFabcdef";
    std::uniform_int_distribution<int> length(kMinOverlongDigits, kMaxOverlongDigits);
    // The array holds 22 digits and a closing NUL, so sizeof is 23 and the last index to pick is
    // 21.
    std::uniform_int_distribution<int> digit(0, sizeof kDigits - 2);
    out.push_back('S');
    for (int n = length(random); n > 0; --n) {
        out.push_back(kDigits[digit(random)]);
    }
}

}  // namespace

std::string Flood::Next(SwitchModel& model, std::mt19937& random) {
    if (m_done) {
        return {};
    }
    std::string piece;
    if (m_made >= m_total) {
        piece = model.AllRoutesReport();
        m_done = true;
    } else {
        AppendNoise(piece, random);
        if (std::bernoulli_distribution(0.125)(random)) {
            AppendOverlongFrame(piece, random);
            AppendNoise(piece, random);
        }
        std::uniform_int_distribution<int> port(0, SwitchModel::kPorts - 1);
        const int output = port(random);
        piece += model.FrontPanelChange(output, port(random));
    }
    ++m_reports;
    // Counted after the piece is made, so the stream runs past the total by part of a piece and
    // the final report.
    m_made += piece.size();
    return piece;
}

}  // namespace switch_sim
