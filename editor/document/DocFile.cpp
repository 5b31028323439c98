// The document at the file level: new, open, the drawing file's write and
// read procedure, Save, Save As, the question on close and the export
// converters.
//
// A drawing file is read whole or not at all, so a half-read drawing can
// never become a document that a later Save writes over a good file. Saving
// goes through a temporary file renamed over the target, so a failed save
// leaves the previous file as it was.
#include "editor/document/CaoDoc.h"

#include "editor/document/ExportConverters.h"
#include "platform/system/Process.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// Framework message ids.
constexpr int kMsgFailedToOpen = 61697;
constexpr int kMsgFailedToSave = 61698;
constexpr int kMsgAskToSave = 61699;
constexpr int kMsgUntitled = 61443;
constexpr int kMsgReadOnly = 211;
constexpr int kMsgDocumentFilter = 30080;
// Under the failed save's message: the file named, and the drawing not in it.
constexpr int kMsgDrawingNotWritten = 30433;

std::string Text(int id, const char* fallback)
{
    std::string text = CCaoDoc::LoadText(id);
    return text.empty() ? std::string(fallback) : text;
}

// The file name after the last separator (either form).
std::string FileTitle(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when the file exists and may be written. A file without its owner's
// write permission counts as read-only (whoever runs the editor), as the
// read-only attribute does.
bool FileWritable(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return (st.st_mode & S_IWUSR) != 0;
}

// The path a document's file really has: the import placeholder is none.
std::string DocumentFileName(const std::string& path)
{
    return path == CCaoDoc::kEmptyPath ? std::string() : path;
}

std::string DataFolder()
{
    return platform::FromWindowsPath(
        GetCaoAppServices().GetProfileString("Path", "CfaoDir", ""));
}

// Where the save dialog opens: beside the drawing's own file, else in the
// drawings folder of the settings; the drawing's name is offered.
void PlaceSaveDialog(const CCaoDoc& doc, SaveFileRequest& request)
{
    const std::string path = DocumentFileName(doc.GetPathName());
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        request.initialFolder = path.substr(0, slash);
        request.proposedName = path.substr(slash + 1);
    } else {
        request.initialFolder = DataFolder();
    }
}

}  // namespace

// ---- Writing and reading the drawing file ----

int CCaoDoc::StoreDrawing(platform::Archive& ar)
{
    // The file never holds deleted entities and every stored index is dense.
    // Repairs made by the validation belong to the write, not to the open
    // undo step.
    CListeEntites* openStep = m_undoStack[0];
    m_undoStack[0] = nullptr;
    m_validatingForStore = true;
    ValidateEntityLinks();
    m_validatingForStore = false;
    m_undoStack[0] = openStep;
    CompactEntities();
    return WriteDrawingFile(m_drawing, ar);
}

namespace {

// The file a drawing is being loaded from, and the version read, while its records are read.
struct LoadingFile {
    const std::string& path;
    platform::FileStamp stamp;
};
thread_local const LoadingFile* t_loading = nullptr;

constexpr int kMsgDrawingCut = 30431;
constexpr int kMsgNotADrawing = 30432;

// What the reader found wrong, on a line of its own after the message, naming the file.
std::string RefusedDrawingReason(int result)
{
    if (t_loading == nullptr)
        return {};
    std::string text;
    if (result == kDrawingFileDamaged)
        text = Text(kMsgDrawingCut, "Le dessin %s est incomplet ou abîmé : ses enregistrements ne se lisent pas "
                                    "jusqu'au bout (copie interrompue ?).");
    else if (result == kDrawingFileInvalidFormat)
        text = Text(kMsgNotADrawing, "Le fichier %s n'est pas un dessin : son en-tête ou son format est inconnu.");
    else
        return {};
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, t_loading->path);
    return "\n" + text;
}

}  // namespace

