#include "platform/ui/App.h"
#include "platform/ui/TestDriver.h"

#include <clocale>
#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/base/HandOverMessage.h"
#include "platform/base/StringTable.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FrameImpl.h"
#include "platform/ui/Internal.h"
#include "platform/ui/MessageBox.h"

namespace ui {
using detail::Q;
using detail::S;

namespace {
WinApp* g_app = nullptr;
}

std::string LoadResString(unsigned id) { return platform::LoadString(id); }

void RegisterFrameworkStrings() {
    static const std::pair<unsigned, const char*> kTexts[] = {
        {AFX_IDS_IDLEMESSAGE, "Pour l'aide, appuyez sur F1"},
        {AFX_IDS_UNTITLED, "Sans nom"},
        {61698, "Échec de l'enregistrement du document."},
        {61699, "Enregistrer les modifications apportées à %1 ?"},
        {AFX_IDP_PARSE_INT, "Entrez un entier."},
        {AFX_IDP_PARSE_REAL, "Entrez un nombre."},
        {AFX_IDP_PARSE_INT_RANGE, "Entrez un entier compris entre %1 et %2."},
        {AFX_IDP_PARSE_REAL_RANGE, "Entrez un nombre compris entre %1 et %2."},
        {AFX_IDP_PARSE_STRING_SIZE, "Entrez au maximum %1 caractères."},
        {IDP_PARSE_INT_AT_LEAST, "Entrez un entier supérieur ou égal à %1."},
        {IDP_PARSE_REAL_AT_LEAST, "Entrez un nombre supérieur ou égal à %1."},
        {ID_INDICATOR_CAPS, "MAJ"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "DEF"},
    };
    platform::StringTable t;
    for (const auto& [id, text] : kTexts)
        if (!platform::HasString(id)) t.Set(id, text);
    if (t.Size()) platform::RegisterStringTable(t);
}

// ---------------------------------------------------------------------------------------------

RecentFileList::RecentFileList(platform::Profile* profile, int size)
    : profile_(profile), size_(size < 0 ? 0 : size) {}

void RecentFileList::Add(const std::string& path) {
    if (size_ == 0 || path.empty()) return;
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    files_.insert(files_.begin(), path);
    if (static_cast<int>(files_.size()) > size_) files_.resize(size_);
}

void RecentFileList::Remove(int index) {
    if (index >= 0 && index < static_cast<int>(files_.size())) files_.erase(files_.begin() + index);
}

void RecentFileList::ReadList() {
    files_.clear();
    if (!profile_) return;
    for (int i = 1; i <= size_; ++i) {
        std::string f = profile_->GetString("Recent File List", "File" + std::to_string(i));
        if (!f.empty()) files_.push_back(f);
    }
}

void RecentFileList::WriteList() const {
    if (!profile_) return;
    for (int i = 1; i <= size_; ++i) {
        std::string key = "File" + std::to_string(i);
        if (i <= static_cast<int>(files_.size())) profile_->WriteString("Recent File List", key, files_[i - 1]);
        else if (profile_->HasValue("Recent File List", key)) profile_->DeleteValue("Recent File List", key);
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
// The toolkit's own texts (file dialogs, print preview, standard buttons) in
// the program's language, once per process.
void InstallToolkitTranslations() {
    static bool installed = false;
    if (installed || !QCoreApplication::instance()) return;
    installed = true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        std::fprintf(stderr, "Traductions qtbase_fr introuvables : les dialogues de la boîte à outils restent en anglais.\n");
}
}  // namespace

struct WinApp::Impl {
    std::unique_ptr<QApplication> qapp;
    int argc = 0;
    std::vector<char*> argv;
    QTimer* idle = nullptr;
};

WinApp::WinApp(std::string appName) : appName_(std::move(appName)), impl_(std::make_unique<Impl>()) {
    g_app = this;
    RegisterFrameworkStrings();
    InstallToolkitTranslations();
    OnCommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_LAST, [this](unsigned id) {
        int i = static_cast<int>(id - ID_FILE_MRU_FILE1);
        if (i >= static_cast<int>(recent_.Files().size())) return;
        std::string path = recent_.Files()[i];
        if (!OpenDocumentFile(path)) {
            // A file that cannot be opened any more leaves the list.
            recent_.Remove(i);
            recent_.WriteList();
        }
    });
    OnCommand(ID_APP_EXIT, [this] {
        if (mainWnd_) mainWnd_->OnClose();
    });
}

WinApp::~WinApp() {
    delete impl_->idle;
    mainWnd_.reset();    // frames and views first: they refer to the documents
    templates_.clear();
    if (g_app == this) g_app = nullptr;
}

WinApp* WinApp::Get() { return g_app; }

int WinApp::Run(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    SetArguments(std::move(args));
    if (!QApplication::instance()) {
        impl_->argc = argc;
        impl_->qapp = std::make_unique<QApplication>(impl_->argc, argv);
        // Qt takes the desktop's locale for the C library too; numbers in fields and files
        // are written and read with a point whatever the user's language.
        std::setlocale(LC_NUMERIC, "C");
    }
    InstallToolkitTranslations();
    // Off unless a test names its private folder in the environment.
    testing::StartDriverFromEnvironment(appName_);
    if (!InitInstance()) {
        ExitInstance();
        return exitCode_;
    }
    impl_->idle = new QTimer();
    QObject::connect(impl_->idle, &QTimer::timeout, [this] { OnIdle(); });
    impl_->idle->start(150);
    int rc = QApplication::exec();
    impl_->idle->stop();
    int ex = ExitInstance();
    return rc != 0 ? rc : ex;
}

bool WinApp::InitInstance() { return true; }
int WinApp::ExitInstance() { return 0; }

void WinApp::SetArguments(std::vector<std::string> argv) { args_ = std::move(argv); }

std::string WinApp::CommandLineTail() const {
    std::string tail;
    for (size_t i = 1; i < args_.size(); ++i) {
        if (i > 1) tail += ' ';
        const std::string& a = args_[i];
        if (a.find_first_of(" \t") != std::string::npos || a.empty()) tail += '"' + a + '"';
        else tail += a;
    }
    return tail;
}

platform::Profile& WinApp::GetProfile() {
    if (!profile_) profile_ = std::make_unique<platform::Profile>(appName_);
    return *profile_;
}
int WinApp::GetProfileInt(const std::string& s, const std::string& e, int def) {
    return GetProfile().GetInt(s, e, def);
}
std::string WinApp::GetProfileString(const std::string& s, const std::string& e, const std::string& def) {
    return GetProfile().GetString(s, e, def);
}
bool WinApp::WriteProfileInt(const std::string& s, const std::string& e, int v) {
    return GetProfile().WriteInt(s, e, v);
}
bool WinApp::WriteProfileString(const std::string& s, const std::string& e, const std::string& v) {
    return GetProfile().WriteString(s, e, v);
}

void WinApp::LoadStdProfileSettings(int mruSize) {
    recent_ = RecentFileList(&GetProfile(), mruSize);
    recent_.ReadList();
}

void WinApp::AddToRecentFileList(const std::string& path) {
    if (recent_.GetSize() == 0) return;
    QFileInfo fi(Q(path));
    recent_.Add(fi.exists() ? S(fi.absoluteFilePath()) : path);
    recent_.WriteList();
}

void WinApp::AddDocTemplate(std::unique_ptr<DocTemplate> t) {
    if (t) templates_.push_back(std::move(t));
}

Document* WinApp::OpenDocumentFile(const std::string& path) {
    if (templates_.empty()) return nullptr;
    // A document already open under that path is brought forward instead.
    QString wanted = QFileInfo(Q(path)).absoluteFilePath();
    for (auto& t : templates_) {
        for (Document* d : t->Documents()) {
            if (!d->GetPathName().empty() && QFileInfo(Q(d->GetPathName())).absoluteFilePath() == wanted) {
                if (!d->Views().empty())
                    if (MDIChildWnd* f = d->Views().front()->GetParentFrame()) f->MDIActivate();
                return d;
            }
        }
    }
    return templates_.front()->OpenDocumentFile(path);
}

void WinApp::OnFileNew() {
    if (!templates_.empty()) templates_.front()->OpenDocumentFile(std::string());
}

void WinApp::OnFileOpen() {
    FileDialog dlg(true, "", "", "Tous les fichiers (*.*)|*.*||");
    if (dlg.DoModal() != IDOK) return;
    OpenDocumentFile(dlg.GetPathName());
}

void WinApp::ParseCommandLine(CommandLineInfo& info) const {
    info = CommandLineInfo{};
    for (size_t i = 1; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        if (a.empty() || a[0] == '-') continue;   // options are the program's own business
        info.shellCommand = CommandLineInfo::FileOpen;
        info.fileName = a;
        return;
    }
}

bool WinApp::ProcessShellCommand(CommandLineInfo& info) {
    switch (info.shellCommand) {
    case CommandLineInfo::FileNew: OnFileNew(); return true;
    case CommandLineInfo::FileOpen: return OpenDocumentFile(info.fileName) != nullptr;
    case CommandLineInfo::FilePrint: return OpenDocumentFile(info.fileName) != nullptr;
    case CommandLineInfo::FileNothing: return true;
    }
    return false;
}

void WinApp::SetMainWnd(MDIFrameWnd* frame) {
    if (mainWnd_.get() != frame) {
        mainWnd_.release();   // a frame given again must not be deleted twice
        mainWnd_.reset(frame);
    }
}

bool WinApp::PreTranslateMessage(const KeyMessage&) { return false; }
bool WinApp::PreTranslateKeyUp(const KeyMessage&) { return false; }

void WinApp::OnIdle() {
    if (mainWnd_ && mainWnd_->IsWindowVisible()) mainWnd_->UpdateCommandUI();
}

void WinApp::RegisterStandardCommands() {
    OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
}

// ---------------------------------------------------------------------------------------------
// Single instance over a local socket.
//
// Exchange: the second start sends a 4-byte little-endian length and the UTF-8 text; the
// running instance calls its receiver and answers one byte, 1 when it accepted the text and
// 0 when not, so that the second start ends knowing what became of it.

namespace {

// A folder (not a link) of this user that nobody else may write.
bool OwnPrivateFolder(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 022) == 0;
}

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is such a folder, else
// /tmp/zephan-<uid> made with mode 0700 (refused when it exists with another owner, rights
// for others to write or as a link: another user could have made it first). Empty when none
// is safe.
std::string PrivateFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg && OwnPrivateFolder(xdg)) return xdg;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string dir = base + "/zephan-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return OwnPrivateFolder(dir) ? dir : std::string();
}

