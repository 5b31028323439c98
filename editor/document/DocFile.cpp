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

}  // namespace

// ---- Writing and reading the drawing file ----

int CCaoDoc::Serialize(platform::Archive& ar)
{
    if (ar.IsStoring()) {
        // The file never holds deleted entities and every stored index is
        // dense; indices kept by the undo steps would be wrong afterwards.
        ValidateEntityLinks();
        CompactEntities();
        ClearUndoHistory();
        for (IDocView* v : m_views)
            v->RebuildAllEntityLists();
        return WriteDrawingFile(m_drawing, ar);
    }

    // Loading: the reader leaves the drawing exactly as it was unless the
    // whole file could be read.
    const std::vector<std::uint8_t>& bytes = ar.Bytes();
    const size_t at = ar.Position();
    const int result = ReadDrawingFile(bytes.data() + at, bytes.size() - at, m_drawing);
    if (result != kDrawingFileOk) {
        ShowMessage(kMsgInvalidDrawingFile, kMbOk, DrawingFileMessage(result));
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

// ---- New and open ----

bool CCaoDoc::OnNewDocument()
{
    SetModifiedFlag(false);
    OnModuleCao();
    RebuildPropertySheet();
    if (ApplyPropertySheet() < 0)
        return false;
    return true;
}

bool CCaoDoc::OnOpenDocument(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (!platform::ReadFileBytes(path, bytes)) {
        std::fprintf(stderr, "open: cannot read %s\n", path.c_str());
        ShowMessage(kMsgFailedToOpen, kMbOk,
                    Text(kMsgFailedToOpen, "Échec de l'ouverture du document."));
        return false;
    }
    platform::Archive ar(std::move(bytes));
    if (Serialize(ar) != kDrawingFileOk)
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
    platform::Archive ar;
    const int written = Serialize(ar);
    if (written != kDrawingFileOk || !platform::WriteFileAtomic(path, ar.Bytes())) {
        std::fprintf(stderr, "save: cannot write %s\n", path.c_str());
        ShowMessage(kMsgFailedToSave, kMbOk,
                    Text(kMsgFailedToSave, "Échec de l'enregistrement du document."));
        return -1;
    }
    SetPathName(path);
    SetTitle(FileTitle(path));
    SetModifiedFlag(false);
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
    request.initialFolder = DataFolder();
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
    request.initialFolder = DataFolder();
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
        std::fprintf(stderr, "export: %s\n", why.c_str());
        ShowMessage(kMsgFailedToSave, kMbOk,
                    Text(kMsgFailedToSave, "Échec de l'enregistrement du document."));
        return -1;
    };
    const size_t k = static_cast<size_t>(request.chosenFilter - 2);
    if (k >= converters.size())
        return fail("no converter for the chosen file type");
    const ExportConverter& converter = converters[k];
    if (converter.program.empty())
        return fail("converter '" + converter.name + "' names no program");

    platform::Archive ar;
    if (Serialize(ar) != kDrawingFileOk)
        return fail("the drawing cannot be written");
    const std::string folder = MakePrivateTempFolder("velmar-export-");
    if (folder.empty())
        return fail("cannot make a temporary folder");
    const std::string temp = platform::JoinPath(folder, "temp.zpn");
    if (!platform::WriteFileAtomic(temp, ar.Bytes())) {
        RemovePrivateTempFolder(folder);
        return fail("cannot write " + temp);
    }
    const int code = platform::RunProcess({converter.program, temp, request.chosenPath});
    RemovePrivateTempFolder(folder);
    if (code != 0) {
        return fail("converter '" + converter.name + "' (" + converter.program + ") " +
                    (code < 0 ? std::string("could not be started")
                              : "exited with code " + std::to_string(code)));
    }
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