int CCaoDoc::Serialize(platform::Archive& ar)
{
    if (ar.IsStoring()) {
        const int result = StoreDrawing(ar);
        // Indices kept by the undo steps are wrong after the compaction.
        ClearUndoHistory();
        for (IDocView* v : m_views)
            v->RebuildAllEntityLists();
        return result;
    }

    // Loading: the reader leaves the drawing exactly as it was unless the
    // whole file could be read.
    const std::vector<std::uint8_t>& bytes = ar.Bytes();
    const size_t at = ar.Position();
    const int result = ReadDrawingFile(bytes.data() + at, bytes.size() - at, m_drawing);
    if (result != kDrawingFileOk) {
        // Records refused in a file that has since become another version were caught
        // half-written: the change is what the user has to know, not a format fault.
        if (t_loading != nullptr && !platform::FileIsStill(t_loading->path, t_loading->stamp))
            ShowMessage(kMsgFailedToOpen, kMbOk,
                        platform::WithRefusalReason(Text(kMsgFailedToOpen, "Échec de l'ouverture du document."),
                                                    t_loading->path, platform::OpenStatus::Changed,
                                                    platform::kDefaultReadCap));
        else
            ShowMessage(kMsgInvalidDrawingFile, kMbOk, DrawingFileMessage(result) + RefusedDrawingReason(result));
        return result;
    }
    ar.Skip(bytes.size() - at);
    ClearUndoHistory();
    ResizeUndoSlots(GetEntities().GetCapacity());
    m_selectedCount = 0;
    m_lockedCount = 0;
    m_deletedCount = 0;
    for (int i = 0; i < GetEntityCount(); ++i) {
        if (const CEntite* e = GetEntity(i); e != nullptr && e->IsLocked())
            ++m_lockedCount;
    }
    return kDrawingFileOk;
}

namespace {

// What writing the drawing changes in memory before the file exists.
struct PreWriteState {
    CListeEntites entities;
    CEnteteFichier header;
    CProprietesDessin properties;
    std::vector<std::int32_t> machiningOrder;
    InteractionState interaction;
    int selected = 0, locked = 0, deleted = 0;
    bool modified = false;
};

}  // namespace

int CCaoDoc::WriteDrawingAndCommit(
    const std::function<bool(const std::vector<std::uint8_t>&)>& commit)
{
    // Copies of every entity at its index, so a failure puts back the deleted
    // ones (an undone creation among them) and every index the undo steps hold.
    auto before = std::make_unique<PreWriteState>();
    const CListeEntites& store = GetEntities();
    before->entities.SetCapacity(store.GetCapacity());
    for (int i = 0; i < store.GetCount(); ++i)
        if (const CEntite* e = store.GetAt(i))
            before->entities.SetAt(i, CloneEntity(e));
    before->entities.SetCount(store.GetCount());
    before->header = m_drawing.header;
    before->properties = m_drawing.properties;
    before->machiningOrder = m_drawing.machiningOrder;
    before->interaction = m_interaction;
    before->selected = m_selectedCount;
    before->locked = m_lockedCount;
    before->deleted = m_deletedCount;
    before->modified = m_modified;

    platform::Archive ar;
    if (StoreDrawing(ar) == kDrawingFileOk && commit(ar.Bytes())) {
        ClearUndoHistory();
        for (IDocView* v : m_views)
            v->RebuildAllEntityLists();
        return 0;
    }
    m_drawing.entities = std::move(before->entities);
    m_drawing.header = before->header;
    m_drawing.properties = before->properties;
    m_drawing.machiningOrder = std::move(before->machiningOrder);
    m_interaction = before->interaction;
    m_selectedCount = before->selected;
    m_lockedCount = before->locked;
    m_deletedCount = before->deleted;
    m_modified = before->modified;
    return -1;
}

// ---- New and open ----

bool CCaoDoc::OnNewDocument()
{
    SetModifiedFlag(false);
    OnModuleCao();
    RebuildPropertySheet();
    if (ApplyPropertySheet() < 0)
        return false;
    // The sheet's values are part of creating the drawing, not a change to it: an untouched
    // new drawing closes without asking to save it.
    SetModifiedFlag(false);
    return true;
}

