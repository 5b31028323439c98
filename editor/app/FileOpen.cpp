// File > Open in both modules, the path a second start hands over, the import
// converters named in the settings, and the tool and material store editor.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/EditorResources.h"
#include "editor/app/ExternalProgram.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/DrawingFile.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <unistd.h>

namespace velmar {

namespace {

constexpr int kMsgCannotOpen = 30083;
constexpr int kMsgUnknownFormat = 30084;
constexpr int kMsgStoreEditorFailed = 30420;
constexpr int kMsgConvertedWithRemarks = 30434;
constexpr int kFaoFilter = 30423;
constexpr const char* kImportSection = "Import";
constexpr const char* kFaoExtension = "fao";
constexpr const char* kFaoConverter = "faoconvert";

// What the first eight bytes say about a file.
enum class FileKind { Unreadable, Foreign, Native };

struct FileType {
    FileKind kind = FileKind::Unreadable;
    int format = 0;
    platform::OpenStatus refusal = platform::OpenStatus::Ok;  // why it is Unreadable
    platform::FileStamp stamp;                                 // the version probed
};

// A file is native when it starts with the drawing magic and format 1 or 2. The whole file is
// read through the guarded read, so that a file above any reader's cap is refused at once and a
// file rewritten while it is probed is told so, never taken for another format.
FileType ProbeFile(const std::string& path)
{
    FileType type;
    std::vector<std::uint8_t> bytes;
    type.refusal = platform::ReadWholeFile(path, platform::kDefaultReadCap, bytes, &type.stamp);
    if (type.refusal != platform::OpenStatus::Ok)
        return type;
    type.kind = FileKind::Foreign;
    if (bytes.size() < 8)
        return type;
    auto le = [&](int at) {
        return static_cast<std::int32_t>(std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                                         std::uint32_t(bytes[at + 2]) << 16 |
                                         std::uint32_t(bytes[at + 3]) << 24);
    };
    if (le(0) == kDrawingFileMagic && (le(4) == 1 || le(4) == 2)) {
        type.kind = FileKind::Native;
        type.format = le(4);
    }
    return type;
}

// The file a converter writes: a fresh file of its own in the folder the
// settings name, else in a private temporary folder; both go once it was read.
class ImportTarget {
public:
    explicit ImportTarget(const std::string& folder)
    {
        std::string dir = folder;
        if (dir.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = platform::JoinPath(tmp != nullptr && *tmp ? tmp : "/tmp",
                                                     "velmar-import-XXXXXX");
            if (::mkdtemp(pattern.data()) == nullptr)
                return;
            m_privateFolder = dir = pattern;
        }
        std::string pattern = platform::JoinPath(dir, "Temp-XXXXXX.zpn");
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0)
            return;
        ::close(fd);
        m_path = pattern;
    }
    ~ImportTarget()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove(m_path, ec);
        if (!m_privateFolder.empty())
            std::filesystem::remove_all(m_privateFolder, ec);
    }
    ImportTarget(const ImportTarget&) = delete;
    ImportTarget& operator=(const ImportTarget&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path, m_privateFolder;
};

std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

// A converter's error output as the user reads it: its lines without the program's own name
// in front ("faoconvert: "), the blank ones dropped. Any other text before a colon is the
// reason's own and stays.
std::string ConverterReason(const std::string& converter, const std::string& said)
{
    const std::string own = std::filesystem::path(converter).filename().string() + ": ";
    std::string reason;
    size_t from = 0;
    while (from < said.size()) {
        size_t end = said.find('\n', from);
        if (end == std::string::npos)
            end = said.size();
        std::string line = said.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, own.size(), own) == 0)
            line.erase(0, own.size());
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        reason += (reason.empty() ? "" : "\n") + line;
    }
    return reason;
}

bool FileHasBytes(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 && !ec;
}

}  // namespace

std::vector<CCaoApp::ImportConverter> CCaoApp::ImportConverters()
{
    std::vector<ImportConverter> converters;
    platform::Profile& profile = GetProfile();
    bool faoNamed = false;
    for (const std::string& key : profile.EnumSubKeys(kImportSection)) {
        const std::string section = std::string(kImportSection) + "\\" + key;
        converters.push_back({key, platform::FromWindowsPath(profile.GetString(section, "Path")),
                              profile.GetString(section, "Filtre")});
        faoNamed = faoNamed || ::strcasecmp(key.c_str(), kFaoExtension) == 0;
    }
    // The suite installs its converter beside the editor; the settings are per
    // user and the installed tree may move, so it is found, never written down.
    const std::string own = platform::JoinPath(platform::ExecutableFolder(), kFaoConverter);
    if (!faoNamed && ::access(own.c_str(), X_OK) == 0)
        converters.push_back({kFaoExtension, own, LoadResString(kFaoFilter)});
    return converters;
}

std::string CCaoApp::OpenFileFilter()
{
    std::string filter = LoadResString(30080) + LoadResString(30085) + LoadResString(30086);
    for (const ImportConverter& converter : ImportConverters())
        filter += converter.filter;
    return filter + LoadResString(30082);
}

void CCaoApp::OnFileOpen()
{
    if (GetModuleFlag() == 0)
        OpenCadFile();
    else if (GetModuleFlag() == 1)
        OpenCamFile();
}

void CCaoApp::OpenCadFile() { OpenChosenFile(0); }
void CCaoApp::OpenCamFile() { OpenChosenFile(1); }

