// The About box: template 100 with its second line filled in at run time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QtTest/QTest>
#include <string>

#include "ui/AboutDlg.h"
#include "ui/Templates.h"

namespace {

// The second line has no id: it is reached by its row in the template.
QLabel* VersionLine(const CAboutDlg& dlg) {
    return qobject_cast<QLabel*>(dlg.ControlAt(kAboutVersionRow));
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
    const QLabel* label = VersionLine(dlg);
    ASSERT_NE(label, nullptr);
    // The label wraps long text, and its height holds one line: a longer text would be cut off.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
              label->contentsRect().width())
        << label->text().toStdString();
}

TEST(AboutBox, OpensOnItsDefaultButtonWhichReturnPresses) {
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.Widget()->show();
    dlg.Widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.Widget()));
    auto* ok = qobject_cast<QPushButton*>(dlg.Control(fw::kIdOk));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    EXPECT_TRUE(ok->isDefault());
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_FALSE(dlg.Widget()->isVisible());
    EXPECT_EQ(qobject_cast<QDialog*>(dlg.Widget())->result(), fw::kIdOk);
}

}  // namespace
