#pragma once
// The files that describe a 3D machining to the toolpath kernel: one
// parameter file per job (0 roughing, 1 finishing, 2 rest machining) taken
// from the document's current machining record and the settings, and one
// geometry file of the selected surfaces (and, on request, the restriction
// surfaces and the zone curves). Both are written locale-free with CR LF
// line ends through the kernel's own text helpers.
#include <string>

#include "kernel/core/GeomFile.h"

class CCaoDoc;

// The text of job's parameter file (line ends as "\n").
std::string KernelParamText(CCaoDoc& doc, int job);
// 0, or -1 when the file cannot be created or written.
int WriteKernelParamFile(CCaoDoc& doc, const std::string& path, int job);
// 0; -1 when no surface is selected (no file made), when the file cannot be
// created, or when Stop is pressed in the document's progress window (the
// partly written file is left).
int WriteKernelGeometryFile(CCaoDoc& doc, const kernel::GeomSource& source);
