#pragma once
// Emission of ordered plane-parallel passes: links that follow the surface, retracts,
// straight lead-ins and lead-outs checked against the part, and the feed kind of every move.
#include <cstdint>

#include "kernel/strategies/ParallelPasses.h"

namespace kernel {

// Two points (x, section position, z) in the section frame. Lead-in: points[1] is the pass's
// first point, points[0] the start of the lead. Lead-out: points[0] is the pass's last point,
// points[1] the end of the lead. count 1: no lead; 2: a usable lead.
struct LeadRecord {
    int32_t capacity = 2;
    int32_t count = 0;
    double points[2][3] = {};
};

int EmitPasses(PassList* list);
int EmitPass(const ParallelPass* pass);
int BuildLeadIn(const ParallelPass* pass, LeadRecord* lead);
int BuildLeadOut(const ParallelPass* pass, LeadRecord* lead);

// First and last point (x, z) of a pass in its cutting direction.
void PassFirstPoint(const ParallelPass* pass, double* x, double* z);
void PassLastPoint(const ParallelPass* pass, double* x, double* z);

}  // namespace kernel
