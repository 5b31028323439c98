/*
 * Feeds the interpreter one statement at a time from a stack of inputs, which are files or macros.
 * InputPush opens an input above the running one, StatementFetch reads from the top, and at the
 * end of an input InputPop closes it, goes back to the one below and hands out the EOF word. Files
 * are read through functions that InputSetReader must install before a push of their kind; macros
 * are read from the lines held by the grammar's words. The IF depth is shared by all levels, and
 * each level notes the depth it began at.
 */
#include "control/sim/cl/KitInput.h"

#include <cstring>
#include <string>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitVariables.h"
#include "platform/base/FileAccess.h"

namespace control::sim {

InputLevel KitInputLevels[kInputLevels];
// Index of the running level; it is -1 once the last input is popped, and the next push then fills
// level 0.
std::int32_t KitInputLevel = 0;
std::int32_t KitIfDepth = 0;
std::int32_t KitIfTaken[kIfLevels + 1];
std::int32_t KitIfSkipping[kIfLevels + 1];

namespace {

constexpr std::int32_t kCodeComment = 3011, kCodeEof = 6522, kCodeFini = 14000;

InputReader gReaders[kInputNcTape + 1];

bool IsFileKind(std::int32_t kind) { return kind == kInputClFile || kind == kInputApt || kind == kInputNcTape; }

// Forgets the stream without closing it, so an open file must be closed before its level is
// cleared.
void ClearLevel(InputLevel& level, std::int32_t kind) {
    level.file = nullptr;
    level.kind = kind;
    level.position = 0;
    // A negative limit means none; FetchStatement looks at it only for tapes.
    level.endLimit = -1;
    level.ifDepth = 0;
    level.text[0] = '\0';
    level.macro = nullptr;
    level.fileIndex = -1;
}

InputLevel* CurrentLevel() {
    return KitInputLevel >= 0 && KitInputLevel < kInputLevels ? &KitInputLevels[KitInputLevel] : nullptr;
}

void ReportOpenFailure(const std::string& what) {
    char text[kKitMessageSize];
    std::snprintf(text, sizeof text, "%s", what.c_str());
    KitReportError(MsgFormatText(3, 2, text));
}

// A macro level's arguments: those of the calling statement, or none.
void BindCall(std::int32_t level, KitStatement* caller) {
    static KitStatement none;
    KitStatement& source = caller != nullptr ? *caller : none;
    MacroBindArguments(0, source);
    // The level's own record is what InputPop binds to record 0 again when a macro called from
    // this one has ended.
    if (level > 0 && level < kMacroArgRecords) MacroBindArguments(level, source);
}

// The folder of a file kind, as the site gives it.
const char* KindFolder(std::int32_t kind) {
    const KitSite* site = KitCurrentSite();
    if (site == nullptr) return "";
    switch (kind) {
    case kInputClFile: return site->fields[SITE_CLFILE];
    case kInputApt: return site->fields[SITE_APT];
    case kInputNcTape: return site->fields[SITE_NCTAPE];
    default: return site->fields[SITE_MACRO];
    }
}

// A name equal to the current program file's name is taken as it is; any other name lives in
// the folder of its kind. A nested CADDS source text is read from its "_bcd" subfolder.
std::string InputPath(std::int32_t kind, const char* name, std::int32_t level) {
    char current[] = "FICHIER.nom";
    const std::int32_t index = VarLookup(current, nullptr, nullptr);
    const VARIABLE* entry = index >= 0 ? &VarTable().entries[index] : nullptr;
    const auto* program = entry != nullptr && entry->kind == STRING ? static_cast<const VarString*>(entry->value) : nullptr;
    std::string path = name;
    if (program == nullptr || program->text == nullptr || path != program->text) {
        // Any other name is a file of the kind's folder: it never leaves it.
        if (path.empty() || path == "." || path == ".." || path.find_first_of("/\\") != std::string::npos) return {};
        path = std::string(KindFolder(kind)) + "\\" + path;
    }
    if (level > 0 && kind == kInputApt && ClDialect() == 1) {
        const std::size_t cut = path.find_last_of("/\\");
        // For a nested source D:\apt\part.src the cut falls on the last separator and the result
        // is D:\apt\_bcd/part.src.
        path.insert(cut == std::string::npos ? 0 : cut + 1, "_bcd/");
    }
    return path;
}

std::int32_t PushMacro(std::int32_t level, MAJOR* word, KitStatement* caller) {
    InputLevel& l = KitInputLevels[level];
    if (word == nullptr || word->macro == nullptr || word->macro->lineCount <= 0) {
        if (word != nullptr)
            ReportOpenFailure(word->word);
        else
            KitReportError(MsgText(3, 2));
        return 0;
    }
    l.macro = word;
    // InputPop compares the depth with this value to find an IF that the macro left open.
    l.ifDepth = KitIfDepth;
    BindCall(level, caller);
    const KitSite* site = KitCurrentSite();
    const std::string file = std::string(site != nullptr ? site->fields[SITE_MACRO] : "") + "\\" + word->word;
    l.fileIndex = putfile(kInputMacro, file.c_str());
    return 1;
}

std::int32_t PushFile(std::int32_t level, std::int32_t kind, const char* name) {
    InputLevel& l = KitInputLevels[level];
    const InputReader& reader = gReaders[kind];
    const std::string path = name != nullptr ? InputPath(kind, name, level) : std::string();
    // Settled before the file is opened, so no stream is opened for a kind without a reader. APT
    // sources arrive as text still to be parsed, the other kinds as statements.
    const bool readable = kind == kInputApt ? reader.readText != nullptr : reader.readStatement != nullptr;
    std::FILE* file = readable && !path.empty()
                          ? platform::OpenStreamForReading(KitResolvePath(path.c_str()), kInputFileMaxBytes)
                          : nullptr;
    if (file == nullptr) {
        // InputPath answers an empty path for a name it refuses, and the message then shows the
        // name as it was given.
        ReportOpenFailure(path.empty() && name != nullptr ? name : path);
        return 0;
    }
    l.file = file;
    if (reader.opened != nullptr) reader.opened(l);
    l.ifDepth = KitIfDepth;
    l.fileIndex = putfile(kind, path.c_str());
    return 1;
}

// A statement text of an APT source, its comment, or nothing. Kept apart: its strings would
// weigh on the fetching of every other statement.
[[gnu::noinline]] void FetchAptText(InputLevel& level, KitStatement& statement) {
    std::string text, label, comment;
    std::int32_t lineOffset = 0;
    if (gReaders[kInputApt].readText(level, text, label, comment, lineOffset) != 0) {
        // The ending function can keep the level alive by answering nonzero; the statement is then
        // whatever that function left in it.
        const auto ending = gReaders[kInputApt].ending;
        if (ending == nullptr || ending(level, statement) == 0) InputPop(&statement.major);
        return;
    }
    // The label only marks the place; nothing jumps to it in a source text.
    if (!text.empty()) {
        AptParseStatement(statement, text.c_str());
        std::snprintf(level.text, sizeof level.text, "%s", text.c_str());
    } else if (!comment.empty()) {
        statement.major = GrammarFindMajorByCode(kCodeComment);
        std::snprintf(statement.name, sizeof statement.name, "%s", comment.c_str());
        std::snprintf(level.text, sizeof level.text, "%s", comment.c_str());
    } else {
        return;
    }
    putlien(KitInputLevel, lineOffset);
}

[[gnu::noinline]] void FetchMacroLine(InputLevel& level, KitStatement& statement) {
    const MACRO* macro = level.macro != nullptr ? level.macro->macro : nullptr;
    // This also holds when GrammarFree has released the macro while it was running: the word then
    // has no macro, and the level ends as if its lines were used up.
    if (macro == nullptr || level.position < 0 || level.position >= macro->lineCount) {
        InputPop(&statement.major);
        return;
    }
    // The position moves on before the line is used, so after a macro called from this line has
    // ended, reading goes on with the next line.
    const MacroLine& line = macro->lines[level.position++];
    statement.sourceLine = &line;
    const bool condition = line.ifIndex >= 0 && line.ifIndex < KitMajorCount;
    // A plain line in a skipped branch records no offset, while a condition line does so whether
    // or not its branch is skipped.
    if (condition || StatementSkipped() == 0) putlien(KitInputLevel, line.lineOffset);
    if (condition) {
        statement.major = &KitMajors[line.ifIndex];
        std::snprintf(statement.name, sizeof statement.name, "%s", line.condition != nullptr ? line.condition : "");
    } else {
        MacroLineToStatement(line, statement);
    }
}

void FetchStatement(InputLevel& level, KitStatement& statement) {
    const InputReader& reader = gReaders[level.kind];
    // With an endLimit of 500, a tape at position 500 or beyond ends without a call of the reader.
    // The tests run left to right, so a missing reader is not called either.
    if (reader.readStatement == nullptr || (level.kind == kInputNcTape && level.endLimit >= 0 && level.position >= level.endLimit) ||
        reader.readStatement(level, statement) != 0)
        InputPop(&statement.major);
}

const char* RunningMacroWord() {
    // The answer is null while a file is running, even when a macro waits below it on the stack.
    const InputLevel* level = CurrentLevel();
    return level != nullptr && level->kind == kInputMacro && level->macro != nullptr ? level->macro->word : nullptr;
}

}  // namespace

std::int32_t StatementSkipped() {
    if (KitIfDepth <= 0) return 0;
    // The arrays have kIfLevels + 1 entries, so deeper IFs share the last slot instead of reading
    // past the end.
    return KitIfSkipping[KitIfDepth < kIfLevels ? KitIfDepth : kIfLevels] != 0 ? 1 : 0;
}

void InputSetReader(std::int32_t kind, const InputReader& reader) {
    if (IsFileKind(kind)) gReaders[kind] = reader;
}

std::int32_t InputPush(std::int32_t kind, const char* name, MAJOR* word, KitStatement* caller) {
    const std::int32_t level = KitInputLevel + 1;
    if (level >= kInputLevels) {
        KitReportError(MsgText(3, 1));
        return 0;
    }
    if (kind != kInputMacro && !IsFileKind(kind)) {
        ReportOpenFailure(name != nullptr ? name : "");
        return 0;
    }
    ClearLevel(KitInputLevels[level], kind);
    const std::int32_t pushed = kind == kInputMacro ? PushMacro(level, word, caller) : PushFile(level, kind, name);
    if (pushed == 0) return 0;
    // The index moves only once the input is open. Until then the new level lies above the running
    // one, so after a failed push the former input simply goes on.
    KitInputLevel = level;
    // A first input after everything was popped starts with the program's opening macro, when
    // the site has one.
    if (level == 0) {
        // The macro goes on level 1 and so runs before the first statement of the input below it.
        // The inner call cannot come back here, because its level is not 0, and its failure does
        // not undo the outer push.
        MAJOR* init = GrammarFindMajorByCode(14001);
        if (init != nullptr && init->macro != nullptr) InputPush(kInputMacro, nullptr, init, nullptr);
    }
    return 1;
}

void InputPop(MAJOR** eof) {
    // Set before the stack is looked at, so the caller gets the EOF word even when nothing is left
    // to pop.
    if (eof != nullptr) *eof = GrammarFindMajorByCode(kCodeEof);
    InputLevel* level = CurrentLevel();
    if (level == nullptr) return;
    if (level->file != nullptr) {
        // The closed function runs while the stream is still open and the level still points to
        // it.
        if (const auto closed = gReaders[level->kind].closed; closed != nullptr) closed(*level);
        std::fclose(level->file);
        level->file = nullptr;
    }
    if (level->kind == kInputMacro && KitIfDepth != level->ifDepth) {
        KitReportError(MsgText(3, 7));
        // The caller goes on at the depth it had; an IF left open inside the macro must not
        // make it skip its own statements.
        KitIfDepth = level->ifDepth;
    }
    --KitInputLevel;
    const InputLevel* below = CurrentLevel();
    if (below == nullptr) return;
    getfile(below->fileIndex);
    // When a macro on level 2 ends and returns to one on level 1, record 0 still has the arguments
    // of level 2, so it is bound again from record 1. Level 0 is left out because record 0 would
    // be its own source.
    if (below->kind == kInputMacro && KitInputLevel > 0 && KitInputLevel < kMacroArgRecords)
        MacroBindArguments(0, MacroArgRecords[KitInputLevel]);
}

void InputReset() {
    // Closed as they are: an IF left open is no fault of a reset.
    for (InputLevel& l : KitInputLevels) {
        if (l.file != nullptr) {
            if (const auto closed = gReaders[l.kind].closed; closed != nullptr) closed(l);
            std::fclose(l.file);
        }
        ClearLevel(l, 0);
    }
    // The running level is now an empty level 0, so the next push lands on level 1 and does not
    // start the opening macro.
    KitInputLevel = 0;
    KitIfDepth = 0;
    std::memset(KitIfTaken, 0, sizeof KitIfTaken);
    std::memset(KitIfSkipping, 0, sizeof KitIfSkipping);
}

// The reference is to the single statement at KitStatementStack[0], which the next fetch
// overwrites. The end of an input takes a fetch of its own, which returns the EOF word unless an
// APT ending function steps in; the next fetch reads from the level below. With no level left, the
// statement comes back as StatementClear left it, without the EOF word.
KitStatement& StatementFetch() {
    KitStatement& statement = KitStatementStack[0];
    StatementClear(statement);
    KitStatementDepth = 0;
    VarTable().tempCounter = 0;
    InputLevel* level = CurrentLevel();
    if (level == nullptr) return statement;
    level->text[0] = '\0';
    switch (level->kind) {
    case kInputClFile:
    case kInputNcTape: FetchStatement(*level, statement); break;
    case kInputApt:
        if (gReaders[kInputApt].readText == nullptr)
            InputPop(&statement.major);
        else
            FetchAptText(*level, statement);
        break;
    case kInputMacro: FetchMacroLine(*level, statement); break;
    default: break;
    }
    return statement;
}

// Answers the macro to run in place of the statement, or null when the word is to run built in. A
// GOTO inside the macro of GOTO gets null, since it would otherwise start the same macro again
// without end. Only the running level is compared, so a GOTO in another macro called from there
// does start it again, within the limit of kInputLevels.
MACRO* StatementHasMacro(KitStatement* statement) {
    if (statement == nullptr || statement->major == nullptr || statement->major->code == kCodeFini) return nullptr;
    const InputLevel* level = CurrentLevel();
    if (level == nullptr || level->kind != kInputMacro || level->macro != statement->major) return statement->major->macro;
    if (statement->major->macro == nullptr) return nullptr;
    // The macro's own word runs built in; without arguments of its own it takes the macro's.
    bool present = false;
    for (std::int32_t i = 0; i < statement->argCount && !present; ++i) present = statement->args[i].present > 0;
    if (!present) MacroBindArguments(-1, MacroArgRecords[0]);
    return nullptr;
}

void InputRegisterServices() {
    KitServices services = CurrentKitServices();
    services.runningMacroWord = &RunningMacroWord;
    SetKitServices(services);
}

}  // namespace control::sim
