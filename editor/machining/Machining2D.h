#pragma once
// The 2D machinings (drilling, tool centre along the drawing, contouring,
// pockets with islands) computed from the selected drawing with the
// document's current machining record. Each computation adds toolpath
// entities whose pass lists hold the tool-centre paths in the drawing's
// plane; depth levels, drilling cycles and the links between passes are the
// machining file writer's.
#include <vector>

#include "editor/entities/Trajectoire3D.h"
#include "editor/geometry/Contour.h"

class CCaoDoc;

// Message shown when the pocket overlap cannot give a usable step.
inline constexpr const char* kOverlapRefusedText =
    "Le recouvrement des passes de poche doit être compris entre 0 et 100 % (100 exclu).";
// Whether a pocket overlap (per cent of the tool) gives the pocket a step it moves on by.
inline bool PocketOverlapComputed(double percent) { return percent >= 0.0 && percent < 100.0; }

// Runs the whole computation on the selection; 0, or -1 when a pocket's
// overlap is 100 % or more, or negative (refused with a message, nothing
// computed). Shows message 228 when some contour gave no path.
int Compute2DMachining(CCaoDoc& doc);
// One contour per selected entity (per outline group for texts).
void ChainSelectionContours(CCaoDoc& doc, CListeContours& contours,
                            const std::vector<int>& selected);
// One toolpath for all the holes: one plunge pass per element start.
void ComputeDrillingMachining(CCaoDoc& doc, CListeContours& contours);
void ComputeToolCentreMachining(CCaoDoc& doc, CListeContours& contours);
// Clears allMachinable when some contour gave no path.
void ComputeContourMachining(CCaoDoc& doc, CListeContours& contours, bool& allMachinable);
// The offset paths of one contour: rings from the outside inwards, islands
// and split pieces as passes of their own, each followed by an empty
// contour (a pass break).
void OffsetContourRings(CCaoDoc& doc, const CContour& source, CListeContours& result,
                        bool firstRing, double toolWidth, CListeContours* islands,
                        bool finishingPass);
// Turns a contour into feed passes (a new pass at every break); with append
// it continues the list's last pass. The list's first pass takes the
// finishing feed (the feed slot of the roughing values) or the feed of the
// finishing values. Returns true.
bool ContourToPasses(CCaoDoc& doc, const CContour& contour, PassList& list, bool append,
                     bool finishingFeed);
