// Any text as a numeric expression, a text expression and an assignment: never a crash, an
// endless evaluation or a nesting left raised.
#include <cstdint>
#include <string>

#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitStatement.h"
#include "control/sim/render/KitWindow.h"

using namespace control::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        KitSetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return 1; });
        ExprRegisterServices();
        GrammarBuildMajors();
        return true;
    }();
    (void)started;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Keeps only what a C string can carry: the bytes "A+1", zero, "T" give "A+1", and without a
    // zero find returns npos, so the whole text stays.
    const std::string line = text.substr(0, text.find('\0'));
    VarReset(0);
    static float a = 2, t[3] = {1, 2, 3};
    static char s[16] = "HELLO";
    VarBind("A", 1, &a, nullptr);
    VarBind("T", 3, t, nullptr);
    VarBindString("S", 15, s);
    ExprEvaluate(line.c_str());
    // The text returned belongs to the caller, so it is freed at once.
    KitFree(StrEvaluate(line.c_str()));
    float out[9];
    ExprPositionFunction(line.c_str(), out);
    ExprPlaneFunction(line.c_str(), out);
    KitStatement& st = KitStatementStack[0];
    StatementClear(st);
    // The depth is global and outlives a call; zeroed here, it lets the check below cover just the
    // two parses and the assignment.
    KitStatementDepth = 0;
    // With its prefix the statement is at most 202 characters, the GOTO one 205.
    AptParseStatement(st, ("X=" + line.substr(0, 200)).c_str());
    if (st.major != nullptr) VarAssign(st);
    StatementClear(st);
    AptParseStatement(st, ("GOTO/" + line.substr(0, 200)).c_str());
    if (KitStatementDepth != 0) __builtin_trap();
    StatementsFreeAll();
    return 0;
}
