#pragma once
// Test models of the curve-strategy tests: meshes, a job holding one of them, and a sampler
// of the model's facets that measures how deep a tool would cut into it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelJob.h"
#include "tests/kernel/core/ModelSamples.h"
#include "tests/kernel/core/SectionTestModels.h"

namespace kernel::guidetesting {

using kernel::testing::HeightFieldMesh;
using kernel::testing::HemisphereMesh;
using kernel::testing::MakeMeshJob;
using kernel::testing::ModelSamples;

}  // namespace kernel::guidetesting
