#pragma once
// Progress and result helpers shared by the kernel strategies.
namespace kernel {

// Moves the job's progress to its next phase, fraction 0 (nothing reported).
void NextProgressPhase();
// Sets the fraction of the current phase and reports it; 0 or the callback's negative
// reply (recorded).
int ReportProgressFraction(double fraction);
// Calls the progress callback without a progress record, so that a long loop can be
// stopped; 0 or the negative reply (recorded).
int ReportProgressPulse();
// Records a negative result that no one recorded yet (an output callback's code) and
// returns it unchanged.
int RecordedResult(int rc);

}  // namespace kernel
