#include "editor/app/CaoApp.h"
#include "editor/app/VelmarVersion.h"

#include "editor/app/AboutDlg.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/ChildFrm.h"
#include "editor/app/EditorResources.h"
#include "editor/app/Help.h"
#include "editor/app/MainFrm.h"
#include "editor/app/CaoView.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/geometry/ContourNesting.h"
#include "editor/geometry/ContourOffset.h"
#include "editor/geometry/ContourParallel.h"
#include "editor/machining/MachiningStores.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/base/StringTable.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Printing.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace velmar {

namespace {
CCaoApp* g_app = nullptr;

// The document's message boxes, shown by the framework (the button sets and
// answers of the document are the framework's values).
class CAppMessageSink : public IMessageSink {
public:
    int ShowMessage(int, int buttons, const std::string& text) override
    {
        unsigned type = static_cast<unsigned>(buttons);
        if (buttons == kMbYesNo || buttons == kMbYesNoCancel)
            type |= ui::MB_ICONQUESTION;
        return ui::AfxMessageBox(text, type);
    }
};
CAppMessageSink g_messageSink;

constexpr int kRecentFiles = 10;

// For the test under a display: VELMAR_GRAB_PNG=<file> saves the main window
// to a PNG VELMAR_GRAB_DELAY_MS (default 1500) after start-up, lists the open
// drawings on stderr and quits.
void ScheduleWindowGrab(CCaoApp* app, CMainFrame* frame)
{
    const char* target = std::getenv("VELMAR_GRAB_PNG");
    if (target == nullptr || *target == '\0')
        return;
    const std::string path = target;
    int delay = 1500;
    if (const char* d = std::getenv("VELMAR_GRAB_DELAY_MS"))
        delay = std::clamp(std::atoi(d), 0, 60000);
    QTimer::singleShot(delay, [app, frame, path] {
        for (const auto& t : app->Templates())
            for (ui::Document* doc : t->Documents())
                std::fprintf(stderr, "Velmar3d : dessin ouvert %s\n", doc->GetPathName().c_str());
        const QPixmap shot = frame->Widget()->grab();
        const bool saved = !shot.isNull() && shot.save(QString::fromStdString(path), "PNG");
        if (!saved)
            std::fprintf(stderr, "Velmar3d : la fenêtre ne peut pas être enregistrée dans %s\n", path.c_str());
        QApplication::exit(saved ? 0 : 1);
    });
}
}  // namespace

std::string LoadResString(int id)
{
    return platform::LoadString(static_cast<uint32_t>(id));
}

CCaoApp::CCaoApp() : ui::WinApp("Velmar")
{
    g_app = this;
    OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    OnCommand(ID_APP_ABOUT, [this] { OnAbout(); });
    OnCommand(ID_FILE_PRINT_SETUP, [] { ui::PageSetupDialog(); });
    // F1 in a dialog opens the guide at that window's page.
    ui::SetWindowHelpHandler(
        [](unsigned id) { ShowHelpPage(HelpPageForWindow(id, GetCaoAppServices().moduleFlag)); });
    OnCommand(ID_TOOL_STORE, [this] { OnToolStoreEditor(); });
    OnCommand(ID_OPTIONS, [this] { OnOptions(); });
}

CCaoApp::~CCaoApp()
{
    // The documents go before the main frame they report to.
    for (const auto& t : Templates()) {
        for (ui::Document* d : t->Documents()) {
            d->SetModifiedFlag(false);
            if (auto* doc = dynamic_cast<CCaoDocument*>(d))
                doc->Doc().SetMainFrame(nullptr);
        }
        t->CloseAllDocuments();
    }
    CCaoDoc::SetDefaultMainFrame(nullptr);
    CCaoDoc::SetDefaultMessageSink(nullptr);
    if (g_app == this)
        g_app = nullptr;
}

CCaoApp* CCaoApp::Get() { return g_app; }

int CCaoApp::GetModuleFlag() const { return GetCaoAppServices().moduleFlag; }
void CCaoApp::SetModuleFlag(int flag) { GetCaoAppServices().moduleFlag = flag; }
const std::string& CCaoApp::GetRootFolder() const { return GetCaoAppServices().rootFolder; }

