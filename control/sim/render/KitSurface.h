#pragma once
// Geometry of the model items: points, tangents and normals of curves and surfaces, their
// parameter ranges, the sample counts that keep chords within a tolerance, inversion of a point
// onto a surface, the wires of curves, the faces of a surface over its parameter rectangle and
// the placement of a slot's body.
#include <cstdint>
#include <functional>

#include "control/sim/render/KitModel.h"

namespace control::sim {

// B-spline basis: 0, or -1 for a degree of 20 or more (the text goes to standard output).
std::int32_t NspFindSpan(const float* knots, std::int32_t knotCount, std::int32_t degree, double t);
std::int32_t NspBasis(const float* knots, std::int32_t span, std::int32_t degree, double t, double* values,
                      double* derivatives);
// 0, or -1 when the spline cannot be evaluated.
std::int32_t NspPointTangent(const ItSpline& s, double t, KitVec& point, KitVec* tangent);
std::int32_t NspSampleCount(const ItSpline& s, double tolerance);

// Chord count of a curve given by its point function: n grows by a tenth plus one from start
// until two passes in a row keep every chord middle within the tolerance, or n passes 100;
// the result is n - 1.
std::int32_t KitAdaptiveSampleCount(const std::function<KitVec(double)>& at, double t0, double t1, std::int32_t start,
                                    double tolerance);

void CurveParamRange(std::int32_t kind, const void* record, double& t0, double& t1);
void CurvePoint(std::int32_t kind, const void* record, double t, KitVec& out);
void CurvePointTangent(std::int32_t kind, const void* record, double t, KitVec& point, KitVec& tangent);
std::int32_t CurveSampleCount(std::int32_t kind, const void* record, double tolerance);

void SurfParamRange(std::int32_t kind, const void* record, double& u0, double& u1, double& v0, double& v1);
void SurfPoint(std::int32_t kind, const void* record, double u, double v, KitVec& out);
void SurfPointNormal(std::int32_t kind, const void* record, double u, double v, KitVec& point, KitVec& normal);
void SurfSampleCounts(std::int32_t kind, const void* record, double tolerance, std::int32_t& nu, std::int32_t& nv);
// 1 with (u, v) when a surface point lies within the tolerance, else 0.
std::int32_t SurfInvertPoint(std::int32_t kind, const void* record, const KitVec& point, double tolerance,
                             double& u, double& v);

// Wires and faces added to a body; 0, or -1 when the body refused an addition.
std::int32_t WirePoint(ENT& body, std::int32_t item, const KitVec& point);
std::int32_t WireLine(ENT& body, std::int32_t item, const ItLine& line);
std::int32_t WireCurve(ENT& body, std::int32_t item, std::int32_t kind, const void* record, double tolerance);
std::int32_t SurfFacetsRect(ENT& body, std::int32_t item, std::int32_t kind, const void* record, double tolerance);
void BodyPlacementFromSlot(const KitModelSlot& slot, ENT& body);

}  // namespace control::sim