void CCaoApp::OpenChosenFile(int module)
{
    ui::FileDialog dlg(true, "", "", OpenFileFilter());
    // Beside the drawing being worked on, else in the drawings folder.
    std::string startFolder = platform::FromWindowsPath(GetProfileString("Path", "CfaoDir", ""));
    if (ui::MDIChildWnd* child = GetMainFrame() != nullptr ? GetMainFrame()->MDIGetActive() : nullptr)
        if (ui::Document* active = child->GetActiveDocument())
            if (std::string own = platform::FolderOf(active->GetPathName()); !own.empty())
                startFolder = std::move(own);
    dlg.SetInitialFolder(startFolder);
    if (dlg.DoModal() != ui::IDOK)
        return;
    const std::string path = dlg.GetPathName();
    const FileType type = ProbeFile(path);
    if (type.kind == FileKind::Unreadable) {
        ui::AfxMessageBox(platform::WithRefusalReason(LoadResString(kMsgCannotOpen), path, type.refusal,
                                                      platform::kDefaultReadCap));
        return;
    }
    if (type.kind == FileKind::Native) {
        auto* document = dynamic_cast<CCaoDocument*>(OpenDocumentFile(path));
        if (document == nullptr)
            return;
        if (module == 1 && type.format == 1)
            document->AskStockForMachining();
        document->ChangePathExtension("zpn");
        return;
    }
    const std::string folder =
        module == 0 ? GetProfileString("Path", "CfaoDir", "") : GetProfileString("Settings", "Temp", "");
    ImportTarget target(platform::FromWindowsPath(folder));
    std::string refusal;
    if (target.Path().empty() || RunImportConverter(path, target.Path(), &refusal) <= 0) {
        // A drawing caught half-written looks like no format at all: the change is the reason.
        if (!platform::FileIsStill(path, type.stamp))
            ui::AfxMessageBox(platform::WithRefusalReason(LoadResString(kMsgCannotOpen), path,
                                                          platform::OpenStatus::Changed, platform::kDefaultReadCap));
        else if (!refusal.empty())
            // The converter knew the file and said why it refused it: that is the reason shown.
            ui::AfxMessageBox(LoadResString(kMsgUnknownFormat) + "\n" + refusal);
        else
            ui::AfxMessageBox(LoadResString(kMsgUnknownFormat));
        return;
    }
    // The converted drawing is a new one: neither the temporary file nor the
    // placeholder enters the recent files, and Save asks for a name.
    // Read before the drawing window is activated: the activation in the
    // machining module marks a drawing as a machining document.
    const FileType converted = ProbeFile(target.Path());
    CCaoDocument* document = nullptr;
    {
        m_openingImport = true;
        document = dynamic_cast<CCaoDocument*>(OpenDocumentFile(target.Path()));
        m_openingImport = false;
    }
    if (document == nullptr)
        return;
    // What the converter said of a file it converted (a move it could not take over) is told as
    // the drawing opens, naming the file: the drawing may lack what it names.
    if (!refusal.empty()) {
        std::string text = LoadResString(kMsgConvertedWithRemarks);
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, path);
        ui::AfxMessageBox(text + "\n" + refusal, ui::MB_ICONEXCLAMATION);
    }
    if (converted.format != 2) {
        if (module == 1)
            document->AskStockForMachining();
        document->Doc().ComputeExtentsAndStock();
    }
    document->ui::Document::SetPathName("", false);
    document->Doc().SetPathName(CCaoDoc::kEmptyPath);
    const std::string untitled = LoadResString(ui::AFX_IDS_UNTITLED);
    document->SetTitle(untitled);
    document->Doc().SetTitle(untitled);
}

void CCaoApp::AddToRecentFileList(const std::string& path)
{
    if (m_openingImport || path == CCaoDoc::kEmptyPath)
        return;
    ui::WinApp::AddToRecentFileList(path);
}

int CCaoApp::RunImportConverter(const std::string& source, const std::string& destination, std::string* refusal)
{
    if (refusal != nullptr)
        refusal->clear();
    const std::string extension = ExtensionOf(source);
    for (const ImportConverter& entry : ImportConverters()) {
        if (::strcasecmp(entry.extension.c_str(), extension.c_str()) != 0)
            continue;
        const std::string& converter = entry.path;
        if (converter.empty())
            continue;
        // Run as the user named it; only a file it really wrote counts.
        std::string said;
        const int code = RunExternalProgram({converter, source, destination}, true, &said);
        if (code == 0 && FileHasBytes(destination)) {
            if (refusal != nullptr && !said.empty())
                *refusal = ConverterReason(converter, said);
            return 1;
        }
        if (code != 0)
            std::fprintf(stderr, "Velmar3d : le convertisseur %s s'est terminé avec le code %d.\n", converter.c_str(), code);
        if (refusal != nullptr && !said.empty())
            *refusal = ConverterReason(converter, said);
    }
    return -1;
}

void CCaoApp::OnToolStoreEditor()
{
    const std::string program = GetRootFolder() + "/CFAO/Armatelier";
    if (RunExternalProgram({program}, false) == kProgramCannotStart) {
        std::string text = LoadResString(kMsgStoreEditorFailed);
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, program);
        ui::AfxMessageBox(text, ui::MB_ICONEXCLAMATION);
    }
}

}  // namespace velmar
