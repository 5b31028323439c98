/*
 * Estimates how long a toolpath takes and writes cutting conditions back into its machining
 * record. The estimate walks the pass lists that the toolpath's record declares present, times
 * rapid moves by axis speed and other moves by length over feed, then scales the totals by a
 * preference. The caller's record supplies the conditions and receives the times, and the toolpath
 * is given an updated copy. A lighter entry point changes spindle speeds and material name without
 * timing anything.
 */
#include "editor/machining/MachiningTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/profile/Profile.h"
#include "platform/base/Numeric.h"

namespace {

// Null for a missing entity or another type, which both entry points turn into -1.
CTrajectoire3D* ToolpathAt(CCaoDoc& doc, int index)
{
    CEntite* e = doc.GetEntity(index);
    if (e == nullptr || e->GetType() != kEntTrajectoire3D)
        return nullptr;
    return dynamic_cast<CTrajectoire3D*>(e);
}

// A rapid speed of the machine in mm/s: the machine-control program keeps
// it in m/s as text.
double RapidSpeed(const platform::Profile& machine, const char* entry)
{
    std::string text = machine.GetString("Vitesses", entry, "0.0");
    if (text.size() > 259)
        text.resize(259);
    // "0.25" gives 250 mm/s; an absent setting gives 0, and the estimate then leaves that axis
    // out.
    return platform::SettingNumber(text) * 1000.0;
}

double Distance(const double* a, const double* b)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

int EstimateMachiningTime(CCaoDoc& doc, int index, MachiningRecord* record)
{
    CTrajectoire3D* path = ToolpathAt(doc, index);
    if (path == nullptr || record == nullptr)
        return -1;
    MachiningRecord& e = *path->GetMachiningRecord();
    // Indexed by pass list, so the order must stay roughing, finishing, rest job.
    const bool present[3] = {MachiningHasRoughing(e), MachiningHasFinishing(e),
                             MachiningHasRestJob(e)};

    const platform::Profile machine("Rastor");
    const double v[3] = {RapidSpeed(machine, "VitRapideX"), RapidSpeed(machine, "VitRapideY"),
                         RapidSpeed(machine, "VitRapideZ")};

    // Restarting from zero keeps repeated estimates on one record from adding up.
    record->roughingTime = 0.0;
    record->finishingTime = 0.0;
    for (int list = 0; list < CTrajectoire3D::kPassListCount; ++list) {
        if (!present[list])
            continue;
        // The rest job, list 2, shares the finishing conditions and adds to the finishing time.
        const CuttingDataValues& cut = list == 0 ? record->roughingCutting : record->finishingCutting;
        double& time = list == 0 ? record->roughingTime : record->finishingTime;
        for (ToolPass& pass : path->GetPassList(list)->passes) {
            const int n = pass.GetPointCount();
            if (pass.kind == 1) {
                for (int i = 1; i < n; ++i) {
                    const double* a = pass.GetPoint(i - 1);
                    const double* b = pass.GetPoint(i);
                    double t = 0.0;
                    // The axes are taken to move together, so the slowest sets the time: 100 mm at
                    // 200 mm/s and 30 mm at 50 mm/s take 0.6 s, not 1.1 s.
                    for (int axis = 0; axis < 3; ++axis)
                        if (v[axis] >= 1e-10)
                            t = std::max(t, std::fabs(b[axis] - a[axis]) / v[axis]);
                    time += t;
                }
                continue;
            }
            const double f = pass.kind == 2 ? cut.feed : cut.plungeFeed;
            // The estimate also changes the toolpath's passes: each one that is not rapid keeps
            // the feed used here.
            pass.feed = f;
            // A pass without feed adds no time, which avoids dividing by zero; a length of 300 at
            // feed 20 adds 15.
            if (f > 1e-10) {
                double length = 0.0;
                for (int i = 1; i < n; ++i)
                    length += Distance(pass.GetPoint(i - 1), pass.GetPoint(i));
                time += length / f;
            }
        }
    }
    const std::string coeffText =
        GetCaoAppServices().GetProfileString("Preferences\\Avances", "CoeffTime", "1.0");
    const double coeff = platform::SettingNumber(coeffText);
    record->roughingTime *= coeff;
    record->finishingTime *= coeff;

    // Working on a copy keeps every field not assigned below as the toolpath had it.
    MachiningRecord updated = e;
    if (MachiningHasRoughing(updated)) {
        updated.roughingCutting.spindleSpeed = record->roughingCutting.spindleSpeed;
        updated.roughingCutting.plungeFeed = record->roughingCutting.plungeFeed;
        updated.roughingCutting.feed = record->roughingCutting.feed;
        updated.roughingTime = record->roughingTime;
    }
    if (MachiningHasFinishing(updated)) {
        updated.finishingCutting.spindleSpeed = record->finishingCutting.spindleSpeed;
        updated.finishingCutting.plungeFeed = record->finishingCutting.plungeFeed;
        updated.finishingCutting.feed = record->finishingCutting.feed;
        updated.finishingTime = record->finishingTime;
    }
    std::memcpy(updated.materialName, record->materialName, sizeof updated.materialName);
    path->SetMachiningRecord(updated);
    return 0;
}

// Leaves feeds and times alone, since spindle speed plays no part in the estimate.
int UpdateToolpathSpeeds(CCaoDoc& doc, int index, const MachiningRecord* record)
{
    CTrajectoire3D* path = ToolpathAt(doc, index);
    if (path == nullptr || record == nullptr)
        return -1;
    MachiningRecord updated = *path->GetMachiningRecord();
    if (MachiningHasRoughing(updated))
        updated.roughingCutting.spindleSpeed = record->roughingCutting.spindleSpeed;
    if (MachiningHasFinishing(updated))
        updated.finishingCutting.spindleSpeed = record->finishingCutting.spindleSpeed;
    std::memcpy(updated.materialName, record->materialName, sizeof updated.materialName);
    path->SetMachiningRecord(updated);
    return 0;
}
