// korvex-bench: measures the program's figures against baselines taken in the same run and
// prints one table. Each figure that needs a process of its own runs in a child: this program
// started again with --child NAME.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/Figures.h"

namespace {

using bench::Sizes;
using Results = std::map<std::string, double>;

// The row labels of figure 2 spell this speed out as text, so a change here has to be made there
// as well.
constexpr int kPaceBaud = 115200;
// A character on the line: start bit, eight data bits, stop bit.
constexpr double kBitsPerChar = 10;
constexpr int kCommandChars = 9;  // "SW 0o 0iL"
constexpr int kAckChars = 6;      // "S0901L"
// Twenty minutes, 1,200,000 ms, for a whole child with all its runs. Larger sizes on the command
// line have to fit into it too.
constexpr int kChildTimeoutMs = 20 * 60 * 1000;
// The upper bound that --figures accepts. The default set in Options, the map in main and the
// usage text carry the same range and have to grow with it.
constexpr int kLastFigure = 19;

// What the command line chose. The driver and its children parse into the same type: a child has
// `child` set, and `pace` matters to the round-trip child alone, where 0 means unpaced.
struct Options {
    Sizes sizes;
    std::set<int> figures{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    bool smoke = false;
    std::string child;
    int pace = 0;
};

// --child and --pace are accepted but not listed, because the driver passes them to itself. The
// defaults quoted here are plain text, separate from the values that Sizes starts with.
const char* const kUsage =
    "Usage: korvex-bench [options]\n"
    "Measures KORVEX against baselines from the same run and prints one table.\n"
    "\n"
    "  --smoke               tiny sizes, to check that every figure still runs; no\n"
    "                        verdicts (size options given with it still apply)\n"
    "  --figures LIST        only these figures, e.g. 1,3 (default: 1 to 19)\n"
    "  --flood-bytes N       bytes per receive flood (default 500000)\n"
    "  --flood-runs N        floods per receiver (default 5)\n"
    "  --presses N           route presses per round-trip run (default 1000)\n"
    "  --startup-runs N      launches of each start-up and command-line program (default 11)\n"
    "  --idle-seconds S      length of each idle window (default 10)\n"
    "  --refreshes N         rounds per page refresh figure (default 1000)\n"
    "  --subscribers N       idle events clients of the service (default 1000)\n"
    "  --load-seconds S      length of each wrk run against the service (default 5)\n"
    "  --switches N          emulators, each with its korvexd, on one broker (default 200)\n"
    "  --changes N           route changes to every events subscriber (default 10000)\n"
    "  --help                show this help\n";

// Reads the command line in two passes, the first for --smoke alone. A bad argument prints its
// reason and gives nullopt, which main turns into exit status 2; --help leaves the process from
// here with status 0.
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    // Sizes given beside --smoke override its own, wherever they stand.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            options.smoke = true;
            // Replaces the whole Sizes at once, which would wipe out sizes already read; that is
            // why it has a pass of its own. Designated initialisers must stand in the order in
            // which Sizes declares its members.
            options.sizes = Sizes{.floodBytes = 5'000,
                                  .floodRuns = 1,
                                  .presses = 20,
                                  .startupRuns = 2,
                                  .idleSeconds = 1,
                                  .refreshes = 10,
                                  .subscribers = 20,
                                  .loadSeconds = 1,
                                  .switches = 5,
                                  .changes = 200};
        }
    }
    // The second pass reads names and values in pairs. When an option is given twice, the later
    // value replaces the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (name == "--smoke")
            continue;
        // Past this point each option needs a value, so a last argument without one ends here
        // whether its name is known or not. The message therefore names both cases.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "korvex-bench: unknown option or missing value: %s\n%s",
                         name.c_str(), kUsage);
            return std::nullopt;
        }
        // Steps onto the value; the loop's own increment then moves to the next name.
        const std::string value = argv[++i];
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // The whole text must be one positive number: "10s" stops at the s and is refused, as are
        // "0" and "-3". The ceiling of 1e9 keeps the casts to int below in range, since an int
        // here reaches 2,147,483,647.
        const bool numeric = end != value.c_str() && *end == '\0' && number > 0 && number <= 1e9 &&
                             std::isfinite(number);
        // For options that count things: "1e3" passes as 1000, while "2.5" does not. A refused
        // value makes its branch false, so the chain runs on to the final else and is reported
        // there.
        const auto whole = [&] { return numeric && number == std::floor(number); };
        Sizes& sizes = options.sizes;
        if (name == "--child") {
            // The name is not checked here; RunChild refuses one it does not know.
            options.child = value;
        } else if (name == "--pace" && whole()) {
            options.pace = static_cast<int>(number);
        } else if (name == "--flood-bytes" && whole()) {
            sizes.floodBytes = static_cast<std::size_t>(number);
        } else if (name == "--flood-runs" && whole()) {
            sizes.floodRuns = static_cast<int>(number);
        } else if (name == "--presses" && whole()) {
            sizes.presses = static_cast<int>(number);
        } else if (name == "--startup-runs" && whole()) {
            sizes.startupRuns = static_cast<int>(number);
        } else if (name == "--idle-seconds" && numeric) {
            sizes.idleSeconds = number;
        } else if (name == "--refreshes" && whole()) {
            sizes.refreshes = static_cast<int>(number);
        } else if (name == "--subscribers" && whole()) {
            sizes.subscribers = static_cast<int>(number);
        } else if (name == "--load-seconds" && numeric) {
            sizes.loadSeconds = number;
        } else if (name == "--switches" && whole()) {
            sizes.switches = static_cast<int>(number);
        } else if (name == "--changes" && whole()) {
            sizes.changes = static_cast<int>(number);
        } else if (name == "--figures") {
            // Drops the default of all figures, then adds the listed ones. For "1,3" strtol reads
            // 1 and stops at the comma, `part` moves past it, 3 is read, and the terminator ends
            // the loop. Being a set, it ignores duplicates and the order typed.
            options.figures.clear();
            for (const char* part = value.c_str(); *part != '\0';) {
                const long figure = std::strtol(part, &end, 10);
                // `end` equals `part` when no digit was found, as in "x" or ",3". A number
                // followed by anything but a comma or the end is refused too, so "1-3" is not a
                // range. strtol clamps a huge number to the limit of long, which the range test
                // then catches.
                if (end == part || figure < 1 || figure > kLastFigure ||
                    (*end != ',' && *end != '\0')) {
                    std::fprintf(stderr, "korvex-bench: --figures takes numbers 1 to %d\n",
                                 kLastFigure);
                    return std::nullopt;
                }
                options.figures.insert(static_cast<int>(figure));
                part = *end == ',' ? end + 1 : end;
            }
        } else {
            // Reached by an unknown name and equally by a known one whose value failed its test,
            // so both name and value are printed.
            std::fprintf(stderr, "korvex-bench: bad option %s %s\n%s", name.c_str(), value.c_str(),
                         kUsage);
            return std::nullopt;
        }
    }
    return options;
}

