// Figure 5: refreshing the "Advance" page and a full data exchange, against one round of
// setCheckState over as many plain check boxes as the page binds.
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QTabWidget>
#include <QWidget>

#include "bench/BenchDialog.h"
#include "bench/Figures.h"
#include "edid/PortEdidConfig.h"
#include "ui/ControlIds.h"
#include "ui/EdidBindings.h"

namespace bench {
namespace {

// Two inputs whose pages differ in every check box and in the mode, so that each refresh
// changes the whole page.
void PrepareRecords() {
    LoadDefaultEdid(g_PortCfg[0]);
    g_PortCfg[0].nEdidMode = 0;
    g_PortCfg[1] = g_PortCfg[0];
    g_PortCfg[1].nEdidMode = 2;
    for (const EdidControlBinding& binding : kEdidCheckBindings)
        EdidField(g_PortCfg[1], binding.field) = EdidField(g_PortCfg[0], binding.field) ? 0 : 1;
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        g_PortCfg[1].nAudioFormat[slot - 1] = slot;
        g_PortCfg[1].nAudioChannels[slot - 1] = slot - 1;
    }
}

template <typename Step>
std::vector<double> TimeEach(int rounds, Step step) {
    std::vector<double> times;
    for (int n = 0; n < rounds; ++n) {
        // Repaints of the last round happen outside the timing, as they would in the program.
        QCoreApplication::processEvents();
        const std::int64_t start = MonotonicNanos();
        step(n);
        times.push_back(static_cast<double>(MonotonicNanos() - start) / 1e6);
    }
    return times;
}

}  // namespace

int RefreshChild(int& argc, char** argv, const Sizes& sizes) {
    QtSession session(argc, argv);
    BenchDlg dlg;
    PrepareRecords();
    auto* tabs = qobject_cast<QTabWidget*>(dlg.Control(idc::kTab));
    if (tabs == nullptr)
        Fail("no tab control");
    tabs->setCurrentIndex(1);  // as a click on "Advance"

    const std::vector<double> refresh = TimeEach(sizes.refreshes, [&dlg](int n) {
        g_nCurPort = n % 2;
        dlg.RefreshEdidPage();
    });
    const std::vector<double> exchange = TimeEach(sizes.refreshes, [&dlg](int) {
        dlg.UpdateData(true);
        dlg.UpdateData(false);
    });

    QWidget page;
    auto* grid = new QGridLayout(&page);
    std::vector<QCheckBox*> boxes;
    for (std::size_t n = 0; n < kEdidCheckBindings.size(); ++n) {
        boxes.push_back(new QCheckBox(QStringLiteral("Box %1").arg(n), &page));
        grid->addWidget(boxes.back(), static_cast<int>(n / 7), static_cast<int>(n % 7));
    }
    page.show();
    const std::vector<double> plain = TimeEach(sizes.refreshes, [&boxes](int n) {
        for (QCheckBox* box : boxes)
            box->setCheckState(n % 2 != 0 ? Qt::Checked : Qt::Unchecked);
    });

    Report("refresh_ms", Median(refresh));
    Report("exchange_ms", Median(exchange));
    Report("checkboxes_ms", Median(plain));
    Report("checkboxes", static_cast<double>(boxes.size()));
    return 0;
}

}  // namespace bench
