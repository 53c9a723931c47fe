// The About box: template 100 with its second line filled in at run time.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <string>

#include "ui/AboutDlg.h"
#include "ui/ControlIds.h"

namespace {

QLabel* Label(const CAboutDlg& dlg, int id) {
    return qobject_cast<QLabel*>(dlg.Control(id));
}

// How many of the box's labels read `text`.
int LabelsReading(const CAboutDlg& dlg, const QString& text) {
    int found = 0;
    for (const QLabel* label : dlg.Widget()->findChildren<QLabel*>())
        found += label->text() == text;
    return found;
}

TEST(AboutBox, SecondLineCarriesTheProjectAndQtVersions) {
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The Qt that runs, which may differ from the one the program was built against.
    EXPECT_EQ(LabelsReading(dlg, QStringLiteral("Version 1.0.0, Qt ") + qVersion()), 1);
}

TEST(AboutBox, FirstLineStaysAsTheTemplateHasIt) {
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(LabelsReading(dlg, QStringLiteral("KORVEX 1.0 版")), 1);
}

TEST(AboutBox, VersionLineFitsOnItsOneLine) {
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    const QLabel* label = Label(dlg, idc::kAboutVersion);
    ASSERT_NE(label, nullptr);
    // The label wraps long text, and its height holds one line: a longer text would be cut off.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
              label->contentsRect().width())
        << label->text().toStdString();
}

}  // namespace
