// Main of the widget tests: one QApplication (offscreen unless the caller chose
// a platform) with the main dispatch queue hosted by its event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/ui/frame/base/MainQueueHost.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    kestovar::ui::MainQueueHost host;
    return RUN_ALL_TESTS();
}
