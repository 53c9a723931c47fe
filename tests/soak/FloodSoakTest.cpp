// Megabytes of line noise with valid route reports mixed in, while the operator presses route
// buttons and "Apply": the program keeps up, the reply timer still fires on time, memory stays
// flat, and at the end the labels show the routes the switch reported last.
#include <array>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include "SoakDialog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyTimeout = std::chrono::milliseconds(CKorvexDlg::kReplyTimeoutMs);
constexpr auto kTimeoutSlack = 100ms;
constexpr std::size_t kMegabyte = 1 << 20;
constexpr std::size_t kRssGrowthBound = 5 * kMegabyte;

// Paced, so that the flood lasts long enough for reply time-outs to fall inside it; even the
// short run carries seven times what the switch's own 115200 baud can.
struct FloodScale {
    std::size_t bytes;
    int paceBaud;

    // The least time the flood takes: a reader that keeps up sees it end then, a slower one
    // later.
    std::chrono::milliseconds Duration() const {
        return std::chrono::milliseconds(bytes * 10 * 1000 / static_cast<std::size_t>(paceBaud));
    }
};

// A round of presses takes up to two seconds (the last one waits for its moment). A command's
// write purges what the line holds, so no press may come near the end of the flood, where its
// closing report stands.
constexpr auto kPressingTime = 3s;

FloodScale Scale() {
    return LongSoak() ? FloodScale{10 * kMegabyte, 2'000'000} : FloodScale{kMegabyte, 800'000};
}

// The routes of the emulator's closing report, from its log, as the wire counts them (0..3).
std::optional<std::array<int, 4>> FinalRoutes(const std::string& log) {
    static const std::regex kDone(
        R"(flood done: \d+ bytes, \d+ route reports; .* -> "S040(\d)0(\d)0(\d)0(\d)L")");
    std::smatch match;
    if (!std::regex_search(log, match, kDone))
        return std::nullopt;
    return std::array<int, 4>{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]),
                              std::stoi(match[4])};
}

class FloodSoak : public SoakDialogTest {
protected:
    bool FloodDone() const { return sim->LogCount("flood done") > 0; }

    // Pumps the UI thread like PumpUntil and keeps the memory peak meanwhile.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return PumpUntil(
            [&] {
                m_peakRss = std::max(m_peakRss, ResidentBytes());
                return done();
            },
            timeout);
    }

    // Presses a few route buttons that are still enabled, then "Apply" on the "Advance" page
    // (whose selection queries the input's settings), spread over about a second.
    void PressButtons(std::mt19937& random) {
        std::uniform_int_distribution<int> button(idc::kRouteButtonFirst, idc::kRouteButtonLast);
        for (int press = 0; press < 6; ++press) {
            const int id = button(random);
            if (dlg->IsControlEnabled(id)) {
                Click(id);
                ++m_presses;
            }
            Pump([] { return false; }, 150ms);
        }
        SelectTab(1);
        if (dlg->IsControlEnabled(idc::kApply)) {
            Click(idc::kApply);
            ++m_presses;
        }
        SelectTab(0);
    }

    // The last press of a round restarts the reply timer 300 ms into a second of the monotonic
    // clock. A coarse Qt timer of 8000 ms may be moved by up to 400 ms to land on a whole
    // second, here 300 ms early; a timer that keeps its period is not moved.
    void PressAtAWholeSecondPlus300Ms() {
        const auto phase = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       Clock::now().time_since_epoch()) %
                   1000;
        };
        // A UI thread busy with the flood may miss the moment now and then; the press goes out
        // all the same.
        Pump([&] { return phase() >= 290ms && phase() < 330ms; }, 3s);
        for (int id = idc::kRouteButtonFirst; id <= idc::kRouteButtonLast; ++id) {
            if (dlg->IsControlEnabled(id)) {
                Click(id);
                ++m_presses;
                return;
            }
        }
        FAIL() << "every route button waits";
    }

    std::size_t m_peakRss = 0;
    int m_presses = 0;
};

TEST_F(FloodSoak, ProgramKeepsUpWithNoiseAndShowsTheLastReports) {
    const FloodScale scale = Scale();
    // Without acknowledgements every press ends in the reply time-out.
    ASSERT_NO_FATAL_FAILURE(StartSwitch({"--flood", std::to_string(scale.bytes), "--pace",
                                         std::to_string(scale.paceBaud), "--no-ack"}));
    const auto start = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Connect());

    std::mt19937 random(20240611);
    std::size_t baselineRss = 0;
    std::vector<std::chrono::milliseconds> delays;
    while (Clock::now() - start + kPressingTime < scale.Duration()) {
        ASSERT_NO_FATAL_FAILURE(PressButtons(random));
        ASSERT_NO_FATAL_FAILURE(PressAtAWholeSecondPlus300Ms());
        const auto lastPress = Clock::now();
        if (baselineRss == 0) {
            baselineRss = ResidentBytes();  // after a second of flood: buffers and caches are up
            m_peakRss = baselineRss;
        }
        ASSERT_TRUE(Pump([&] { return !dlg->IsTimerActive(CKorvexDlg::kReplyTimerId); },
                         kReplyTimeout + 30s))
            << "the reply timer never fired";
        const auto delay =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastPress);
        // Only a time-out that fell inside the flood tells whether the flood held it up.
        if (!FloodDone())
            delays.push_back(delay);
        EXPECT_EQ(Status(), "Set Fail! Waiting time out!");
        for (int id = idc::kRouteButtonFirst; id <= idc::kRouteButtonLast; ++id)
            EXPECT_TRUE(dlg->IsControlEnabled(id)) << id;
    }

    // The closing report of all four routes is the last thing on the line.
    std::optional<std::array<int, 4>> routes;
    const bool shown = Pump(
        [&] {
            routes = FinalRoutes(sim->Log());
            if (!routes)
                return false;
            for (int output = 0; output < 4; ++output) {
                if (g_nRoute[output] != (*routes)[output] ||
                    Text(idc::kRouteLabelFirst + output) != std::to_string((*routes)[output] + 1))
                    return false;
            }
            return true;
        },
        60s);
    ASSERT_TRUE(routes) << sim->Log();
    EXPECT_TRUE(shown) << "labels " << Text(1189) << Text(1190) << Text(1191) << Text(1192)
                       << " after the report of routes " << (*routes)[0] << (*routes)[1]
                       << (*routes)[2] << (*routes)[3];
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    // And the line still carries commands and replies.
    Click(idc::kGetAllRoutes);
    EXPECT_TRUE(StatusBecomes("Load all ports success!"));
    EXPECT_EQ(BoxCount(), 0u) << LastBoxText();

    ASSERT_FALSE(delays.empty()) << "no time-out fell inside the flood";
    std::ostringstream figures;
    figures << scale.bytes << " bytes at " << scale.paceBaud << " baud in " << elapsed.count()
            << " ms, " << m_presses << " presses; time-outs after";
    for (const auto delay : delays) {
        figures << " " << delay.count();
        if (!kSanitized) {
            EXPECT_LE(std::chrono::abs(delay - kReplyTimeout), kTimeoutSlack)
                << "a reply time-out fired after " << delay.count() << " ms";
        }
    }
    const std::size_t growth = m_peakRss > baselineRss ? m_peakRss - baselineRss : 0;
    figures << " ms; RSS " << baselineRss / 1024 << " KiB after warm-up, peak +" << growth / 1024
            << " KiB";
    if (!kSanitized) {
        EXPECT_LT(growth, kRssGrowthBound);
    }
    ReportFigures("flood", figures.str());
}

}  // namespace