// Dispatches to the one measurement this process was started for; the result becomes its exit
// status. The names are the strings that the Add functions give to Spawn. argc goes on by
// reference because Qt's application object takes it that way and needs it and argv to stay valid
// for its lifetime, which main's own do.
int RunChild(const Options& options, int& argc, char** argv) {
    const Sizes& sizes = options.sizes;
    if (options.child == "receive-korvex")
        return bench::ReceiveKorvexChild(argc, argv, sizes);
    if (options.child == "receive-plain")
        return bench::ReceivePlainChild(sizes);
    if (options.child == "round-trip")
        return bench::RoundTripChild(argc, argv, sizes, options.pace);
    if (options.child == "idle")
        return bench::IdleChild(argc, argv, sizes);
    if (options.child == "refresh")
        return bench::RefreshChild(argc, argv, sizes);
    if (options.child == "network-round-trip")
        return bench::NetworkRoundTripChild(argc, argv, sizes);
    if (options.child == "videohub")
        return bench::VideohubChild(options.sizes);
    if (options.child == "tls")
        return bench::TlsChild(options.sizes);
    if (options.child == "mqtt-route")
        return bench::MqttRouteChild(options.sizes);
    if (options.child == "mqtt-rooms")
        return bench::MqttRoomsChild(options.sizes);
    if (options.child == "session-feed")
        return bench::SessionFeedChild(options.sizes);
    if (options.child == "receive-tcp")
        return bench::ReceiveKorvexTcpChild(argc, argv, sizes);
    if (options.child == "service-round-trip")
        return bench::ServiceRoundTripChild(sizes);
    if (options.child == "service-throughput")
        return bench::ServiceThroughputChild(sizes);
    if (options.child == "service-subscribers")
        return bench::ServiceSubscribersChild(sizes);
    if (options.child == "service-stall")
        return bench::ServiceStallChild(sizes);
    if (options.child == "service-backlog")
        return bench::ServiceBacklogChild(sizes);
    if (options.child == "building")
        return bench::BuildingChild(sizes);
    // Status 2, as for a bad command line, sets a wrong name apart from a measurement that failed,
    // which gives 1.
    std::fprintf(stderr, "korvex-bench: unknown child %s\n", options.child.c_str());
    return 2;
}

// The link names the running executable whatever argv[0] or the working directory say. readlink
// writes no terminator, so the string is built from the returned length. An empty string means
// that the link could not be read.
std::string SelfPath() {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Runs this program as the named child with the same sizes; its "name value" lines, or
// nothing when it failed (its reasons then go to standard error).
std::optional<Results> Spawn(const Options& options, const std::string& child, int pace = 0) {
    const Sizes& sizes = options.sizes;
    // Each size a child uses has to be listed here, or the child would quietly run with its
    // default. --startup-runs is left out because figures 3 and 6 run in the driver, and --smoke
    // because its sizes are already in these numbers. The sizes in seconds are written like
    // "10.000000", which ParseOptions reads back with strtod.
    std::vector<std::string> args = {SelfPath(),
                                     "--child",
                                     child,
                                     "--flood-bytes",
                                     std::to_string(sizes.floodBytes),
                                     "--flood-runs",
                                     std::to_string(sizes.floodRuns),
                                     "--presses",
                                     std::to_string(sizes.presses),
                                     "--idle-seconds",
                                     std::to_string(sizes.idleSeconds),
                                     "--refreshes",
                                     std::to_string(sizes.refreshes),
                                     "--subscribers",
                                     std::to_string(sizes.subscribers),
                                     "--load-seconds",
                                     std::to_string(sizes.loadSeconds),
                                     "--switches",
                                     std::to_string(sizes.switches),
                                     "--changes",
                                     std::to_string(sizes.changes)};
    // ParseOptions refuses "--pace 0", so an unpaced run is expressed by leaving the option out.
    if (pace > 0) {
        args.push_back("--pace");
        args.push_back(std::to_string(pace));
    }
    // Waits for the child to finish, so the children of successive Spawn calls never run side by
    // side and do not compete for the processor.
    const bench::ProgramRun run = bench::RunProgram(args, kChildTimeoutMs);
    if (!run.Succeeded()) {
        std::fprintf(stderr, "korvex-bench: %s %s\n%s", child.c_str(),
                     run.timedOut ? "timed out" : "failed", run.errors.c_str());
        return std::nullopt;
    }
    Results results;
    // The 127 in the format below leaves the last byte for the terminator; the two numbers have to
    // change together.
    char name[128];
    double value = 0;
    for (const char* line = run.output.c_str(); *line != '\0';) {
        // A line such as "us_per_byte 0.412" becomes results["us_per_byte"] = 0.412. A name
        // followed by something that is not a number converts one item only and is skipped. If a
        // name comes twice, the later value stays.
        if (std::sscanf(line, "%127s %lf", name, &value) == 2)
            results[name] = value;
        // When the last line has no newline, the step goes to the terminator, which ends the loop.
        const char* next = std::strchr(line, '\n');
        line = next != nullptr ? next + 1 : line + std::strlen(line);
    }
    return results;
}

// One row of the table. A figure that could not be measured shows "failed".
struct Row {
    // Cells hold finished text, so verdicts are worked out before a row is built. The Add
    // functions fill rows by position: a field added or moved here shifts their values, and the
    // header and `cells` in Table::Print have to follow.
    std::string figure;
    std::string measured;
    std::string baseline;
    std::string ratio;
    std::string target;
    std::string met;
    std::string baselineIs;
};

// Takes a single double, so counts pass through it as well, with "%.0f". Text beyond 63 characters
// would be cut by snprintf, which suits single numbers with a unit but not sentences.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// For display only, rounded to two decimals: 0.3 over 0.2 gives "1.50x". A baseline of zero or
// below gives "-" in place of a division.
std::string Ratio(double measured, double baseline) {
    return baseline > 0 ? Format("%.2fx", measured / baseline) : "-";
}

// A missed target shows in the table only; it does not change the exit status, which depends on
// Table::Failed.
const char* YesNo(bool met) {
    return met ? "yes" : "NO";
}

// Gathers rows in the order in which the figures add them and prints them at the end, since a
// column's width is known only once its last cell is. It also remembers whether some figure could
// not be measured, which main turns into the exit status.
class Table {
public:
    // judge: false for the smoke run, whose sizes are too small for a verdict on a target.
    explicit Table(bool judge) : m_bJudge(judge) {}

    // Overrides whatever verdict the caller worked out when not judging, so the Add functions need
    // not know about the smoke run.
    void Add(Row row) {
        if (!m_bJudge)
            row.met = "-";
        m_rows.push_back(std::move(row));
    }
    // Keeps the figure's line in the table, with its target, when there are no numbers. Unlike a
    // missed target this makes the program exit with 1, in a smoke run too, which is how that run
    // shows that a figure no longer works.
    void Failed(const std::string& figure, const std::string& target) {
        m_rows.push_back({figure, "failed", "-", "-", target, "-", ""});
        m_bFailed = true;
    }
    bool AnyFailed() const { return m_bFailed; }

    void Print() const {
        const Row header{"Figure", "KORVEX", "Baseline", "Ratio", "Target", "Met", "Baseline is"};
        // Lists a row's cells in column order as pointers, which avoids copying text. The length
        // of this list must match the number of widths below.
        const auto cells = [](const Row& row) {
            return std::vector<const std::string*>{&row.figure,    &row.measured, &row.baseline,
                                                   &row.ratio,     &row.target,   &row.met,
                                                   &row.baselineIs};
        };
        // Points into m_rows and at the local header; this holds because nothing is added to the
        // table while it prints. The header goes first so that its titles count towards the
        // widths.
        std::vector<const Row*> all{&header};
        for (const Row& row : m_rows)
            all.push_back(&row);
        std::vector<std::size_t> widths(7, 0);
        for (const Row* row : all) {
            const auto columns = cells(*row);
            for (std::size_t c = 0; c < columns.size(); ++c)
                widths[c] = std::max(widths[c], Utf8Width(*columns[c]));
        }
        // Pads each cell up to its column's width plus two spaces. The subtraction cannot go below
        // zero, because the width is the maximum over these same cells. The last column gets no
        // padding, so lines do not end in spaces.
        auto print = [&](const Row& row) {
            const auto columns = cells(row);
            std::string line;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                line += *columns[c];
                if (c + 1 < columns.size())
                    line.append(widths[c] - Utf8Width(*columns[c]) + 2, ' ');
            }
            std::printf("%s\n", line.c_str());
        };
        // Counts a gap of two after each column, the last included, and the rule below takes that
        // last gap off again: columns of 3 and 4 would give 5 + 6 - 2 = 9 dashes.
        std::size_t total = 0;
        for (std::size_t width : widths)
            total += width + 2;
        for (const Row* row : all) {
            print(*row);
            // Compares addresses, not contents: the header is the one row that is this very
            // object.
            if (row == &header)
                std::printf("%s\n", std::string(total - 2, '-').c_str());
        }
    }

private:
    // Counts code points: a UTF-8 continuation byte has the form 10xxxxxx, so masking it with 0xC0
    // leaves 0x80 and it adds nothing. A two-byte letter thus counts as one column, where size()
    // would give two and push the rest of its line out of place.
    static std::size_t Utf8Width(const std::string& text) {
        std::size_t width = 0;
        for (unsigned char ch : text)
            width += (ch & 0xC0) != 0x80;
        return width;
    }

    std::vector<Row> m_rows;
    bool m_bJudge;
    bool m_bFailed = false;
};

