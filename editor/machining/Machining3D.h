#pragma once
// The 3D machinings (roughing, finishing and the rest pass) computed by the
// toolpath kernel in the editor's process: the jobs are described as files
// in a working folder, run one after the other, and their toolpath files
// read back into the pass lists of one new toolpath entity.
#include <string>

#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningTexts.h"

class CCaoDoc;
namespace kernel {
struct ProgressState;
}

// Prompts of the computation steps.
inline constexpr int kPromptWritingFiles = 144;
inline constexpr int kPromptRoughing = 138;
inline constexpr int kPromptFinishing = 139;
inline constexpr int kPromptRest = 140;
inline constexpr int kPromptAssembling = 141;

// The kernel's working folder: settings "Temp" / "Path", else a folder of
// the user's own (made when missing). On a folder that cannot be made or
// written, or a path too long for the kernel's files, shows a message and
// returns -1.
int KernelWorkFolder(CCaoDoc& doc, std::string& folder);
// The job files of a folder ("mrdl<job>.prm", "mrdl<job>.prc", "mrdl.geo").
std::string KernelParamPath(const std::string& folder, int job);
std::string KernelToolpathPath(const std::string& folder, int job);
std::string KernelGeometryPath(const std::string& folder);

// Reads a text toolpath file into the list (cleared first); feeds 0. 0, or
// -1 when the file cannot be read, is damaged or holds a non-finite number
// (the list is then empty).
int ReadKernelToolpathFile(const std::string& path, PassList* list);

// The position a kernel progress state gives: fraction x weight of the
// current phase + the weights of the phases before it; 0 for a phase
// outside the weights.
int KernelProgressPosition(const kernel::ProgressState& state);

// Registers the kernel's strategies and the editor's progress hook (once).
void PrepareKernel();

// Computes the current record's 3D machining on the selection; 0 (the new
// toolpath's index in m_lastToolpath, its time estimated), or -1: nothing
// added, the record unchanged. A failure the user did not ask for (Stop) is
// shown: the folder, the file that could not be written or read, or the
// kernel's code.
int Compute3DToolpath(CCaoDoc& doc);
