/*
 * Computes 3D toolpaths by exchanging files with the kernel: the requested jobs each get a
 * parameter file, all share one geometry file, and the toolpath files they produce are read back
 * into three pass lists. The lists end up in one new entity, added in a single undo step once the
 * jobs have succeeded and their files have parsed. The kernel reports progress to a plain
 * function, so the document being computed and the Stop answer live in two file-level variables.
 * That shared state allows one computation at a time, with its progress steps opened one after the
 * other and never nested.
 */
#include "editor/machining/Machining3D.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/KernelFiles.h"
#include "editor/machining/MachiningTime.h"
#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/ToolpathOutput.h"
#include "kernel/strategies/Strategies.h"
#include "platform/base/Numeric.h"

namespace {

// The kernel's files are named within 255 bytes.
constexpr std::size_t kKernelPathMax = 255;
// The job number is a single digit, so ".prm" and ".prc" names add 10 characters and "/mrdl.geo"
// adds 9. The longest folder accepted is therefore 245 characters.
constexpr std::size_t kLongestFileName = 10;  // "/mrdl0.prm"

// The document whose progress window the kernel's progress hook moves; set
// exactly while a step shows its window.
CCaoDoc* g_progressDoc = nullptr;
// Set when the hook answered Stop during the current job.
bool g_stopped = false;

// The kernel calls this while a job runs. 0 lets the job go on and -1 asks it to stop; without a
// document or a window there is nobody to ask, so the answer is 0.
int EditorProgressHook(kernel::ProgressState* state)
{
    if (g_progressDoc == nullptr)
        return 0;
    IProgressWindow* window = g_progressDoc->GetProgressWindow();
    if (window == nullptr)
        return 0;
    if (state != nullptr)
        window->SetPos(KernelProgressPosition(*state));
    if (window->StopPressedAfterPumping()) {
        // A stopped job and a failed one both come back to Compute3DToolpath as a negative code.
        // This flag is what tells them apart, so that a stop shows no error.
        g_stopped = true;
        return -1;
    }
    return 0;
}

// One step's progress window and the hook's document pointer.
class ProgressStep {
public:
    // The frame and the window may each be missing, in which case the step runs without showing
    // anything.
    ProgressStep(CCaoDoc& doc, int promptId) : doc_(doc)
    {
        if (IMainFrame* frame = doc.GetMainFrame())
            frame->ShowPrompt(promptId);
        if (IProgressWindow* w = doc.GetProgressWindow())
            w->Create(CCaoDoc::LoadText(kTextProgression));
        g_progressDoc = &doc;
    }
    // Runs on early returns as well, so the window is closed and the hook loses its document
    // whichever way a step ends. The pointer is cleared, not put back to a previous value, so a
    // nested step would silence the outer one.
    ~ProgressStep()
    {
        if (IProgressWindow* w = doc_.GetProgressWindow())
            w->Destroy();
        g_progressDoc = nullptr;
    }
    void SetPos(int position)
    {
        if (IProgressWindow* w = doc_.GetProgressWindow())
            w->SetPos(position);
    }
    bool Stopped() const
    {
        IProgressWindow* w = doc_.GetProgressWindow();
        // Without a window there is no Stop button, hence false.
        return w != nullptr && w->StopPressed();
    }

private:
    CCaoDoc& doc_;
};

// XDG_CACHE_HOME counts only when it is an absolute path, as the XDG rules ask. Otherwise ".cache"
// under HOME is used, and the system's temporary folder when HOME is unset or empty.
std::string UserFolder()
{
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = std::string(home) + "/.cache";
    else
        base = std::filesystem::temp_directory_path().string();
    return base + "/Velmar/CFAO";
}

void ShowFailure(CCaoDoc& doc, const std::string& text)
{
    doc.ShowMessage(0, kMbOk, text);
}

// A length for a message: at most three decimals, no trailing zeros, never the desktop's
// decimal comma.
std::string Millimetres(double v)
{
    char text[32];
    // Values that would round to zero are replaced by 0.0, so a tiny negative number does not
    // print as "-0.000".
    std::snprintf(text, sizeof text, "%.3f", std::fabs(v) < 5e-4 ? 0.0 : v);
    std::string out = text;
    // The decimal point ends this loop, so zeros of the whole part are kept: "12.500" becomes
    // "12.5", "10.000" becomes "10." and then "10", and "0.000" becomes "0".
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

// What a refused kernel job tells the user: the cause in words of the editor's own windows,
// the values the kernel measured, and the setting that changes it.
std::string KernelRefusalText(int rc, const kernel::KernelError& e)
{
    const std::string line = e.line;
    // The kernel's line reads as a key, a value and perhaps a reason after " : ". From "Diam 0 :
    // too small" come the key "Diam" and the reason "too small"; without the separator the reason
    // stays empty.
    const std::string key = line.substr(0, line.find(' '));
    const std::size_t colon = line.find(" : ");
    const std::string reason = colon == std::string::npos ? std::string() : line.substr(colon + 3);
    const std::string head = "Le calcul de la trajectoire est refusé : ";
    // All four values are read below, so a clearance refusal with another count falls through to
    // the general message with its code.
    if (rc == kernel::kKernelErrClearance && e.valueCount == 4) {
        const double clearance = e.values[0], top = e.values[1], stock = e.values[2], corner = e.values[3];
        const double needed = top + stock + corner;
        // The clearance is short by needed - clearance, and the retract setting is raised by that
        // same amount. With clearance 15, top 20, stock 0.5 and corner 3, needed is 23.5; a
        // retract of 5 then has to become at least 13.5.
        const double retract = platform::SettingNumber(
            GetCaoAppServices().GetProfileString("Preferences\\Avances", "Retrait", "5.0"));
        return head + "la hauteur de dégagement de " + Millimetres(clearance) +
               " mm, où l'outil passe en rapide, est trop basse pour les surfaces à usiner, qui montent à " +
               Millimetres(top) + " mm : il lui faut " + Millimetres(needed) + " mm (le haut des surfaces, plus " +
               Millimetres(stock) + " mm de surépaisseur et " + Millimetres(corner) +
               " mm de rayon de coin de l'outil).\n\n" +
               "Portez la « Hauteur de retrait » (Outils > Options, page « Avancés ») à au moins " +
               Millimetres(retract + needed - clearance) + " mm, ou placez les surfaces plus bas.";
    }
    if (rc == kernel::kKernelErrParamValue) {
        struct Named {
            const char* key;
            const char* what;
            const char* change;
        };
        // Keys the user can act on, with the words of the setting to change. A key that is not in
        // the table is quoted as it stands in the general sentence after the loop.
        static const Named kNamed[] = {
            {"Diam", "le diamètre de l'outil", "Corrigez l'outil dans le magasin d'outils ou choisissez-en un autre."},
            {"Corn", "le rayon de coin de l'outil", "Corrigez l'outil dans le magasin d'outils ou choisissez-en un autre."},
            {"CHTol", "la tolérance sur la surface",
             "Changez la « Tolérance / Surface » de la stratégie, ou la qualité du paramétrage automatique."},
            {"StepOver", "l'incrément de balayage",
             "Changez l'« Incrément de Balayage » ou la « Hauteur de crête maxi » de la stratégie."},
            {"MaxDepth", "la profondeur de passe", "Changez la « Profondeur de passe » des paramètres de coupe."},
        };
        const std::string value = e.valueCount > 0 ? " (" + Millimetres(e.values[0]) + ")" : std::string();
        for (const Named& n : kNamed)
            if (key == n.key)
                return head + n.what + value + " ne convient pas" + (reason.empty() ? "" : " : " + reason) +
                       ".\n\n" + n.change;
        return head + "le réglage « " + key + " »" + value + " ne convient pas" +
               (reason.empty() ? "" : " : " + reason) + ".";
    }
    switch (rc) {
    case kernel::kKernelErrOpen:
        return head + "le fichier « " + std::string(e.fileName) +
               " » ne peut pas être ouvert.\n\nVérifiez le dossier des fichiers temporaires (Outils > Options).";
    case kernel::kKernelErrSyntax:
        return head + "le fichier « " + std::string(e.fileName) + " » est illisible" +
               (line.empty() ? std::string() : " à la ligne « " + line + " »") + ".";
    case kernel::kKernelErrWrite:
        return head + "le fichier « " + std::string(e.fileName) +
               " » n'a pas pu être écrit en entier.\n\nVérifiez la place libre du disque.";
    case kernel::kKernelErrMemory:
        return head + "la mémoire manque.\n\nFermez d'autres programmes, ou choisissez une tolérance ou un "
                      "incrément de balayage plus grands.";
    case kernel::kKernelErrNotAvailable:
        return head + "cette stratégie n'est pas disponible.\n\nChoisissez-en une autre.";
    default:
        return "Le calcul de la trajectoire a échoué (code " + std::to_string(rc) + ").";
    }
}

// Decides which selected entities are stored as the toolpath's surfaces; IsCurveType does the same
// for its curves. The two lists share no type, and a type in neither is not recorded.
bool IsSurfaceType(int type)
{
    return type == 10 || type == 30 || type == 50 || type == 20;
}

bool IsCurveType(int type)
{
    return type == 2 || type == 3 || type == 40 || type == 4;
}

}  // namespace

std::string KernelParamPath(const std::string& folder, int job)
{
    return folder + "/mrdl" + std::to_string(job) + ".prm";
}

std::string KernelToolpathPath(const std::string& folder, int job)
{
    return folder + "/mrdl" + std::to_string(job) + ".prc";
}

std::string KernelGeometryPath(const std::string& folder)
{
    return folder + "/mrdl.geo";
}

int KernelWorkFolder(CCaoDoc& doc, std::string& folder)
{
    folder = GetCaoAppServices().GetProfileString("Temp", "Path", "");
    // The file names are appended with their own slash, so trailing ones are dropped; the length
    // test keeps a lone "/" whole.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Only the user's own folder is created. A folder named in the settings must already exist, or
    // the check below refuses it.
    if (folder.empty()) {
        folder = UserFolder();
        // The error code is not examined, because a folder that could not be made is caught by the
        // stat and access tests further down.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    if (folder.size() + kLongestFileName > kKernelPathMax) {
        ShowFailure(doc, "Le chemin du dossier de travail '" + folder +
                             "' est trop long pour les fichiers de calcul.");
        return -1;
    }
    struct stat st {};
    // Creating a file in a folder takes both write and search permission on it.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0) {
        ShowFailure(doc, "Le dossier de travail '" + folder + "' n'est pas accessible en écriture.");
        return -1;
    }
    return 0;
}