// The verdict is on the absolute cost; the ratio to the plain loop is there for comparison. Both
// receivers run before either result is looked at, and the row needs both. Here, as in the other
// figures, the names given to at() must be ones the child reports, since at() throws for a missing
// key.
void AddReceive(const Options& options, Table& table) {
    const std::string figure = "1 receive: CPU per byte";
    const auto plain = Spawn(options, "receive-plain");
    const auto korvex = Spawn(options, "receive-korvex");
    if (!plain || !korvex) {
        table.Failed(figure, "<= 2 us/B");
        return;
    }
    const double measured = korvex->at("us_per_byte");
    const double baseline = plain->at("us_per_byte");
    table.Add({figure, Format("%.3f us/B", measured), Format("%.3f us/B", baseline),
               Ratio(measured, baseline), "<= 2 us/B", YesNo(measured <= 2.0),
               "plain read loop, same pty and flood (" + bench::FloodDescription() + ")"});
}

// Runs the same child twice, unpaced and then paced. Either run can fail without costing the other
// its rows, and each failure adds as many rows as a success would.
void AddRoundTrip(const Options& options, Table& table) {
    const auto unpaced = Spawn(options, "round-trip");
    if (!unpaced) {
        table.Failed("2 round trip, median", "<= 0.5 ms");
        table.Failed("2 round trip, p99", "<= 2 ms");
    } else {
        const Results& r = *unpaced;
        table.Add({"2 round trip, median", Format("%.3f ms", r.at("korvex_median_ms")),
                   Format("%.3f ms", r.at("direct_median_ms")),
                   Ratio(r.at("korvex_median_ms"), r.at("direct_median_ms")), "<= 0.5 ms",
                   YesNo(r.at("korvex_median_ms") <= 0.5),
                   "command written, ack read directly on the emulator's pty"});
        table.Add({"2 round trip, p99", Format("%.3f ms", r.at("korvex_p99_ms")),
                   Format("%.3f ms", r.at("direct_p99_ms")),
                   Ratio(r.at("korvex_p99_ms"), r.at("direct_p99_ms")), "<= 2 ms",
                   YesNo(r.at("korvex_p99_ms") <= 2.0), "the same, p99"});
    }

    // The emulator paces only what it sends, the acknowledgement; the command reaches it at
    // once over the pseudo-terminal.
    const double byteMs = kBitsPerChar * 1000.0 / kPaceBaud;
    // One character takes 10 * 1000 / 115200 = 0.087 ms. The emulator's six therefore take 0.52
    // ms, and the fifteen of command and acknowledgement together would take 1.30 ms on a real
    // line.
    const double emulatedWireMs = kAckChars * byteMs;
    const double lineWireMs = (kCommandChars + kAckChars) * byteMs;
    const auto paced = Spawn(options, "round-trip", kPaceBaud);
    if (!paced) {
        table.Failed("2 paced 115200, median", "-");
        table.Failed("2 paced: overhead over wire", "-");
        return;
    }
    const Results& r = *paced;
    const double measured = r.at("korvex_median_ms");
    const double direct = r.at("direct_median_ms");
    table.Add({"2 paced 115200, median", Format("%.3f ms", measured), Format("%.3f ms", direct),
               Ratio(measured, direct), "-", "-",
               "direct exchange with the paced emulator; p99 " +
                   Format("%.3f ms", r.at("korvex_p99_ms")) + " vs " +
                   Format("%.3f ms", r.at("direct_p99_ms"))});
    // Takes the emulated wire time off both sides, leaving what the software adds: a measured
    // median of 0.700 ms would show as 0.179 ms. The target column holds the estimate for a real
    // line and is no limit, so there is no verdict.
    table.Add(
        {"2 paced: overhead over wire", Format("%.3f ms", measured - emulatedWireMs),
         Format("%.3f ms", direct - emulatedWireMs), "-",
         "on a real line: " + Format("%.2f ms", lineWireMs) + " + overhead", "-",
         "wire time the emulator plays: " + Format("%.2f ms", emulatedWireMs) + " (6 ack chars)"});
}