bool CCaoDoc::OnOpenDocument(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    platform::FileStamp stamp;
    const platform::OpenStatus opened = platform::ReadWholeFile(path, platform::kDefaultReadCap, bytes, &stamp);
    if (opened != platform::OpenStatus::Ok) {
        std::fprintf(stderr, "Velmar3d : %s ne peut pas être lu.\n", path.c_str());
        ShowMessage(kMsgFailedToOpen, kMbOk,
                    platform::WithRefusalReason(Text(kMsgFailedToOpen, "Échec de l'ouverture du document."),
                                                path, opened, platform::kDefaultReadCap));
        return false;
    }
    platform::Archive ar(std::move(bytes));
    const LoadingFile loading{path, stamp};
    t_loading = &loading;
    const int read = Serialize(ar);
    t_loading = nullptr;
    if (read != kDrawingFileOk)
        return false;
    SetPathName(path);
    SetTitle(FileTitle(path));
    SetModifiedFlag(false);
    OnModuleCao();
    ValidateEntityLinks();
    return true;
}

// ---- Save and Save As ----

int CCaoDoc::SaveDocumentTo(const std::string& path)
{
    if (path.empty())
        return -1;
    const int written = WriteDrawingAndCommit([&path](const std::vector<std::uint8_t>& bytes) {
        return platform::WriteFileAtomic(path, bytes);
    });
    if (written != 0) {
        std::fprintf(stderr, "Velmar3d : %s ne peut pas être écrit.\n", path.c_str());
        // The box names the file, and says the drawing is not in it (the file keeps what it held).
        std::string notWritten =
            Text(kMsgDrawingNotWritten, "Le fichier %s n'a pas pu être écrit : le dessin n'y est pas enregistré.");
        if (const size_t at = notWritten.find("%s"); at != std::string::npos)
            notWritten.replace(at, 2, path);
        ShowMessage(kMsgFailedToSave, kMbOk,
                    Text(kMsgFailedToSave, "Échec de l'enregistrement du document.") + "\n" + notWritten);
        return -1;
    }
    SetPathName(path);
    SetTitle(FileTitle(path));
    SetModifiedFlag(false);
    if (savedHandler)
        savedHandler(path);
    return 0;
}

void CCaoDoc::OnFileSave()
{
    const std::string path = DocumentFileName(GetPathName());
    if (!FileWritable(path))
        SaveByModule(std::string());
    else
        SaveByModule(path);
}

void CCaoDoc::OnFileSaveAs() { SaveByModule(std::string()); }

int CCaoDoc::SaveByModule(const std::string& path)
{
    switch (GetCaoAppServices().moduleFlag) {
    case 0:
        return SaveWithExport(path);
    case 1:
        return SaveNative(path);
    default:
        return 0;
    }
}

int CCaoDoc::SaveNative(const std::string& path)
{
    if (!path.empty())
        return SaveDocumentTo(path);
    if (m_dialogs == nullptr)
        return -1;
    SaveFileRequest request;
    PlaceSaveDialog(*this, request);
    request.filters.push_back(
        FilterEntry(Text(kMsgDocumentFilter, "Fichiers CFao (*.zpn)|*.zpn|")));
    request.defaultExtension = "zpn";
    request.chosenFilter = 1;
    if (!m_dialogs->AskSaveFile(request) || request.chosenPath.empty())
        return -1;
    return SaveDocumentTo(request.chosenPath);
}