int ReadKernelToolpathFile(const std::string& path, PassList* list)
{
    list->passes.clear();
    std::vector<kernel::ToolpathPolyline> lines;
    if (kernel::ReadToolpathFile(path.c_str(), true, lines) != 0)
        return -1;
    // All the numbers are checked before the list is filled, so one NaN or infinity leaves it
    // empty and not half loaded.
    for (const auto& l : lines)
        for (double v : l.points)
            if (!std::isfinite(v))
                return -1;
    list->passes.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        list->passes[i].kind = lines[i].kind;
        list->passes[i].feed = 0.0;
        list->passes[i].points = std::move(lines[i].points);
    }
    return 0;
}

// With weights 30 and 70, phase 1 at fraction 0.5 gives 0.5 x 70 + 30 = 65.
int KernelProgressPosition(const kernel::ProgressState& state)
{
    const int phase = state.currentPhase;
    // The phase indexes the weights below, so it is held to both the array's size and the number
    // of phases in use.
    if (phase < 0 || phase >= kernel::kProgressMaxPhases || phase >= state.phaseCount)
        return 0;
    double before = 0.0;
    for (int i = 0; i < phase; ++i)
        before += state.weights[i];
    const double position = state.fraction * state.weights[phase] + before;
    // This test and the one for 100 come before the conversion to int, which is undefined for NaN
    // and for values out of range.
    if (!std::isfinite(position) || position <= 0.0)
        return 0;
    return position >= 100.0 ? 100 : static_cast<int>(position);
}