// Measured by calling into the driver itself, so failure arrives as text in `error` and not as an
// empty optional from Spawn.
void AddStartup(const Options& options, Table& table) {
    const bench::StartupResult result = bench::MeasureStartup(options.sizes);
    if (!result.error.empty()) {
        std::fprintf(stderr, "korvex-bench: start-up: %s\n", result.error.c_str());
        table.Failed("3 start-up to first paint", "<= 1.5x");
        table.Failed("3 start-up peak RSS", "<= 1.3x");
        return;
    }
    // The verdicts use the unrounded ratios. A ratio of 1.504 is printed as "1.50x" and still
    // misses a target of 1.5.
    const double timeRatio = result.korvexMs / result.minimalMs;
    const double rssRatio = result.korvexRssKb / result.minimalRssKb;
    table.Add({"3 start-up to first paint", Format("%.1f ms", result.korvexMs),
               Format("%.1f ms", result.minimalMs), Ratio(result.korvexMs, result.minimalMs),
               "<= 1.5x", YesNo(timeRatio <= 1.5), "minimal Qt Widgets dialog program"});
    table.Add({"3 start-up peak RSS", Format("%.1f MB", result.korvexRssKb / 1024),
               Format("%.1f MB", result.minimalRssKb / 1024),
               Ratio(result.korvexRssKb, result.minimalRssKb), "<= 1.3x", YesNo(rssRatio <= 1.3),
               "the same; one frame of the window: " +
                   Format("%.1f MB", result.korvexFrameBytes / 1048576) + " vs " +
                   Format("%.2f MB", result.minimalFrameBytes / 1048576)});
}

// Judges the connected window: its CPU time against a limit that grows with the window's length,
// and its wake-ups against those of the window without a connection.
void AddIdle(const Options& options, Table& table) {
    const double seconds = options.sizes.idleSeconds;
    const std::string window = Format("%g s", seconds);
    // 20 ms in 10 s, in proportion for other windows.
    const double cpuLimitMs = 2.0 * seconds;
    const std::string cpuTarget = "< " + Format("%g ms", cpuLimitMs);
    const auto idle = Spawn(options, "idle");
    if (!idle) {
        table.Failed("4 idle CPU in " + window, cpuTarget);
        table.Failed("4 idle wake-ups in " + window, "no polling");
        return;
    }
    const Results& r = *idle;
    const double connectedCpu = r.at("connected_cpu_ms");
    const double aloneCpu = r.at("alone_cpu_ms");
    table.Add({"4 idle CPU in " + window, Format("%.2f ms", connectedCpu),
               Format("%.2f ms", aloneCpu), Ratio(connectedCpu, aloneCpu), cpuTarget,
               YesNo(connectedCpu < cpuLimitMs), "the same process, not connected"});
    // Adds up the three thread groups that ReportIdle writes under one prefix.
    auto total = [&r](const std::string& prefix) {
        return r.at(prefix + "_wakeups_ui") + r.at(prefix + "_wakeups_serial") +
               r.at(prefix + "_wakeups_other");
    };
    // The verdict is on the difference, so wake-ups the program has anyway do not count. In a 10 s
    // window, 14 against 6 differ by 8 and pass; 16 against 6 differ by 10, one a second, and do
    // not.
    const double connected = total("connected");
    const double alone = total("alone");
    const std::string split = Format("%.0f", r.at("connected_wakeups_ui")) + "/" +
                              Format("%.0f", r.at("connected_wakeups_serial")) + "/" +
                              Format("%.0f", r.at("connected_wakeups_other"));
    // A polling loop wakes some thread at least once a second for as long as the connection
    // is open.
    table.Add({"4 idle wake-ups in " + window, Format("%.0f", connected) + " (" + split + ")",
               Format("%.0f", alone), Ratio(connected, alone), "no polling",
               YesNo(connected - alone < seconds),
               "the same; wake-ups are voluntary switches, UI/serial/other threads"});
}

// One child supplies both rows and their common baseline, a round of plain check boxes. The 1 ms
// limit is absolute; the ratio only relates the work to that round.
void AddRefresh(const Options& options, Table& table) {
    const auto refresh = Spawn(options, "refresh");
    if (!refresh) {
        table.Failed("5 RefreshEdidPage", "< 1 ms");
        table.Failed("5 UpdateData save+load", "< 1 ms");
        return;
    }
    const Results& r = *refresh;
    const double plain = r.at("checkboxes_ms");
    const std::string baselineIs =
        Format("%.0f", r.at("checkboxes")) + " QCheckBox::setCheckState, one round";
    table.Add({"5 RefreshEdidPage", Format("%.3f ms", r.at("refresh_ms")), Format("%.3f ms", plain),
               Ratio(r.at("refresh_ms"), plain), "< 1 ms", YesNo(r.at("refresh_ms") < 1.0),
               baselineIs});
    table.Add({"5 UpdateData save+load", Format("%.3f ms", r.at("exchange_ms")),
               Format("%.3f ms", plain), Ratio(r.at("exchange_ms"), plain), "< 1 ms",
               YesNo(r.at("exchange_ms") < 1.0), "the same"});
}

// Like the start-up figure this runs whole programs from the driver, with the error as text.
void AddCli(const Options& options, Table& table) {
    const std::string figure = "6 korvexctl route process";
    const bench::CliResult result = bench::MeasureCli(options.sizes);
    if (!result.error.empty()) {
        std::fprintf(stderr, "korvex-bench: command line: %s\n", result.error.c_str());
        table.Failed(figure, "<= 0.2x");
        return;
    }
    // Lower is better here: 12 ms against 80 ms is 0.15 and passes, 20 ms against 80 ms is 0.25
    // and does not.
    const double ratio = result.korvexctlMs / result.pythonMs;
    table.Add({figure, Format("%.1f ms", result.korvexctlMs), Format("%.1f ms", result.pythonMs),
               Ratio(result.korvexctlMs, result.pythonMs), "<= 0.2x", YesNo(ratio <= 0.2),
               "python3 + pyserial script, same exchange: start, open, command, ack, exit"});
}

