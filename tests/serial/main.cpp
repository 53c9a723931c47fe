#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "framework/UiThread.h"

int main(int argc, char** argv) {
    // The trace switch is read once, on first use, and the tests check the port's trace lines.
    setenv("KORVEX_TRACE", "1", 0);
    QCoreApplication app(argc, argv);
    fw::AttachUiThread();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
