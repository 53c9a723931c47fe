// The About box: template 100 with its second line filled in at run time.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QString>
#include <string>

#include "ui/AboutDlg.h"
#include "ui/ControlIds.h"

namespace {

QLabel* Label(const CAboutDlg& dlg, int id) {
    return qobject_cast<QLabel*>(dlg.Control(id));
}

TEST(AboutBox, SecondLineCarriesTheProjectAndQtVersions) {
    // A version that did not reach the code would leave the line without a usable number.
    ASSERT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")
                    .match(QString::fromLatin1(KORVEX_VERSION))
                    .hasMatch())
        << KORVEX_VERSION;
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.ControlText(idc::kAboutVersion),
              std::string("Version ") + KORVEX_VERSION + ", Qt " + qVersion());
}

TEST(AboutBox, FirstLineStaysAsTheTemplateHasIt) {
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    int found = 0;
    for (const QLabel* label : dlg.Widget()->findChildren<QLabel*>())
        found += label->text() == QStringLiteral("KORVEX 1.0 版");
    EXPECT_EQ(found, 1);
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
