// Figure 4: what the program costs while nothing happens, connected to the emulator and, as
// the baseline, not connected.
#include <unistd.h>

#include "bench/BenchDialog.h"
#include "bench/Figures.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

// Long enough for the first paints and the connect's reply to be over.
constexpr auto kSettle = std::chrono::milliseconds(300);

// Holds what one idle window cost: the CPU time of the whole process, and wake-ups split by
// thread, so that a thread that polls can be told from the others.
struct IdleSample {
    double cpuMs = 0;
    long long uiWakeups = 0;
    long long serialWakeups = 0;
    long long otherWakeups = 0;
};

// Takes differences across the window. The CPU clock is read after the first thread listing and
// before the second, so neither listing is charged to cpuMs.
IdleSample MeasureIdle(BenchDlg& dlg, double seconds) {
    const std::map<int, ThreadCounters> before = ReadThreadCounters();
    const double start = ProcessCpuSeconds();
    dlg.RunFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    IdleSample sample;
    sample.cpuMs = (ProcessCpuSeconds() - start) * 1000;
    for (const auto& [tid, counters] : ReadThreadCounters()) {
        // A thread born inside the window has no earlier entry and counts from zero; one that
        // ended inside it is missing from the second listing and is not counted.
        const auto earlier = before.find(tid);
        const long long wakeups = counters.voluntarySwitches -
                                  (earlier != before.end() ? earlier->second.voluntarySwitches : 0);
        // On Linux the main thread's id equals the process id, and the dialog runs on that thread.
        if (tid == getpid())
            sample.uiWakeups += wakeups;
        else if (counters.name == "korvex-serial")
            sample.serialWakeups += wakeups;
        else
            sample.otherWakeups += wakeups;
    }
    return sample;
}

// AddIdle in the driver looks these names up, such as "alone_cpu_ms", so both sides must change
// together.
void ReportIdle(const std::string& prefix, const IdleSample& sample) {
    Report(prefix + "_cpu_ms", sample.cpuMs);
    Report(prefix + "_wakeups_ui", static_cast<double>(sample.uiWakeups));
    Report(prefix + "_wakeups_serial", static_cast<double>(sample.serialWakeups));
    Report(prefix + "_wakeups_other", static_cast<double>(sample.otherWakeups));
}

}  // namespace

int IdleChild(int& argc, char** argv, const Sizes& sizes) {
    SwitchSim sim;
    if (!sim.Started())
        Fail("the switch emulator did not start");
    QtSession session(argc, argv);
    BenchDlg dlg;
    dlg.RunFor(kSettle);
    // The baseline has to be taken before Connect, while no connection has existed yet.
    const IdleSample alone = MeasureIdle(dlg, sizes.idleSeconds);

    dlg.Connect(sim.LinkPath());
    if (!dlg.RunUntil([&dlg] { return dlg.Status() == "Load all ports success!"; },
                      std::chrono::seconds(10)))
        Fail("no reply to the query of all routes after connecting");
    dlg.RunFor(kSettle);
    const IdleSample connected = MeasureIdle(dlg, sizes.idleSeconds);
    dlg.Disconnect();

    // Reporting waits until both windows are over, so that printing falls into neither.
    ReportIdle("alone", alone);
    ReportIdle("connected", connected);
    return 0;
}

}  // namespace bench