std::string SafeName(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        out += ok ? c : '_';
    }
    return out.empty() ? "_" : out;
}
// A socket address holds this many bytes of path before its terminating zero.
constexpr std::size_t kSocketPathMax = sizeof(sockaddr_un::sun_path) - 1;

// 64-bit FNV-1a, in hexadecimal: a short name that stands for a long one.
std::string ShortHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}
}  // namespace

namespace detail {
LocalSocketName LocalSocketNameFor(const std::string& path) {
    if (path.size() <= kSocketPathMax) return {path, false};
    return {"zephan-" + std::to_string(::getuid()) + "-" + ShortHash(path), true};
}

long SocketPeerUser(long long fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return static_cast<long>(cred.uid);
}
}  // namespace detail

struct SingleInstance::Impl {
    std::string windowClass;
    std::string path;
    // The private folder's path is too long for a socket address: the socket goes to the
    // abstract namespace under a short name made from the folder, the user and the class.
    // Such a name has no file rights, so both ends check that the other is this user.
    bool abstract = false;
    QLocalServer* server = nullptr;
    std::function<bool(const std::string&)> receiver;
    int answer = -1;
};

SingleInstance::SingleInstance(std::string windowClass) : impl_(std::make_unique<Impl>()) {
    impl_->windowClass = std::move(windowClass);
    std::string dir = PrivateFolder();
    if (!dir.empty()) {
        const detail::LocalSocketName socket = detail::LocalSocketNameFor(dir + "/zephan-" + SafeName(impl_->windowClass));
        impl_->path = socket.name;
        impl_->abstract = socket.abstract;
        return;
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr,
                     "Aucun dossier d'exécution privé pour cet utilisateur (XDG_RUNTIME_DIR, ou "
                     "%s/zephan-%u appartient à un autre utilisateur ou peut être écrit par "
                     "d'autres) : le programme fonctionne sans lancement unique.\n",
                     std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp",
                     static_cast<unsigned>(::getuid()));
}

