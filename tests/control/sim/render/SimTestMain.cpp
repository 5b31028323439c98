// One Qt application for the whole binary. Under a display (Xvfb) the windows are real X
// windows; without one they are offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/Testing.h"

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") != nullptr && std::getenv("ZEPHAN_SIM_OFFSCREEN") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The X client library drops the connection when the descriptor of a shared-memory
        // image reaches it ahead of its reply, behind a burst of events that exactly fills its
        // read buffer: the burst that follows the release of many windows at once makes it
        // likely for the next window's image. Images go through the socket instead.
        ::setenv("QT_XCB_NO_MITSHM", "1", 0);
    }
    ui::testing::EnsureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
