/*
 * Moves the job's progress between phases and makes sure a negative callback reply ends up as the
 * recorded error, which the strategies pass up as their result.
 */
#include "kernel/strategies/StrategyProgress.h"

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionSlicing.h"

namespace kernel {

void NextProgressPhase() {
    ProgressState* progress = CurrentProgress();
    if (!progress) return;
    // The index stops at kProgressMaxPhases - 1; extra calls just restart the last phase.
    if (progress->currentPhase + 1 < kProgressMaxPhases) ++progress->currentPhase;
    progress->fraction = 0;
}

int ReportProgressFraction(double fraction) { return ReportSectionProgress(fraction); }

int ReportProgressPulse() {
    const KernelCallbacks* cb = CurrentCallbacks();
    if (!cb || !cb->progress) return 0;
    const int reply = cb->progress(nullptr);
    return reply < 0 ? SetKernelError(reply) : 0;
}

int RecordedResult(int rc) {
    if (rc < 0 && CurrentKernelError()->code == 0) SetKernelError(rc);
    return rc;
}

}  // namespace kernel