bool SingleInstance::IsUsable() const { return !impl_->path.empty(); }

int SingleInstance::LastAnswer() const { return impl_->answer; }

SingleInstance::~SingleInstance() { delete impl_->server; }

std::string SingleInstance::ServerName() const { return impl_->path; }

bool SingleInstance::HandOver(const std::string& commandLine, int timeoutMs) {
    impl_->answer = -1;
    if (impl_->path.empty()) return false;
    QLocalSocket sock;
    if (impl_->abstract) sock.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    sock.connectToServer(Q(impl_->path));
    if (!sock.waitForConnected(timeoutMs)) return false;
    // Another user's program on the abstract name gets nothing: this start runs on its own.
    if (impl_->abstract && detail::SocketPeerUser(sock.socketDescriptor()) != static_cast<long>(::getuid())) return false;
    const std::string framed = platform::FrameHandOverMessage(commandLine);
    sock.write(framed.data(), static_cast<qint64>(framed.size()));
    if (!sock.waitForBytesWritten(timeoutMs)) return true;   // delivered as far as we can tell
    if (sock.bytesAvailable() > 0 || sock.waitForReadyRead(timeoutMs)) {
        char answer = 0;
        if (sock.read(&answer, 1) == 1) impl_->answer = answer == 1 ? 1 : 0;
    }
    sock.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen(std::function<bool(const std::string&)> receiver) {
    if (impl_->path.empty() || impl_->server) return false;
    impl_->receiver = std::move(receiver);
    // Another instance answering on the name keeps it. (Qt would replace its socket file:
    // with access options the socket is made aside and renamed over the name.)
    {
        QLocalSocket probe;
        if (impl_->abstract) probe.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        probe.connectToServer(Q(impl_->path));
        if (probe.waitForConnected(200)) return false;
    }
    auto* server = new QLocalServer();
    if (impl_->abstract) {
        // An abstract name vanishes with its process: nothing is left to remove.
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    } else {
        // A socket file left by an instance that crashed: nobody answers on it.
        QLocalServer::removeServer(Q(impl_->path));
        server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    if (!server->listen(Q(impl_->path))) {
        delete server;
        return false;
    }
    impl_->server = server;
    Impl* impl = impl_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [impl, server] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (impl->abstract && detail::SocketPeerUser(s->socketDescriptor()) != static_cast<long>(::getuid())) {
                s->abort();
                continue;
            }
            QObject::connect(s, &QLocalSocket::readyRead, s, [impl, s] {
                if (s->property("done").toBool()) return;
                QByteArray buf = s->property("buf").toByteArray() + s->readAll();
                std::string text;
                switch (platform::ParseHandOverMessage(std::string_view(buf.constData(), size_t(buf.size())), text)) {
                case platform::HandOverParse::NeedMore: s->setProperty("buf", buf); return;
                case platform::HandOverParse::Refused: s->setProperty("done", true); s->abort(); return;
                case platform::HandOverParse::Complete: break;
                }
                s->setProperty("done", true);
                // The connection is touched again only while it is still open: a receiver
                // that spun an event loop may have outlived the sender's socket.
                QPointer<QLocalSocket> alive(s);
                const bool accepted = impl->receiver && impl->receiver(text);
                if (alive.isNull() || alive->state() != QLocalSocket::ConnectedState) return;
                alive->write(accepted ? "\1" : "\0", 1);
                alive->flush();
                alive->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace ui
