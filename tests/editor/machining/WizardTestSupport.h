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
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningWizard.h"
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

// Stores named in the settings: milling tools in slots 0 ("Fraise 6") and 1
// ("Fraise 10"), a drill in slot 2, and their cutting data in "Acier"
// (material slot 3): tool 0 12000 rev/min, plunge 1.5, feed 8, depth 2;
// tool 1 15000, 2.5, 12, 3.
inline void InstallSampleStores()
{
    const std::string tools = TempFile("wizard.out");
    WriteBytes(tools, ToolStore({{0, "Fraise 6", 0, 2, 600, 0, 1500, 3000},
                                 {1, "Fraise 10", 0, 2, 1000, 0, 2000, 4000},
                                 {2, "Foret 5", 3, 3, 500, 11800, 2000, 3000}}));
    std::vector<std::uint8_t> prm(kCuttingDataFileSize, 0);
    const std::int32_t values[2][7] = {{12000, 150, 800, 200, 0, 0, 0}, {15000, 250, 1200, 300, 0, 0, 0}};
    for (int tool = 0; tool < 2; ++tool)
        for (int k = 0; k < 7; ++k)
            PutInt(prm, 4 + 4000 * static_cast<std::size_t>(k) + 4 * (50 * tool + 3), values[tool][k]);
    WriteBytes(TempFile("wizard.prm"), prm);
    const std::string materials = TempFile("wizard.mat");
    WriteBytes(materials, MaterialStore({{3, "Acier"}}));
    SetSetting("Outils et materiaux", "OutPath", tools);
    SetSetting("Outils et materiaux", "MatPath", materials);
}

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
// A shipped material, and the milling tools' places in the tool choice list
// (the store's milling tools in slot order).
constexpr const char kShippedMaterial[] = "MDF";
constexpr int kMill6Row = 4, kBall6Row = 10;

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
