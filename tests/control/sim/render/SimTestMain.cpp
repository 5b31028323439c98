// One Qt application for the whole binary. Under a display (Xvfb) the windows are real X
// windows; without one they are offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/Testing.h"

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") != nullptr && std::getenv("ZEPHAN_SIM_OFFSCREEN") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ui::testing::EnsureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
