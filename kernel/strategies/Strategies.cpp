#include "kernel/strategies/Strategies.h"

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/CurvePairs.h"
#include "kernel/strategies/GuideProjection.h"
#include "kernel/strategies/Pencil.h"
#include "kernel/strategies/ParallelPasses.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/PolylineSections.h"
#include "kernel/strategies/RestMachining.h"
#include "kernel/strategies/ZLevelFinish.h"
#include "kernel/strategies/ZLevelRough.h"

namespace kernel {

namespace {

// The emitter and the pass builder hand a failing output callback's code up unchanged without
// recording it; the job answers with its recorded code, so record it here once, or a failed
// output would end the job as a success.
int Recorded(int rc) {
    if (rc < 0 && CurrentKernelError()->code == 0) SetKernelError(rc);
    return rc;
}
int OpenOutputService() { return Recorded(EmitterOpenOutput()); }
int CloseOutputService() { return Recorded(EmitterCloseOutput()); }
int ParallelPassesService() { return Recorded(BuildParallelPassesImpl()); }

}  // namespace

void RegisterKernelStrategies() {
    StrategyServices s = CurrentStrategyServices();
    s.openOutput = OpenOutputService;
    s.closeOutput = CloseOutputService;
    s.buildParallelPasses = ParallelPassesService;
    // Other strategies register their services below, one line each.
    s.profileAlongPolyline = ProfileAlongPolylineService;
    s.restMachining = RestMachiningImpl;
    s.recordRestContacts = RecordRestContactsImpl;
    s.applyRestMarks = ApplyRestMarksImpl;
    SetStrategyServices(s);
    SetKernelStrategy(KernelStrategy::PlaneParallelFinish, PlaneParallelFinish);
    SetKernelStrategy(KernelStrategy::ProjectGuideCurves, ProjectGuideCurves);
    SetKernelStrategy(KernelStrategy::MachineBetweenCurvePairs, MachineBetweenCurvePairs);
    SetKernelStrategy(KernelStrategy::FinishByZLevels, FinishByZLevels);
    SetKernelStrategy(KernelStrategy::RoughByZLevels, RoughByZLevels);
    SetKernelStrategy(KernelStrategy::RestMachining, RestMachiningImpl);
    SetKernelStrategy(KernelStrategy::PencilSinglePass, PencilSinglePass);
    SetKernelStrategy(KernelStrategy::PencilMultiPass, PencilMultiPass);
}

}  // namespace kernel