int CCaoDoc::SaveWithExport(const std::string& path)
{
    if (!path.empty())
        return SaveDocumentTo(path);
    if (m_dialogs == nullptr)
        return -1;
    CaoAppServices& app = GetCaoAppServices();
    const std::vector<ExportConverter> converters = ListExportConverters(app);
    SaveFileRequest request;
    PlaceSaveDialog(*this, request);
    request.filters = BuildExportFilterList(
        Text(kMsgDocumentFilter, "Fichiers CFao (*.zpn)|*.zpn|"), converters);
    request.defaultExtension = "zpn";
    request.chosenFilter = 1;
    if (!m_dialogs->AskSaveFile(request) || request.chosenPath.empty())
        return -1;
    if (request.chosenFilter <= 1)
        return SaveDocumentTo(request.chosenPath);

    // An export: the drawing goes to a temporary file that the converter
    // reads; the document keeps its path, title and modified flag, so a
    // failed export loses nothing.
    auto fail = [this](const std::string& why) {
        std::fprintf(stderr, "Velmar3d : exportation : %s\n", why.c_str());
        ShowMessage(kMsgFailedToSave, kMbOk,
                    Text(kMsgFailedToSave, "Échec de l'enregistrement du document."));
        return -1;
    };
    const size_t k = static_cast<size_t>(request.chosenFilter - 2);
    if (k >= converters.size())
        return fail("aucun convertisseur pour le type de fichier choisi");
    const ExportConverter& converter = converters[k];
    if (converter.program.empty())
        return fail("le convertisseur « " + converter.name + " » ne nomme aucun programme");

    // The drawing is compacted and the history cleared only once the
    // converter has written its file; any failure leaves the document as it was.
    std::string why;
    const int exported = WriteDrawingAndCommit([&](const std::vector<std::uint8_t>& bytes) {
        const std::string folder = MakePrivateTempFolder("velmar-export-");
        if (folder.empty()) {
            why = "un dossier temporaire ne peut pas être créé";
            return false;
        }
        const std::string temp = platform::JoinPath(folder, "temp.zpn");
        if (!platform::WriteFileAtomic(temp, bytes)) {
            RemovePrivateTempFolder(folder);
            why = temp + " ne peut pas être écrit";
            return false;
        }
        const FileStamp before = StampFile(request.chosenPath);
        const int code = RunConverter({converter.program, temp, request.chosenPath}, m_progress);
        RemovePrivateTempFolder(folder);
        const std::string who = "le convertisseur « " + converter.name + " » (" + converter.program + ")";
        if (code == kConverterNotStarted)
            why = who + " n'a pas pu être lancé";
        else if (code == kConverterStopped)
            why = who + " a été arrêté";
        else if (code == kConverterSignalled)
            why = who + " a été terminé par un signal";
        else if (code != 0)
            why = who + " s'est terminé avec le code " + std::to_string(code);
        else if (const FileStamp after = StampFile(request.chosenPath);
                 !after.exists || after == before)
            why = who + " exited with 0 but did not write " + request.chosenPath;
        return why.empty();
    });
    if (exported != 0)
        return fail(why.empty() ? std::string("le dessin ne peut pas être écrit") : why);
    return 0;
}

// ---- Closing ----

bool CCaoDoc::SaveModified()
{
    if (!IsModified())
        return true;
    const std::string name = DocumentFileName(GetPathName());
    std::string title = FileTitle(name);
    if (title.empty())
        title = GetTitle();
    if (title.empty())
        title = Text(kMsgUntitled, "Sans nom");

    std::string question = Text(kMsgAskToSave, "Enregistrer les modifications apportées à %1 ?");
    if (const size_t at = question.find("%1"); at != std::string::npos)
        question.replace(at, 2, title);
    const int answer = ShowMessage(kMsgAskToSave, kMbYesNoCancel, question);
    if (answer == kIdCancel)
        return false;
    if (answer == kIdNo)
        return true;

    int result;
    if (!FileWritable(name)) {
        if (!name.empty())
            ShowMessage(kMsgReadOnly, kMbOk,
                        Text(kMsgReadOnly,
                             "Le fichier est en lecture seule. Pour enregistrer les "
                             "modifications, veuillez donner un autre nom au fichier en cours "
                             "ou bien autoriser l'écriture du fichier."));
        result = SaveByModule(std::string());
    } else {
        result = SaveByModule(name);
    }
    return result != -1;
}

int CCaoDoc::ChangePathExtension(const std::string& path, const std::string& extension)
{
    std::string changed = path;
    const size_t slash = changed.find_last_of("/\\");
    const size_t dot = changed.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        changed.erase(dot);
    const std::string ext = !extension.empty() && extension[0] == '.' ? extension.substr(1)
                                                                        : extension;
    if (!ext.empty())
        changed += "." + ext;
    SetPathName(changed);
    SetTitle(FileTitle(changed));
    SetModifiedFlag(true);
    return 0;
}
