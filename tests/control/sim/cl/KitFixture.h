#pragma once
// A kit with nothing loaded, for each test: empty stores, tables and sites, no registered
// steps and no file readers (the language start-up installs them for the whole program), no
// allocation refused. What the kit shows on its message line (standard output
// without a message-line window) and in message boxes is collected.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim::testing {

class KitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKit();
        KitSetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return 1;
        });
    }
    void TearDown() override {
        KitSetMessageBoxHook(nullptr);
        ResetKit();
    }

    static void ResetKit() {
        SetKitServices({});
        KitSetAllocGuard({});
        for (std::int32_t kind = kInputClFile; kind <= kInputNcTape; ++kind) InputSetReader(kind, {});
        for (std::int32_t c = 0; c < kKitContexts; ++c) {
            StoreFree(c);
            VarReset(c);
        }
        KitSiteTable.Release();
        KitCurrentFileSlot = 0;
        KitCurrentContext = 0;
        KitToolContext = 0;
        KitVarContext = 0;
        KitLanguage = 1;
        KitMotionColours = {};
    }

    // The lines that an action shows on the message line. Only the action runs while standard
    // output is captured, so that the test's own reports stay visible.
    template <class Action>
    static std::vector<std::string> ShownBy(Action&& action) {
        ::testing::internal::CaptureStdout();
        action();
        std::istringstream out(::testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }

    // Slot 0 open for writing, with one file and one link (level 0, param 7).
    static FICHIER& OpenStore() {
        KitCurrentFileSlot = 0;
        KitFileSlots[0].active = 1;
        EXPECT_EQ(putfile(4, nullptr), 0);
        EXPECT_EQ(putlien(0, 7), 0);
        return KitFileSlots[0];
    }

    std::vector<std::string> boxes;
};

}  // namespace control::sim::testing
