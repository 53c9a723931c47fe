// main() of the tests that need Qt: an application object on this thread, which becomes the
// UI thread, and the program's resources.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/AppResources.h"
#include "framework/Application.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Widget tests never need a screen; test discovery at build time runs without one too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    fw::InitialiseToolkit();
    RegisterKorvexResources();
    return RUN_ALL_TESTS();
}