// Over ser2net the exchange also pays ser2net's forwarding, which the program cannot help:
// the target is 1.5x the direct pty plus that delay, as a plain socket client sees it.
void AddNetwork(const Options& options, Table& table) {
    // The three children run one after another before any result is checked. The pty receive run
    // is made again here and not taken from figure 1, so figure 7 also works when chosen alone.
    // The round trips and the receive cost then fail separately.
    const auto trips = Spawn(options, "network-round-trip");
    const auto tty = Spawn(options, "receive-korvex");
    const auto tcp = Spawn(options, "receive-tcp");
    if (!trips) {
        table.Failed("7 round trip ser2net tcp, median", "-");
        table.Failed("7 round trip ser2net rfc2217, median", "-");
    } else {
        const Results& r = *trips;
        const double pty = r.at("korvex_pty_median_ms");
        // Both terms are exchanges without the program, so their difference is what ser2net adds.
        // With 0.15 ms over the socket, 0.05 ms directly and 0.20 ms for KORVEX on the pty,
        // forwarding is 0.10 ms and the limit 1.5 * 0.20 + 0.10 = 0.40 ms.
        const double forwarding = r.at("socket_tcp_median_ms") - r.at("direct_pty_median_ms");
        const double limit = 1.5 * pty + forwarding;
        // `kind` is part of the names looked up as well as of the label. Both kinds are held to
        // the same limit, which rests on the raw TCP forwarding.
        for (const char* kind : {"tcp", "rfc2217"}) {
            const double measured = r.at(std::string("korvex_") + kind + "_median_ms");
            table.Add({std::string("7 round trip ser2net ") + kind + ", median",
                       Format("%.3f ms", measured), Format("%.3f ms", pty), Ratio(measured, pty),
                       "<= " + Format("%.3f ms", limit), YesNo(measured <= limit),
                       "KORVEX on the direct pty; ser2net forwarding " +
                           Format("%.3f ms", forwarding) + " (plain socket " +
                           Format("%.3f", r.at("socket_tcp_median_ms")) + " - direct pty " +
                           Format("%.3f", r.at("direct_pty_median_ms")) + "); p99 " +
                           Format("%.3f ms", r.at(std::string("korvex_") + kind + "_p99_ms"))});
        }
    }
    if (!tty || !tcp) {
        table.Failed("7 receive over TCP: CPU per byte", "<= 1.10x");
        return;
    }
    const double measured = tcp->at("us_per_byte");
    const double baseline = tty->at("us_per_byte");
    table.Add({"7 receive over TCP: CPU per byte", Format("%.3f us/B", measured),
               Format("%.3f us/B", baseline), Ratio(measured, baseline), "<= 1.10x",
               YesNo(measured <= 1.10 * baseline),
               "KORVEX on the flooded pty itself; over TCP ser2net serves that pty"});
}

// Shows the session fed in tty-sized pieces and then a byte at a time, each against the same
// limit. The second row brings out the fixed cost of a call, which larger pieces spread over many
// bytes.
void AddSession(const Options& options, Table& table) {
    const std::string figure = "8 session: CPU per byte";
    const auto r = Spawn(options, "session-feed");
    if (!r) {
        table.Failed(figure, "<= 0.2 us/B");
        table.Failed("8 session, a byte a call", "<= 0.2 us/B");
        return;
    }
    const double measured = r->at("us_per_byte");
    const double baseline = r->at("plain_us_per_byte");
    table.Add({figure, Format("%.3f us/B", measured), Format("%.4f us/B", baseline),
               Ratio(measured, baseline), "<= 0.2 us/B", YesNo(measured <= 0.2),
               "a loop summing the same bytes; route reports with noise in " +
                   Format("%.0f", r->at("pieces")) + " pieces off a pty"});
    const double single = r->at("single_us_per_byte");
    table.Add({"8 session, a byte a call", Format("%.3f us/B", single),
               Format("%.4f us/B", baseline), Ratio(single, baseline), "<= 0.2 us/B",
               YesNo(single <= 0.2), "the same flood fed one byte per call"});
}

// Figures 9 and 10 share one child: it runs once for either or both.
const std::optional<Results>& ServiceRoundTrips(const Options& options) {
    // Runs the child on the first call and keeps the result for the life of the process; the
    // options of later calls are ignored, which works because the driver has one set. A failure is
    // kept as well, so both figures then report it without a second attempt.
    static const std::optional<Results> results = Spawn(options, "service-round-trip");
    return results;
}

// A round trip through korvexd may cost 0.3 ms over the exchange directly on the pty.
constexpr double kServiceOverheadMs = 0.3;

// The allowance is a fixed time on top of the direct exchange, not a factor: 0.120 ms directly
// gives a limit of 0.420 ms. The p99 row is for information and has no target.
void AddHttpRoute(const Options& options, Table& table) {
    const auto& r = ServiceRoundTrips(options);
    if (!r) {
        table.Failed("9 route over HTTP, median", "<= direct + 0.3 ms");
        return;
    }
    const double direct = r->at("direct_median_ms");
    const double limit = direct + kServiceOverheadMs;
    table.Add({"9 route over HTTP, median", Format("%.3f ms", r->at("http_median_ms")),
               Format("%.3f ms", direct), Ratio(r->at("http_median_ms"), direct),
               "<= " + Format("%.3f ms", limit), YesNo(r->at("http_median_ms") <= limit),
               "command written, ack read directly on the emulator's pty; korvexd: PUT "
               "/api/v1/routes {\"N\":M} to its 200 on one keep-alive connection"});
    table.Add({"9 route over HTTP, p99", Format("%.3f ms", r->at("http_p99_ms")),
               Format("%.3f ms", r->at("direct_p99_ms")),
               Ratio(r->at("http_p99_ms"), r->at("direct_p99_ms")), "-", "-", "the same, p99"});
}

