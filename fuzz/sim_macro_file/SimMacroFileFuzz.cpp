// Any bytes as a macro file: never a crash, a token span outside its line, or a line whose word
// is outside the table; a loaded macro runs through the statement fetch line by line, with the
// arguments of a call, and its level ends after its last line.
#include <cstdint>
#include <cstring>

#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/render/KitWindow.h"
#include "fuzz/FuzzTempFile.h"

using namespace control::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::TempFile file("sim_macro_file");
    static const bool started = [] {
        KitSetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return 1; });
        ExprRegisterServices();
        StatementRegisterServices();
        MacroRegisterServices();
        InputRegisterServices();
        GrammarBuildMajors();
        return true;
    }();
    (void)started;
    if (!file.Write(data, size)) return 0;
    VarReset(0);
    GrammarRegisterArgs(0);
    MAJOR* word = GrammarFindMajorByWord("GOTO");
    if (MacroLoad(*word, file.Path()) == 0 && word->macro != nullptr) {
        const MACRO& m = *word->macro;
        for (std::int32_t i = 0; i < m.lineCount; ++i) {
            const MacroLine& l = m.lines[i];
            if (l.majorIndex >= KitMajorCount || l.ifIndex >= KitMajorCount) __builtin_trap();
            const std::size_t length = std::strlen(l.text);
            if (l.argPos > static_cast<std::int32_t>(length)) __builtin_trap();
            for (std::int32_t t = 0; t < l.tokenCount; ++t)
                if (l.kinds[t] == kTokenSpan && (l.values[t] < 0 || l.values[t] > static_cast<float>(length))) __builtin_trap();
        }
        KitStatement& call = KitStatementStack[6];
        StatementClear(call);
        AptParseStatement(call, "GOTO/1,2,3");
        if (m.lineCount > 0 && InputPush(kInputMacro, nullptr, word, &call) != 1) __builtin_trap();
        for (std::int32_t i = 0; i < m.lineCount; ++i) {
            KitStatement& s = StatementFetch();
            if (s.sourceLine != &m.lines[i]) __builtin_trap();
            StatementHasMacro(&s);
            if (KitStatementDepth != 0) __builtin_trap();
        }
        if (m.lineCount > 0 && (StatementFetch().major != GrammarFindMajorByCode(6522) || KitInputLevel != 0))
            __builtin_trap();
        for (std::int32_t i = 0; i < m.labelCount; ++i)
            if (m.labels[i].line < 0 || m.labels[i].line > m.lineCount) __builtin_trap();
    }
    InputReset();
    for (KitStatement& s : KitStatementStack) StatementClear(s);
    MacroFree(word->macro);
    word->macro = nullptr;
    StatementsFreeAll();
    return 0;
}
