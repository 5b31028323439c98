#pragma once
// The windows on the program's own simulation kit, started once for a suite on the shipped
// machine; the run window closed after each test.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <string>

#include "RastorLoadFixture.h"
#include "control/app/ProgramKit.h"
#include "control/app/RunWindow.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/render/KitFacade.h"

namespace rastor::testing {

class ProgramKitFixture : public RastorLoad {
protected:
    // The kit on the shipped machine's files, its background in the given colour.
    static void StartKit(int red, int green, int blue)
    {
        ui::testing::EnsureApplication();
        control::sim::KitSetBaseFolder(std::string(RASTOR_RESOURCES));
        ASSERT_EQ(control::sim::KitInit(uint8_t(red), uint8_t(green), uint8_t(blue), 20, "Simulation\\Ostrel.dat"), 0);
    }
    void SetUp() override
    {
        RastorLoad::SetUp();
        SetKit(&ProgramKit());
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
    }
    void TearDown() override
    {
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
        SetRunWindowReady(false);
        RastorLoad::TearDown();
    }
    // A click on a control of the run window, as the user's; a greyed one cannot be clicked.
    static void ClickRun(unsigned id)
    {
        ASSERT_EQ(ui::testing::ClickButton(ui::testing::FindControl(RunWindow().Widget(), id)), "");
        ui::testing::ProcessEvents();
    }
};

}  // namespace rastor::testing
