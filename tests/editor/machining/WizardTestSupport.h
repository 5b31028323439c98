#pragma once
// A scripted stand-in for the wizard's step dialogs and computations: each
// dialog step takes the next scripted result (cancel when the script is
// spent) and records the step, its mode and its tool filter; a computation
// adds a small toolpath of the current record, as the real ones do.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningWizard.h"
#include "platform/profile/Profile.h"
#include "MachiningTestSupport.h"

namespace mtest {

struct ScriptedSteps : WizardStepRunner {
    std::deque<int> results;
    std::vector<int> steps;    // dialog steps shown and computations run (9 3D, 14 2D)
    std::vector<int> modes;    // of the dialog steps
    std::vector<int> filters;  // of the tool steps
    bool computeFails = false;
    // What the user does in a step before its result (set the kind, a feed).
    std::function<void(CCaoDoc&, int step)> onStep;

    ScriptedSteps() { SetWizardStepRunner(this); }
    ~ScriptedSteps() override
    {
        if (GetWizardStepRunner() == this)
            SetWizardStepRunner(nullptr);
    }

    WizardStepResult RunStep(CCaoDoc& doc, int step, int mode, int toolFilter) override
    {
        steps.push_back(step);
        modes.push_back(mode);
        if (step == kStepFirstTool || step == kStepFinishingTool)
            filters.push_back(toolFilter);
        if (onStep)
            onStep(doc, step);
        if (results.empty())
            return kResultCancel;
        const int r = results.front();
        results.pop_front();
        return r;
    }
    int Compute(CCaoDoc& doc, bool threeD) override
    {
        steps.push_back(threeD ? kStepCompute3D : kStepCompute2D);
        if (computeFails)
            return -1;
        doc.BeginUndoStep();  // a computation is one undo step
        auto path = std::make_unique<CTrajectoire3D>();
        ToolpathPassList list;
        ToolpathPass pass;
        pass.points = {0, 0, 0, 100, 0, 0};
        list.passes.push_back(pass);
        for (int i = 0; i < 2; ++i)
            path->SetPasses(i, list);
        path->SetMachiningRecord(doc.m_machining);
        doc.m_lastToolpath = doc.AddEntity(std::move(path));
        return 0;
    }
};

// The stores the suite ships, found as a user who never set a store finds
// them: seeded at their first use into a data folder of the test's own (set
// before the program starts), from the root folder the suite installs (set
// once the program has started: the test program lies outside that tree).
inline void UseOwnUserDataFolder()
{
    ::setenv("XDG_DATA_HOME", TempFile("data").c_str(), 1);
}
inline std::string ShippedRoot()
{
    return (fs::path(ZEPHAN_TEST_DATA_DIR) / "../../resources/Velmar3d").lexically_normal().string();
}
// For a program that is already running: the store settings back to never
// written, so that they name the user's copies of the shipped stores.
inline void UseShippedStores()
{
    UseOwnUserDataFolder();
    CaoAppServices& app = GetCaoAppServices();
    app.rootFolder = ShippedRoot();
    for (const char* entry : {"OutPath", "MatPath"})
        app.GetProfile().DeleteValue("Outils et materiaux", entry);
}
// A shipped material, and the milling tools' places in the tool choice list
// (the store's milling tools in slot order: the row is the slot).
constexpr const char kShippedMaterial[] = "MDF";
constexpr const char kOtherShippedMaterial[] = "Pin";
constexpr int kMill6Row = 4, kMill10Row = 6, kBall6Row = 10;

// The shipped cutting data of a tool in a material, as the program reads it.
inline CuttingDataValues ShippedCuttingData(CCaoDoc& doc, int toolSlot, const char* material)
{
    CuttingDataValues values{};
    EXPECT_EQ(ReadCuttingData(doc, &values, toolSlot, FindMaterial(doc, material)), 0) << toolSlot << material;
    return values;
}

// A closed w x h rectangle from the origin around a circle of radius r at its
// centre: the polyline's and the circle's indexes.
inline std::pair<int, int> AddRectangleAroundCircle(CCaoDoc& doc, double w, double h, double r)
{
    auto outline = std::make_unique<CPolyligne>();
    const double pts[] = {0, 0, 0, w, 0, 0, w, h, 0, 0, h, 0, 0, 0, 0};
    outline->SetPoints(5, pts);
    const int polyline = doc.AddEntity(std::move(outline));
    auto island = std::make_unique<CArcCercle>();
    const double centre[3] = {w / 2, h / 2, 0};
    island->SetCentre(centre);
    island->SetRadius(r);
    island->SetFullCircle(1);
    return {polyline, doc.AddEntity(std::move(island))};
}

}  // namespace mtest