// Uses the same child run as figure 9, so both are compared with the same direct median. The
// ser2net row puts another way of sharing the line beside korvexd's and is not judged.
void AddLineShare(const Options& options, Table& table) {
    const auto& r = ServiceRoundTrips(options);
    if (!r) {
        table.Failed("10 line share round trip, median", "<= direct + 0.3 ms");
        return;
    }
    const double direct = r->at("direct_median_ms");
    const double limit = direct + kServiceOverheadMs;
    table.Add({"10 line share round trip, median", Format("%.3f ms", r->at("share_median_ms")),
               Format("%.3f ms", direct), Ratio(r->at("share_median_ms"), direct),
               "<= " + Format("%.3f ms", limit), YesNo(r->at("share_median_ms") <= limit),
               "the same exchange directly on the pty; through korvexd by a plain socket "
               "client (TCP_NODELAY)"});
    table.Add({"10 line share round trip, p99", Format("%.3f ms", r->at("share_p99_ms")),
               Format("%.3f ms", r->at("direct_p99_ms")),
               Ratio(r->at("share_p99_ms"), r->at("direct_p99_ms")), "-", "-", "the same, p99"});
    table.Add({"10 ser2net raw TCP, median", Format("%.3f ms", r->at("ser2net_median_ms")),
               Format("%.3f ms", direct), Ratio(r->at("ser2net_median_ms"), direct), "-", "-",
               "for comparison: the same client through ser2net on the same emulator; p99 " +
                   Format("%.3f ms", r->at("ser2net_p99_ms"))});
}

// A rate, so higher is better and the comparison is turned round: against 40,000 req/s from nginx,
// korvexd needs at least 20,000.
void AddThroughput(const Options& options, Table& table) {
    const std::string figure = "11 GET /state, wrk 100 connections";
    const auto r = Spawn(options, "service-throughput");
    if (!r) {
        table.Failed(figure, ">= 0.5x");
        return;
    }
    const double measured = r->at("korvexd_rps");
    const double baseline = r->at("nginx_rps");
    table.Add({figure, Format("%.0f req/s", measured), Format("%.0f req/s", baseline),
               Ratio(measured, baseline), ">= 0.5x", YesNo(measured >= 0.5 * baseline),
               "nginx, 1 worker, the same " + Format("%.0f", r->at("body_bytes")) +
                   " bytes as a static file and Content-Type; wrk -t2 -c100 -d" +
                   Format("%.0f", r->at("seconds")) + "s, best of 2 runs each, in turn"});
}

// The labels carry the number of subscribers asked for, so they are built first and serve the
// failed rows too.
void AddSubscribers(const Options& options, Table& table) {
    const std::string count = std::to_string(options.sizes.subscribers);
    const std::string memory = "12 " + count + " subscribers: RSS";
    const std::string reach = "12 route event to " + count + ", p99";
    const auto r = Spawn(options, "service-subscribers");
    if (!r) {
        table.Failed(memory, "<= idle + 8 MB");
        table.Failed(reach, "<= 100 ms");
        return;
    }
    const double idleKb = r->at("idle_rss_kb");
    const double withKb = r->at("subscribers_rss_kb");
    // VmRSS is in KB, so 8 * 1024 is the 8 MB allowed. The allowance does not scale with
    // --subscribers: at the default 1000 it comes to about 8.2 KB for each, at other counts to
    // more or less.
    const double limitKb = idleKb + 8 * 1024;
    table.Add({memory, Format("%.1f MB", withKb / 1024), Format("%.1f MB", idleKb / 1024),
               Ratio(withKb, idleKb), "<= " + Format("%.1f MB", limitKb / 1024),
               YesNo(withKb <= limitKb),
               "the idle service before they connect (VmRSS); " +
                   Format("%.1f KB", (withKb - idleKb) / r->at("subscribers")) + " a subscriber"});
    // Nothing comparable is measured beside this, so the baseline and ratio stay empty and the
    // limit alone decides.
    const double p99 = r->at("event_p99_ms");
    table.Add({reach, Format("%.1f ms", p99), "-", "-", "<= 100 ms", YesNo(p99 <= 100),
               "from the PUT's 200 to each subscriber's read of the event, one epoll thread "
               "reading all; median " +
                   Format("%.1f ms", r->at("event_median_ms")) + ", max " +
                   Format("%.1f ms", r->at("event_max_ms"))});
}

// Both routes come from one child run, so they are compared under the same conditions. The
// broker's own time there and back is only quoted in the note, to show how much of the MQTT figure
// it could account for; the limit does not subtract it.
void AddMqttRoute(const Options& options, Table& table) {
    const auto r = Spawn(options, "mqtt-route");
    if (!r) {
        table.Failed("14 route over MQTT, median", "<= 1.5x HTTP");
        return;
    }
    const double mqtt = r->at("mqtt_median_ms");
    const double http = r->at("http_median_ms");
    table.Add({"14 route over MQTT, median", Format("%.3f ms", mqtt), Format("%.3f ms", http),
               Ratio(mqtt, http), "<= 1.5x", YesNo(mqtt <= 1.5 * http),
               "PUT /api/v1/routes of the same run; from the publish of output/N/set to the "
               "retained output/N state; p99 " +
                   Format("%.3f ms", r->at("mqtt_p99_ms")) + " against " +
                   Format("%.3f ms", r->at("http_p99_ms")) +
                   "; mosquitto alone, a message there "
                   "and back: " +
                   Format("%.3f ms", r->at("broker_median_ms"))});
}

// The baseline of 2 is the expected count, not a measurement.
void AddMqttRooms(const Options& options, Table& table) {
    const auto r = Spawn(options, "mqtt-rooms");
    if (!r) {
        table.Failed("15 broker messages a route change", "2");
        return;
    }
    // The test below is for equality, so a message too few misses the target just as one too many
    // does.
    const double messages = r->at("messages");
    // The output's state and its attributes (the input's number): nothing of the other outputs
    // or the other switches.
    table.Add({"15 broker messages a route change", Format("%.0f", messages), "2", "-", "2",
               YesNo(messages == 2),
               Format("%.0f", r->at("rooms")) +
                   " switches on one broker: what they publish for one route set, after the "
                   "command"});
}

// One child gives three rows: median and p99 of a route against HTTP, and the time a change needs
// to reach the connected clients. Only the median is judged.
void AddVideohub(const Options& options, Table& table) {
    const auto r = Spawn(options, "videohub");
    if (!r) {
        table.Failed("18 route over videohub, median", "<= 1.2x HTTP");
        return;
    }
    const double videohub = r->at("videohub_median_ms");
    const double http = r->at("http_median_ms");
    table.Add({"18 route over videohub, median", Format("%.3f ms", videohub),
               Format("%.3f ms", http), Ratio(videohub, http), "<= 1.2x",
               YesNo(videohub <= 1.2 * http),
               "PUT /api/v1/routes of the same run to its 200; from the routing block written to "
               "the routing block pushed for it"});
    table.Add({"18 route over videohub, p99", Format("%.3f ms", r->at("videohub_p99_ms")),
               Format("%.3f ms", r->at("http_p99_ms")),
               Ratio(r->at("videohub_p99_ms"), r->at("http_p99_ms")), "-", "-", "the same, p99"});
    // The 64 in the label is fixed text, while the note prints the count that the child reports; a
    // change to the child's number of clients has to be made in the label as well.
    table.Add({"18 route to 64 router clients, p99", Format("%.2f ms", r->at("reach_p99_ms")), "-",
               "-", "-", "-",
               Format("%.0f", r->at("clients")) +
                   " router clients from 4 addresses; from the block written by one of them to "
                   "each one's read of the push; median " +
                   Format("%.2f ms", r->at("reach_median_ms")) + ", max " +
                   Format("%.2f ms", r->at("reach_max_ms"))});
}

