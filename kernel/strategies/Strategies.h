#pragma once
// Installs the strategies' services into the kernel core: the toolpath emitter's output
// seams, the plane-parallel pass builder, and the other strategies' entry points. Call once
// before running jobs (idempotent).
namespace kernel {

void RegisterKernelStrategies();

}  // namespace kernel
