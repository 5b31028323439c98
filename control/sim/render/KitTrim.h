#pragma once
// Faces of a trimmed surface, made only inside its loops: the loops become polygons in the
// surface's parameter space, lines of constant v are laid through every polygon vertex and
// along the grid of the surface's sample counts, and each strip between two lines is cut by
// the polygon edges into spans that become triangles and quadrilaterals, corners shared by
// index. The loops also become wire chains of the body.
#include <cstdint>

#include "control/sim/render/KitModel.h"

namespace control::sim {

// The nearest multiple of 4e-06.
double TessSnap(double x);
// Adds the faces and loop wires of a bounded surface with trimming loops to the body.
// 0, or -1 when storage was refused (the allocation text is shown).
std::int32_t SurfFacetsTrimmed(std::int32_t item, const ItBounded& surface, ENT& body, double tolerance);
// Releases the work lists kept between the surfaces of one facet build.
void TessFreeAll();

}  // namespace control::sim
