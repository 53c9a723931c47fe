// korvex-bench-minimal: the smallest Qt Widgets dialog program, the start-up baseline.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "bench/FirstShow.h"

// Builds a label and an OK button as children of a stack dialog, which frees them before the
// application goes, then blocks in exec() until the dialog closes; accepted or rejected, the exit
// code is 0.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Minimal"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("A minimal dialog"), &dialog));
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(ok);
    bench::FirstShowProbe probe;
    dialog.exec();
    return 0;
}
