// korvexd's metrics as a monitor takes them: promtool finds nothing wrong in the text, and a real
// Prometheus (Debian's) scrapes a korvexd with its token, answers a query, and fires the alert of
// the README's rules when the switch is taken away.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/Ser2net.h"
#include "support/TempFolder.h"
#include "tests/service/ServiceFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kScrapeToken[] = "scrape-Qx2mPz8vNw-r4T";

std::string QueryEscaped(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.')
            encoded += static_cast<char>(c);
        else
            encoded += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return encoded;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Prometheus on a free port of 127.0.0.1 with a configuration of the test's, its data and log in
// a folder of its own; ended with SIGTERM when the test is done.
class Prometheus {
public:
    Prometheus(const fs::path& folder, const std::string& config) : m_folder(folder) {
        const fs::path file = folder / "prometheus.yml";
        std::ofstream(file) << config;
        m_port = FreeLoopbackPort();
        const std::vector<std::string> args{
            PROMETHEUS,
            "--config.file=" + file.string(),
            "--storage.tsdb.path=" + (folder / "data").string(),
            "--web.listen-address=127.0.0.1:" + std::to_string(m_port),
        };
        m_child.Start(args, (folder / "prometheus.log").string());
    }
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    bool Started() const { return m_child.Pid() > 0 && m_port != 0; }
    // The samples of an instant query, as its HTTP API gives them.
    Json::Value Query(const std::string& query) const {
        return Http(m_port, "GET", "/api/v1/query?query=" + QueryEscaped(query))
            .Json()["data"]["result"];
    }
    // The value of the query's one sample, or "" when it has not exactly one.
    std::string Value(const std::string& query) const {
        const Json::Value result = Query(query);
        return result.size() == 1 ? result[0]["value"][1].asString() : std::string();
    }
    std::string Log() const { return FileText(m_folder / "prometheus.log"); }

private:
    fs::path m_folder;
    std::uint16_t m_port = 0;
    ChildProgram m_child;
};

class PrometheusTest : public ServiceTest {
protected:
    void SetUp() override {
        token = kScrapeToken;
        const fs::path tokenFile = folder / "token";
        std::ofstream(tokenFile) << kScrapeToken << "\n";
        Start({}, {"--token-file", tokenFile.string()});
    }
    TempFolder temp{"korvex-prometheus"};
    const fs::path folder = temp.Path();
};

TEST_F(PrometheusTest, PromtoolFindsNothingWrongInTheTextOrInTheRules) {
    const HttpReply metrics = Api("GET", "/metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const ChildRun check =
        RunChild({PROMTOOL, "check", "metrics"}, EnvironmentWithoutDisplay(), metrics.body);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << metrics.body;
    EXPECT_EQ(check.out + check.err, "") << metrics.body;
    const ChildRun rules =
        RunChild({PROMTOOL, "check", "rules", KORVEX_ALERT_RULES}, EnvironmentWithoutDisplay());
    EXPECT_EQ(rules.exitCode, 0) << rules.out << rules.err;
}

TEST_F(PrometheusTest, ScrapesWithTheTokenAndAlertsWhenTheSwitchIsTakenAway) {
    // The README's rules, told to fire at once; scraped and evaluated every 100 ms, so that the
    // test waits little on their periods.
    const std::string rules =
        std::regex_replace(FileText(KORVEX_ALERT_RULES), std::regex(R"(for: \w+)"), "for: 0s");
    std::ofstream(folder / "rules.yml") << rules;
    std::ofstream(folder / "scrape-token") << kScrapeToken;
    Prometheus prometheus(folder,
                          "global:\n"
                          "  scrape_interval: 100ms\n"
                          "  evaluation_interval: 100ms\n"
                          "rule_files: ['" +
                              (folder / "rules.yml").string() +
                              "']\n"
                              "scrape_configs:\n"
                              "  - job_name: korvex\n"
                              "    authorization:\n"
                              "      credentials_file: " +
                              (folder / "scrape-token").string() +
                              "\n"
                              "    static_configs:\n"
                              "      - targets: ['127.0.0.1:" +
                              std::to_string(service->ApiPort()) + "']\n");
    ASSERT_TRUE(prometheus.Started());
    EXPECT_TRUE(Eventually([&] { return prometheus.Value("korvex_switch_up") == "1"; }, 60s))
        << prometheus.Log();
    EXPECT_EQ(prometheus.Value(R"(korvex_route_input{output="1"})"), "1");

    sim.reset();
    EXPECT_TRUE(Eventually([&] { return prometheus.Value("korvex_switch_up") == "0"; }, 30s))
        << prometheus.Log();
    EXPECT_TRUE(Eventually(
        [&] {
            return prometheus.Query(R"(ALERTS{alertname="KorvexSwitchDown",alertstate="firing"})")
                       .size() == 1;
        },
        30s))
        << prometheus.Log();
    // No route is claimed while the switch is away.
    EXPECT_EQ(prometheus.Query("korvex_route_input").size(), 0U);
}

}  // namespace
