#pragma once
// A scripted stand-in for the wizard's step dialogs and computations: each
// dialog step takes the next scripted result (cancel when the script is
// spent) and records the step, its mode and its tool filter; a computation
// adds a small toolpath of the current record, as the real ones do.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningWizard.h"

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
    ~ScriptedSteps() override { SetWizardStepRunner(nullptr); }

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

}  // namespace mtest