CMainFrame* CCaoApp::GetMainFrame() const { return dynamic_cast<CMainFrame*>(GetMainWnd()); }

std::string CCaoApp::SingleInstanceServer() const
{
    return m_instance ? m_instance->ServerName() : std::string();
}

bool CCaoApp::InitInstance()
{
    RegisterVelmarVersion();
    RegisterEditorStrings();
    ui::RegisterFrameworkStrings();
    RegisterEditorResources();

    // 1. A running editor takes the command line and comes to the front.
    m_instance = std::make_unique<ui::SingleInstance>(kMainWindowClass);
    if (m_instance->HandOver(HandOverText())) {
        m_handedOver = true;
        m_handOverAnswer = m_instance->LastAnswer();
        m_instance.reset();
        return false;
    }

    // 3. Settings under "Software\Ostrevia\Zephan\Velmar".
    SetRegistryKey("Ostrevia\\Zephan");

    // 4. The root folder: the program's folder less its last component.
    CaoAppServices& services = GetCaoAppServices();
    services.rootFolder = platform::RootFolder();
    services.moduleFlag = 0;
    // The user's stores are seeded at the first start and the store settings
    // never written name them, for the store editor and the machine-control
    // program as well.
    PrepareUserStores(GetProfile(), services.rootFolder);
    // A file refused while the views draw (a font) is told after the drawing, never inside it.
    services.refusalTeller = [](const std::string& reason) {
        QTimer::singleShot(0, qApp, [reason] { ui::AfxMessageBox(reason, ui::MB_OK | ui::MB_ICONEXCLAMATION); });
    };
    // Temporaries of saves killed in an earlier run go, unless their writer still runs.
    platform::RemoveStaleTemporaries(UserStoreFolder());
    // The contour engine reads its chord tolerance from the editor's settings
    // and keeps the windows alive through the event pump while it offsets.
    SetContourProfileReader([](const std::string& section, const std::string& entry,
                               const std::string& def) {
        return GetCaoAppServices().GetProfileString(section, entry, def);
    });
    SetContourMessagePump([] { ui::PumpPendingEvents(); });
    // Threads that share an offset's islands; 0 (unset) lets the engine use the processors the
    // editor may run on.
    SetContourThreads(services.GetProfileInt("Preferences\\Avances", "ContourThreads", 0));

    // 5, 6. Recent files and the environment colours.
    LoadStdProfileSettings(kRecentFiles);
    PaletteLoadEnvironmentColours(GetProfile());

    // 7. The document template.
    AddDocTemplate(std::make_unique<ui::DocTemplate>(
        IDR_CAOTYPE, [] { return std::make_unique<CCaoDocument>(); },
        [] { return std::make_unique<CChildFrame>(); },
        [] { return std::make_unique<CCaoView>(); }));

    // 8. The main frame.
    auto frame = std::make_unique<CMainFrame>();
    CMainFrame* main = frame.get();
    CCaoDoc::SetDefaultMainFrame(main);
    CCaoDoc::SetDefaultMessageSink(&g_messageSink);
    if (!main->LoadFrame(IDR_MAINFRAME, ui::WS_OVERLAPPEDWINDOW | ui::FWS_ADDTOTITLE)) {
        CCaoDoc::SetDefaultMainFrame(nullptr);
        return false;
    }
    SetMainWnd(frame.release());
    main->SetIcon(IDI_VELMAR);
    main->DragAcceptFiles(true);

    // An unusable folder was reported once already by the single instance.
    if (!m_instance->Listen([main](const std::string& text) { return main->OnCopyData(text); }) &&
        m_instance->IsUsable())
        std::fprintf(stderr, "Velmar3d : la prise de communication du lancement unique ne peut pas être créée.\n");

    // 9. The command line: no empty document at start; a named file is opened.
    ui::CommandLineInfo info;
    ParseCommandLine(info);
    if (info.shellCommand == ui::CommandLineInfo::FileNew)
        info.shellCommand = ui::CommandLineInfo::FileNothing;
    if (info.shellCommand == ui::CommandLineInfo::FileOpen) {
        auto* document = dynamic_cast<CCaoDocument*>(OpenDocumentFile(info.fileName));
        if (document == nullptr)
            return false;
        document->ChangePathExtension("zpn");
    } else if (info.shellCommand != ui::CommandLineInfo::FileNothing) {
        if (!ProcessShellCommand(info))
            return false;
    }

    // 10. Shown maximised.
    main->ShowWindow(ui::SW_MAXIMIZE);
    main->UpdateCommandUI();
    main->ShowPrompt(ui::AFX_IDS_IDLEMESSAGE);
    ScheduleWindowGrab(this, main);
    return true;
}

