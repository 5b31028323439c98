/*
 * Keeps a table of folder names, fills each record from built-in texts or environment variables,
 * and turns the stored names into real paths. SiteCreateForKit goes through SiteNew, which makes
 * room in the table and has SiteLoadDirectories fill the record before single fields are
 * overwritten. The folder getters read the record at KitCurrentSiteIndex. KitResolvePath does not
 * look at the table: it depends only on its argument, the base folder and what exists on disk.
 * KitReleaseAll hands most of its work to the registered services and skips those that are null.
 */
#include "control/sim/cl/KitSite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitVariables.h"
#include "platform/base/Paths.h"

namespace control::sim {

KitArray<KitSite> KitSiteTable;
std::int32_t KitCurrentSiteIndex = 0;

namespace {

// The position in the table picks the field: entry i fills field i + 1, so the order must follow
// the SITE_ values. "outil" is entry 6 and lands in SITE_OUTIL, which is 7.
struct SiteDefault {
    const char* text;
    const char* variable;
};
// Fields 1 to 11.
constexpr SiteDefault kDefaults[] = {
    {"control", "LMR_CONTROL"}, {"grammar", "LMR_GRAMMAR"}, {"macro", "LMR_MACRO"},     {"clfile", "LMR_CLFILE"},
    {"apt", "LMR_APT"},         {"nctape", "LMR_NCTAPE"},   {"outil", "LMR_OUTIL"},     {"machine", "LMR_MACHINE"},
    {"config", "LMR_CONFIG"},   {"model", "LMR_MODEL"},     {"", "LMR_CLTYPE"},
};

std::string gBaseFolder;
// Kept apart from the text, so that an empty folder set by the program does not fall back to the
// root folder.
bool gBaseSet = false;

bool Fits(const char* text) { return std::strlen(text) < static_cast<std::size_t>(kSiteFieldSize); }

// A text too long for a site field: "line too long" with what it came from.
void WarnTooLong(const char* what) {
    char copy[kKitMessageSize];
    std::snprintf(copy, sizeof copy, "%s", what);
    KitReportWarning(MsgFormatText(3, 12, copy));
}

// Cuts at 255 characters without a report, so a caller that must refuse a long text tests its
// length first.
void SetField(KitSite& site, int field, const char* text) {
    std::snprintf(site.fields[field], kSiteFieldSize, "%s", text);
}

std::string FolderWithBackslash(int field) {
    const KitSite* site = KitCurrentSite();
    if (site == nullptr) return {};
    return std::string(site->fields[field]) + '\\';
}

bool IsAbsolute(const char* name) {
    return name[0] == '/' || name[0] == '\\' || (std::strlen(name) > 2 && name[1] == ':');
}

}  // namespace

KitSite* SiteNew(const char* name) {
    if (!KitSiteTable.Reserve(kSiteStep)) return nullptr;
    KitSite* site = &KitSiteTable[KitSiteTable.count++];
    // This empties the name field, so the name has to be set after it.
    SiteLoadDirectories(site);
    SetField(*site, SITE_NAME, name != nullptr ? name : "");
    return site;
}

void SiteLoadDirectories(KitSite* site) {
    if (site == nullptr) return;
    site->fields[SITE_NAME][0] = '\0';
    for (int i = 0; i < static_cast<int>(std::size(kDefaults)); ++i) {
        const char* value = std::getenv(kDefaults[i].variable);
        if (value != nullptr && !Fits(value)) {
            WarnTooLong(kDefaults[i].variable);
            value = nullptr;
        }
        // A variable that is set but empty counts as a value and replaces the default with an
        // empty text.
        SetField(*site, i + 1, value != nullptr ? value : kDefaults[i].text);
    }
}

KitSite* KitCurrentSite() {
    if (KitCurrentSiteIndex < 0 || KitCurrentSiteIndex >= KitSiteTable.count) return nullptr;
    return &KitSiteTable[KitCurrentSiteIndex];
}

std::string SiteMachineDir() { return FolderWithBackslash(SITE_MACHINE); }
std::string SiteToolDir() { return FolderWithBackslash(SITE_OUTIL); }

KitSite* SiteCreateForKit(const char* path) {
    if (path != nullptr) {
        char control[kSiteFieldSize];
        const int length = std::snprintf(control, sizeof control, "%s\\control", path);
        // "\control" adds 8 characters, so a path of up to 247 passes; the path alone then fits
        // the machine field too.
        if (length >= 0 && length < kSiteFieldSize) {
            KitSite* site = SiteNew(path);
            if (site != nullptr) {
                SetField(*site, SITE_MACHINE, path);
                SetField(*site, SITE_CONTROL, control);
            }
            return site;
        }
        WarnTooLong(path);
    }
    return SiteNew("Ostrevia");
}

void KitSetBaseFolder(const std::string& folder) {
    gBaseFolder = platform::FromWindowsPath(folder);
    gBaseSet = true;
}

std::string KitBaseFolder() { return gBaseSet ? gBaseFolder : platform::RootFolder(); }

std::string KitResolvePath(const char* name) {
    if (name == nullptr) name = "";
    const bool absolute = IsAbsolute(name);
    const std::string relative = platform::FromWindowsPath(name);
    std::string current = absolute ? std::string() : KitBaseFolder();
    // An absolute name, or an empty base folder, starts the search at the root.
    if (current.empty()) current.assign(1, '/');
    // The loop drops separators, so a closing one is remembered here and put back at the end.
    const bool folder = !relative.empty() && relative.back() == '/';
    std::size_t pos = 0;
    while (pos < relative.size()) {
        const std::size_t start = pos;
        std::size_t end = relative.find('/', pos);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        // ".." is not looked up: it ends the search, and the rest is joined as text. For
        // "a\B\..\c" the folders a and B are matched on disk, then "../c" is appended as written.
        std::string found = part == ".." ? std::string() : platform::FindFileNoCase(current, part);
        if (found.empty()) {
            // Not there (yet): keep the rest as given.
            return platform::JoinPath(current, relative.substr(start));
        }
        current = found;
    }
    if (folder && current.back() != '/') current += '/';
    return current;
}

void KitReleaseAll() {
    const KitServices& s = CurrentKitServices();
    if (s.clearCollisionHighlight != nullptr) s.clearCollisionHighlight();
    for (std::int32_t context = 0; context < kKitContexts; ++context) {
        // The context is selected before its parts are released. The loop does not go back to an
        // earlier context, so a caller that needs a certain one selects it again.
        KitSelectContext(context);
        if (s.etatRelease != nullptr) s.etatRelease(context);
        if (s.toolLibraryRelease != nullptr) s.toolLibraryRelease(context);
        VarReset(context);
    }
    if (s.grammarRelease != nullptr) s.grammarRelease();
    if (s.statementsFreeArgs != nullptr) s.statementsFreeArgs();
    if (s.solidFreeAll != nullptr) s.solidFreeAll();
    if (s.modelSlotsClear != nullptr) s.modelSlotsClear();
    if (s.simResetAll != nullptr) s.simResetAll();
}

}  // namespace control::sim
