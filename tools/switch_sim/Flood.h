// The --flood stream: megabytes of line noise with valid route reports mixed in, to soak the
// program's reply decoder. Made piece by piece, so that it never sits in memory whole.
//
// The noise holds every byte value but "L": whatever frame it opens (some run past the
// program's reply buffer) is never completed, and the "S" of the next report abandons it. Each
// report changes a route of the model, as the front panel does, and the last piece reports all
// four routes: a program that keeps up ends up showing exactly the routes the model holds.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "tools/switch_sim/SwitchModel.h"

namespace switch_sim {

class Flood {
public:
    explicit Flood(std::size_t bytes) : m_total(bytes) {}

    // Noise and one route report, or, once `bytes` have been made, the report of all routes;
    // empty after that.
    std::string Next(SwitchModel& model, std::mt19937& random);

    bool Done() const { return m_done; }
    std::size_t BytesMade() const { return m_made; }
    int Reports() const { return m_reports; }

private:
    std::size_t m_total;
    std::size_t m_made = 0;
    int m_reports = 0;
    bool m_done = false;
};

}  // namespace switch_sim
