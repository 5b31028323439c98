/*
 * Registers the services of the language modules, resets input and interpreter, then sets up the
 * contexts one after another and reads the macros last. Some steps take the context as an
 * argument, while the variable bindings carry none, so KitVarContext has to be set before them.
 * Both context globals end at 0.
 */
#include "control/sim/cl/KitLanguageInit.h"

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitGrammar.h"
#include "control/sim/cl/KitClMotion.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"

namespace control::sim {

namespace {

constexpr std::int32_t kProgramNameChars = 80;

// The variables every context knows about its file slot.
void BindFileSlotVariables(std::int32_t context) {
    // This binds the same global in both contexts, while the level below is bound to the context's
    // own slot.
    VarBind("FICHIER.num", 1, nullptr, &KitCurrentFileSlot);
    VarBind("FICHIER.niveau", 1, nullptr, &KitFileSlots[context].level);
    VarBindString("FICHIER.nom", kProgramNameChars, nullptr);
    VarBind("FICHIER.format", 1, nullptr, nullptr);
}

}  // namespace

std::int32_t KitLanguageInit(const char* path, const KitSite* site) {
    GrammarRegisterServices();
    StatementRegisterServices();
    MacroRegisterServices();
    ExprRegisterServices();
    ControlFileRegisterServices();
    EtatRegisterServices();
    KitToolRegisterServices();
    InputRegisterServices();
    InputRegisterReaders();
    IsoRegisterServices();
    ClMotionRegisterServices();
    InputReset();
    InterpreterReset();

    GrammarBuildMajors();
    if (site == nullptr) site = KitCurrentSite();
    const char* control = path != nullptr && site != nullptr ? site->fields[SITE_CONTROL] : nullptr;
    std::int32_t result = 0;
    for (std::int32_t context = 0; context < kKitContexts; ++context) {
        VarReset(context);
        KitVarContext = context;
        // A failure is only remembered: the remaining steps and contexts still run, and a later
        // success does not clear it.
        if (EtatInit(context, control) != 0) result = -1;
        KitToolLibInit(context);
        KitToolLibRead(context);
        KitLoadedToolsClear(context);
        StoreReset(context);
        GrammarRegisterArgs(context);
        EtatRegisterVariables(context);
        // Set again so that the bindings do not depend on what the calls above left there.
        KitVarContext = context;
        BindFileSlotVariables(context);
        // Taken after the built-in variables are registered; one added below this line would not
        // be counted as a system variable.
        VarTable().systemCount = VarTable().entries.count;
    }
    KitCurrentContext = 0;
    KitVarContext = 0;
    MacroLoadAll(0);
    VarSetBaseline(0, 1);
    KitVarContext = 0;
    return result;
}

}  // namespace control::sim
