/*
 * Holds the error record that failing kernel code writes to and callers read afterwards. A
 * thread's own worker record takes precedence; otherwise the bound record is used, or a static one
 * when nothing is bound. Binding clears the record, so it must happen before the first error of a
 * job is recorded, and the contents have to be kept with KeepLastJobError before the job's record
 * goes away.
 */
#include "kernel/core/KernelError.h"

#include <cstdio>
#include <cstring>

namespace kernel {

namespace {

KernelError g_staticError;
KernelError* g_currentError = nullptr;
KernelError g_lastJobError;
thread_local KernelError* t_workerError = nullptr;  // a section worker's own record

void CopyText(char* dst, const char* text) {
    if (!text) text = "";
    std::size_t n = std::strlen(text);
    if (n > 255) n = 255;
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

}  // namespace

KernelError* CurrentKernelError() {
    if (t_workerError) return t_workerError;
    // Binding also clears the static record, so whatever it held before an unbind is lost here.
    if (!g_currentError) BindKernelError(nullptr);
    return g_currentError;
}

int SetKernelError(int code) {
    CurrentKernelError()->code = code;
    return code;
}

void SetKernelErrorFile(const char* text) { CopyText(CurrentKernelError()->fileName, text); }

void SetKernelErrorLine(const char* text) { CopyText(CurrentKernelError()->line, text); }

void BindKernelError(KernelError* record) {
    g_currentError = record ? record : &g_staticError;
    g_currentError->code = 0;
    g_currentError->fileName[0] = '\0';
    g_currentError->line[0] = '\0';
    g_currentError->valueCount = 0;
}

void UnbindKernelError() { g_currentError = nullptr; }

void KeepLastJobError(const KernelError& error) { g_lastJobError = error; }

const KernelError& LastJobError() { return g_lastJobError; }

int SetKernelParamError(int code, const char* key, const char* detail, std::initializer_list<double> values) {
    char line[256];
    std::snprintf(line, sizeof line, "%s%s", key ? key : "", detail ? detail : "");
    SetKernelErrorLine(line);
    KernelError* error = CurrentKernelError();
    // Earlier numbers are dropped first, and a fifth one would be ignored.
    error->valueCount = 0;
    for (double v : values)
        if (error->valueCount < 4) error->values[error->valueCount++] = v;
    return SetKernelError(code);
}
void BindWorkerKernelError(KernelError* record) { t_workerError = record; }

}  // namespace kernel