void PrepareKernel()
{
    static std::once_flag once;
    std::call_once(once, [] {
        kernel::RegisterKernelStrategies();
        kernel::SetKernelProgressHook(&EditorProgressHook);
    });
}

int Compute3DToolpath(CCaoDoc& doc)
{
    PrepareKernel();
    doc.ClearNeededLayers();
    doc.MarkNeededLayer(doc.m_drawingDefaults.layer);
    if (doc.EnsureLayersVisible() < 0)
        return -1;

    MachiningRecord& record = doc.m_machining;
    const bool jobs[3] = {MachiningHasRoughing(record), MachiningHasFinishing(record),
                          MachiningHasRestJob(record)};
    // A rest job alone is not computed: it needs roughing or finishing beside it.
    if (!jobs[0] && !jobs[1])
        return -1;

    std::string folder;
    if (KernelWorkFolder(doc, folder) < 0)
        return -1;
    doc.ComputeSelectionExtents();
    // All the parameter files are written before any job runs, so a full disk or a refused file
    // shows up before the long computation.
    for (int job = 0; job < 3; ++job) {
        if (jobs[job] && WriteKernelParamFile(doc, KernelParamPath(folder, job), job) < 0) {
            ShowFailure(doc, "Impossible d'écrire le fichier '" + KernelParamPath(folder, job) + "'.");
            return -1;
        }
    }

    kernel::GeomSource source;
    const std::string geometry = KernelGeometryPath(folder);
    geometry.copy(source.path, sizeof source.path - 1);
    {
        // The inner block closes this step's window before the first job opens its own.
        ProgressStep step(doc, kPromptWritingFiles);
        if (WriteKernelGeometryFile(doc, source) < 0) {
            if (!step.Stopped())
                ShowFailure(doc, "Aucune surface sélectionnée, ou impossible d'écrire le fichier '" +
                                     geometry + "'.");
            return -1;
        }
    }

    static constexpr int kJobPrompts[3] = {kPromptRoughing, kPromptFinishing, kPromptRest};
    for (int job = 0; job < 3; ++job) {
        if (!jobs[job])
            continue;
        ProgressStep step(doc, kJobPrompts[job]);
        // The flag outlives a computation, so a stop from an earlier one would otherwise hide this
        // job's failure.
        g_stopped = false;
        const int rc = kernel::KernelRunJob(KernelParamPath(folder, job).c_str(), &source,
                                            KernelToolpathPath(folder, job).c_str(), nullptr,
                                            nullptr, nullptr);
        if (rc < 0) {
            // The flag covers a stop the hook has answered; the window is asked as well, for a
            // press the hook did not see.
            if (!g_stopped && !step.Stopped())
                ShowFailure(doc, KernelRefusalText(rc, kernel::LastJobError()));
            return -1;
        }
    }

    // Every toolpath file is read before the document changes, so that a
    // damaged one leaves the document as it was.
    PassList lists[3];
    {
        ProgressStep step(doc, kPromptAssembling);
        for (int job = 0; job < 3; ++job) {
            // The bar stands at 20, 40 and 60 before the three files, then at 80 once they are
            // read.
            step.SetPos(20 + 20 * job);
            if (jobs[job] && ReadKernelToolpathFile(KernelToolpathPath(folder, job), &lists[job]) < 0) {
                ShowFailure(doc, "Le fichier de trajectoire '" + KernelToolpathPath(folder, job) +
                                     "' est illisible ou incomplet.");
                return -1;
            }
        }
        step.SetPos(80);
    }

    auto path = std::make_unique<CTrajectoire3D>();
    std::vector<std::int32_t> surfaces, curves;
    // The entity keeps the indices of what it was computed from. The machining order later
    // compares their dates with the toolpath's to find stale machinings, and looks up the curves
    // to see what is already machined.
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        if (IsSurfaceType(e->GetType()))
            surfaces.push_back(i);
        else if (IsCurveType(e->GetType()))
            curves.push_back(i);
    }
    path->SetSurfaces(static_cast<int>(surfaces.size()), surfaces.data());
    path->SetCurves(static_cast<int>(curves.size()), curves.data());
    // Each job keeps its own slot: 0 roughing, 1 finishing, 2 rest. A job that was not asked for
    // leaves an empty list there.
    for (int job = 0; job < 3; ++job)
        path->SetPasses(job, lists[job]);
    // Times left from an earlier computation are cleared before the record is stored with the
    // path. The new estimate needs the entity's index, so it can only follow the add.
    record.roughingTime = 0.0;
    record.finishingTime = 0.0;
    path->SetMachiningRecord(record);

    doc.m_busy = 1;
    doc.BeginUndoStep();
    const int index = doc.AddEntity(std::move(path));
    // Cleared before the index is tested, so that a refused add does not leave the document marked
    // busy.
    doc.m_busy = 0;
    if (index < 0)
        return -1;
    doc.m_lastToolpath = index;
    doc.UpdateViews();
    EstimateMachiningTime(doc, index, &record);
    doc.ShowModePrompt();
    return 0;
}