// Keeps two costs apart: what encryption adds to each request on an open connection, which is
// judged, and what opening a connection adds, which is only shown.
void AddTls(const Options& options, Table& table) {
    const auto r = Spawn(options, "tls");
    if (!r) {
        table.Failed("19 route over HTTPS, keep-alive, median", "<= 1.2x HTTP");
        return;
    }
    const double https = r->at("https_median_ms");
    const double http = r->at("http_median_ms");
    table.Add({"19 route over HTTPS, keep-alive, median", Format("%.3f ms", https),
               Format("%.3f ms", http), Ratio(https, http), "<= 1.2x", YesNo(https <= 1.2 * http),
               "the same PUT /api/v1/routes over plain HTTP, taken in turn, each korvexd on its "
               "own emulator"});
    table.Add({"19 route over HTTPS, keep-alive, p99", Format("%.3f ms", r->at("https_p99_ms")),
               Format("%.3f ms", r->at("http_p99_ms")),
               Ratio(r->at("https_p99_ms"), r->at("http_p99_ms")), "-", "-", "the same, p99"});
    // Both sides of this row include connecting and the GET, so subtracting the baseline leaves
    // the handshake; the ratio alone would not show that.
    table.Add({"19 new HTTPS connection and a GET, median",
               Format("%.3f ms", r->at("new_https_median_ms")),
               Format("%.3f ms", r->at("new_http_median_ms")),
               Ratio(r->at("new_https_median_ms"), r->at("new_http_median_ms")), "-", "-",
               "connect and the same GET /api/v1/state in clear; the difference is the "
               "handshake (ECDHE, P-256 certificate, no resumption)"});
}

// The stall is what a probe waits beyond its idle median; the time the service or the probe
// waited for a processor is the machine's, not the loop's, and is taken out of the verdict.
void AddStall(const Options& options, Table& table) {
    // Two views of the same probes: the names with "_loop_" have the waits for a processor taken
    // out and carry the verdict, those without it are the raw times of the second row.
    const std::string figure = "13 loop's longest stall, load";
    const std::string seen = "13 longest GET under load, raw";
    const auto r = Spawn(options, "service-stall");
    if (!r) {
        table.Failed(figure, "<= 5 ms");
        table.Failed(seen, "-");
        return;
    }
    const double idle = r->at("idle_http_loop_median_ms");
    // Only the part beyond the idle median counts as stall: a longest probe of 3.620 ms over an
    // idle 0.120 ms gives 3.50 ms. No ratio is shown, because the measured value is already a
    // difference from the baseline.
    const double stall = r->at("busy_http_loop_max_ms") - idle;
    table.Add({figure, Format("%.2f ms", stall), Format("%.3f ms", idle), "-", "<= 5 ms",
               YesNo(stall <= 5),
               "GET /state on the idle service, median; the stall: the longest of " +
                   Format("%.0f", r->at("probes")) + " under load beyond it, less the time " +
                   "korvexd or the probe (the longer) had no CPU; load: wrk -c" +
                   Format("%.0f", r->at("wrk_connections")) + " on /state (" +
                   Format("%.0f req/s", r->at("wrk_rps")) + "), " +
                   Format("%.0f", r->at("subscribers")) +
                   " subscribers, a route change through the line share before each GET; p99 " +
                   Format("%.2f ms", r->at("busy_http_loop_p99_ms"))});
    // Raw against raw: the idle median of this row is also the one without the correction, so the
    // ratio compares like with like.
    const double raw = r->at("busy_http_max_ms");
    const double rawIdle = r->at("idle_http_median_ms");
    table.Add({seen, Format("%.2f ms", raw), Format("%.3f ms", rawIdle), Ratio(raw, rawIdle), "-",
               "-",
               "the same with the waits for a CPU left in; p99 " +
                   Format("%.2f ms", r->at("busy_http_p99_ms")) +
                   "; the line share round trips: idle median " +
                   Format("%.3f ms", r->at("idle_share_median_ms")) + ", max under load " +
                   Format("%.2f ms", r->at("busy_share_max_ms"))});
}

// The memory figures arrive in KB of 1024 bytes, so 2048 shows as "2.0 MB".
std::string Megabytes(double kb) {
    return Format("%.1f MB", kb / 1024);
}

