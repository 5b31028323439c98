#pragma once
// Helpers of the strategy tests: a recording output callback and a bound job fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/core/KernelJob.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/Strategies.h"
#include "tests/kernel/strategies/ToolGeometry.h"

namespace kernel::testing {



struct OutputOp {
    int op;
    int arg;
    double p[3];
};

inline std::vector<OutputOp>& RecordedOps() {
    static std::vector<OutputOp> ops;
    return ops;
}
inline int& FailAtOp() {  // index of the call that fails (-1: none)
    static int n = -1;
    return n;
}

inline int RecordOutput(const double point[3], int32_t arg, int32_t op) {
    std::vector<OutputOp>& ops = RecordedOps();
    if (FailAtOp() == int(ops.size())) return -4;
    ops.push_back({op, arg, {point[0], point[1], point[2]}});
    return 1;  // positive answers count as success
}

// A fresh job bound as the current one, its output recorded.
class BoundJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterKernelStrategies();
        job_ = CreateKernelJob();
        ASSERT_NE(job_, nullptr);
        BindKernelJob(job_);
        job_->callbacks.output = RecordOutput;
        RecordedOps().clear();
        FailAtOp() = -1;
        ResetPointEmitter();
        job_->work.clearanceHeight = 20;
        job_->params.ClearPlaneType = 0;
        job_->params.ApproachPlaneType = 0;
        job_->params.ApproachPlaneZabs = 100;
        job_->params.ToolTip = false;
    }
    void TearDown() override {
        BindKernelJob(nullptr);
        FreeKernelJob(job_);
    }
    std::vector<OutputOp> Ops(int op) const {
        std::vector<OutputOp> out;
        for (const OutputOp& o : RecordedOps())
            if (o.op == op) out.push_back(o);
        return out;
    }
    KernelJob* job_ = nullptr;
};

}  // namespace kernel::testing