bool CCaoApp::PreTranslateMessage(const ui::KeyMessage& key)
{
    CMainFrame* main = GetMainFrame();
    if (main == nullptr || !key.target)
        return false;
    if (key.vk == ui::VK_TAB)
        return false;
    // Keys of the controls embedded in the property bar and the text bar go
    // straight to them, so that Enter, Escape and the editing keys reach them.
    QWidget* target = key.target.Widget();
    for (ui::ControlBar* bar :
         {static_cast<ui::ControlBar*>(&main->GetPropertyBar()),
          static_cast<ui::ControlBar*>(&main->GetTextBar())}) {
        QWidget* barWidget = bar->Widget();
        if (barWidget != nullptr && target != barWidget && barWidget->isAncestorOf(target))
            return true;
    }
    return false;
}

std::string CCaoApp::HandOverText()
{
    const std::vector<std::string> given = Arguments();
    if (given.size() < 2 || given[1].empty() || given[1][0] == '/')
        return CommandLineTail();
    std::vector<std::string> absolute = given;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(given[1], ec);
    if (ec)
        return CommandLineTail();
    absolute[1] = p.lexically_normal().string();
    SetArguments(absolute);
    std::string text = CommandLineTail();
    SetArguments(given);
    return text;
}

bool CCaoApp::AcceptForwardedFile(const std::string& path)
{
    CMainFrame* main = GetMainFrame();
    if (!path.empty() && path[0] != '/') {
        std::fprintf(stderr, "Velmar3d : un second lancement a donné un chemin relatif, qui n'est pas ouvert : %s\n",
                     path.c_str());
        if (main != nullptr)
            main->BringToFront();
        return false;
    }
    std::error_code ec;
    const bool readable = path.empty() || (std::filesystem::is_regular_file(path, ec) &&
                                           ::access(path.c_str(), R_OK) == 0);
    // The answer goes back before any window opens: the open (and its message
    // when the file cannot be read) waits for the event loop.
    if (main != nullptr && main->Widget() != nullptr)
        QTimer::singleShot(0, main->Widget(), [path] {
            if (CCaoApp* app = CCaoApp::Get())
                app->OpenForwardedFile(path);
        });
    return readable;
}

void CCaoApp::OpenForwardedFile(const std::string& path)
{
    CMainFrame* main = GetMainFrame();
    if (main != nullptr)
        main->BringToFront();
    if (path.empty())
        return;
    // The module the user is in: opening a drawing may switch it.
    const int module = GetModuleFlag();
    auto* document = dynamic_cast<CCaoDocument*>(OpenDocumentFile(path));
    if (document == nullptr)
        return;
    document->ChangePathExtension("zpn");
    // A drawing brought to the machining module gets its stock and material.
    if (module == 1)
        document->AskStockForMachining();
}

std::string CCaoApp::GetMachineControlSetting(const std::string& section,
                                              const std::string& entry, const std::string& def)
{
    platform::Profile rastor("Rastor");
    std::string value = rastor.GetString(section, entry, def);
    // The value was read into a 260-byte buffer.
    if (value.size() > 259)
        value.resize(259);
    return value;
}

void CCaoApp::OnAbout()
{
    CDlgAPropos dlg;
    dlg.DoModal();
}

}  // namespace velmar