// Six rows from one child. Apart from the message count they are plain observations without a
// target. The labels are named up front because the failure branch and the normal rows share them.
void AddBuilding(const Options& options, Table& table) {
    const std::string count = std::to_string(options.sizes.switches);
    const std::string memory = "16 " + count + " switches: korvexd RSS, median";
    const std::string idle = "16 " + count + " switches: korvexd idle CPU, median";
    const std::string online = "16 all " + count + " online after a broker restart";
    const std::string burst = "16 Home Assistant restart: discovery";
    const std::string route = "16 broker messages a route change";
    const std::string retained = "16 retained topics on the broker";
    const auto r = Spawn(options, "building");
    if (!r) {
        // Adds the rows in the same order as a successful run does. Only the message count has a
        // target to show.
        for (const std::string& figure : {memory, idle, online, burst, route, retained})
            table.Failed(figure, figure == route ? "2" : "-");
        return;
    }
    // The divisor for the per-switch numbers is the count the child reports, not the one asked
    // for, so it belongs to the same run as the totals it divides.
    const double switches = r->at("switches");
    table.Add(
        {memory, Megabytes(r->at("rss_median_kb")), "-", "-", "-", "-",
         "VmRSS of each after " + Format("%.0f s", r->at("idle_seconds")) + " idle; max " +
             Megabytes(r->at("rss_max_kb")) + "; mosquitto with all of them: " +
             Megabytes(r->at("broker_rss_kb")) + " (" + Megabytes(r->at("broker_empty_rss_kb")) +
             " before); all started and online in " + Format("%.1f s", r->at("start_seconds"))});
    table.Add({idle, Format("%.3f %%", r->at("cpu_median_pct")), "-", "-", "-", "-",
               "of one core, over " + Format("%.0f s", r->at("idle_seconds")) +
                   " with the default polls; max " + Format("%.3f %%", r->at("cpu_max_pct")) +
                   "; mosquitto " + Format("%.3f %%", r->at("broker_cpu_pct")) + "; " +
                   Format("%.0f", r->at("idle_messages")) + " messages through it meanwhile"});
    table.Add({online, Format("%.0f ms", r->at("restart_online_ms")), "-", "-", "-", "-",
               "from the restarted broker's first connection to the last \"online\" status "
               "(median " +
                   Format("%.0f ms", r->at("restart_online_median_ms")) + "); it was away " +
                   Format("%.0f ms", r->at("restart_down_ms")) + ", remembering nothing; " +
                   Format("%.0f", r->at("restart_messages")) + " messages as all said all again"});
    table.Add({burst, Format("%.0f ms", r->at("ha_ms")), "-", "-", "-", "-",
               "from Home Assistant's \"online\" to the last of " +
                   Format("%.0f", r->at("ha_messages")) + " discovery messages (" +
                   Format("%.0f", r->at("ha_messages") / switches) + " a switch, " +
                   Format("%.0f KB", r->at("ha_bytes") / 1024) +
                   "); other messages: " + Format("%.0f", r->at("ha_other_messages"))});
    // The same rule as in figure 15, equality with 2, here among full services: other switches
    // answering one switch's route would raise the count.
    const double messages = r->at("route_messages");
    table.Add({route, Format("%.0f", messages), "2", "-", "2", YesNo(messages == 2),
               "among " + count + ", after the command on output/3/set of one of them"});
    table.Add({retained, Format("%.0f", r->at("retained_topics")), "-", "-", "-", "-",
               Format("%.0f", r->at("retained_topics") / switches) + " a switch, " +
                   Format("%.0f KB", r->at("retained_bytes") / 1024) +
                   " of payloads, handed to a client that subscribes to #"});
}

// Shows how much memory events take while they wait for subscribers, and how far behind the last
// one arrives. No row has a target, but a child that fails still counts as a failed figure.
void AddBacklog(const Options& options, Table& table) {
    // Subscribers first, then changes: "1000 x 10000" by default.
    const std::string size =
        std::to_string(options.sizes.subscribers) + " x " + std::to_string(options.sizes.changes);
    const std::string memory = "17 events " + size + ": peak RSS";
    const std::string late = "17 events " + size + ": last one late, max";
    const auto r = Spawn(options, "service-backlog");
    if (!r) {
        table.Failed(memory, "-");
        table.Failed(late, "-");
        return;
    }
    // The peak is set against the memory with the subscribers already connected, so the ratio
    // shows what the changes added and not what the connections cost.
    const double before = r->at("before_rss_kb");
    const double peak = r->at("peak_rss_kb");
    table.Add({memory, Megabytes(peak), Megabytes(before), Ratio(peak, before), "-", "-",
               "VmHWM against VmRSS with the subscribers before the changes; after them " +
                   Megabytes(r->at("after_rss_kb")) +
                   "; route changes pipelined on the line share at " +
                   Format("%.0f/s", r->at("changes_per_second"))});
    table.Add({late, Format("%.0f ms", r->at("last_late_max_ms")), "-", "-", "-", "-",
               "from the last change's acknowledgement to a subscriber's read of its event; "
               "median " +
                   Format("%.0f ms", r->at("last_late_median_ms")) + "; " +
                   Format("%.0f", r->at("dropped")) +
                   " subscribers dropped for what waited for them"});
}

}  // namespace

// Runs in two roles. With --child it takes one measurement and leaves before anything of the table
// is printed, so its output holds only the lines Spawn reads. Without it, it goes through the
// chosen figures and prints the table. The exit status is 2 for a bad command line or child name,
// 1 for a failed measurement and 0 otherwise.
int main(int argc, char** argv) {
    const std::optional<Options> parsed = ParseOptions(argc, argv);
    if (!parsed)
        return 2;
    const Options& options = *parsed;
    // Every figure, the start-up included, is taken on Qt's offscreen platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!options.child.empty()) {
        // A measurement gives up by throwing Failure. The reason goes to standard error, which
        // Spawn in the driver prints after the child's name, and status 1 tells the driver that
        // there are no results.
        try {
            return RunChild(options, argc, argv);
        } catch (const bench::Failure& failure) {
            std::fprintf(stderr, "korvex-bench: %s: %s\n", options.child.c_str(), failure.what());
            return 1;
        }
    }

    const Sizes& sizes = options.sizes;
    // States the sizes before the first figure, because the numbers in the table can only be
    // compared between runs that used the same ones.
    std::printf(
        "korvex-bench%s: medians; flood %zu B x %d, %d presses, %d start-ups, idle %g s, "
        "%d refreshes, %d subscribers, load %g s, %d switches, %d changes\n",
        options.smoke ? " --smoke (sizes too small for figures to mean anything)" : "",
        sizes.floodBytes, sizes.floodRuns, sizes.presses, sizes.startupRuns, sizes.idleSeconds,
        sizes.refreshes, sizes.subscribers, sizes.loadSeconds, sizes.switches, sizes.changes);
    // When standard output is a pipe or a file, the line would otherwise stay in the buffer until
    // much later, while the figures can take minutes and write their errors to standard error.
    std::fflush(stdout);
    Table table(!options.smoke);
    // The keys are the numbers that --figures takes. A map iterates in key order, so the figures
    // run and their rows appear by number, whatever order they were asked for in. A new figure
    // needs an entry here and in the default set, or it would never run.
    const std::map<int, std::function<void(const Options&, Table&)>> figures = {
        {1, AddReceive},   {2, AddRoundTrip},  {3, AddStartup},     {4, AddIdle},
        {5, AddRefresh},   {6, AddCli},        {7, AddNetwork},     {8, AddSession},
        {9, AddHttpRoute}, {10, AddLineShare}, {11, AddThroughput}, {12, AddSubscribers},
        {13, AddStall},    {14, AddMqttRoute}, {15, AddMqttRooms},  {16, AddBuilding},
        {17, AddBacklog},  {18, AddVideohub},  {19, AddTls}};
    for (const auto& [number, add] : figures) {
        if (options.figures.contains(number))
            add(options, table);
    }
    // Nothing of the table shows until the last figure is done. A missed target leaves the status
    // at 0; only a figure that could not be measured makes it 1.
    table.Print();
    return table.AnyFailed() ? 1 : 0;
}
