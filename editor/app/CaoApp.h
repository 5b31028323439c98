#pragma once
// CCaoApp: the editor's application object. It hands a second start over to
// the running editor, fixes the profile and the environment colours, makes
// the document template and the main frame, and opens the file named on the
// command line. The module flag and the root folder it holds live in the
// process-wide CaoAppServices that the entities and the document read.
#include "platform/ui/App.h"

#include <memory>
#include <string>
#include <vector>

struct MaterialStoreEntry;

namespace velmar {

class CMainFrame;
class CCaoDocument;

class CCaoApp : public ui::WinApp {
public:
    CCaoApp();
    ~CCaoApp() override;
    static CCaoApp* Get();

    bool InitInstance() override;
    bool PreTranslateMessage(const ui::KeyMessage& key) override;

    // 0 design module, 1 machining module.
    int GetModuleFlag() const;
    void SetModuleFlag(int flag);
    const std::string& GetRootFolder() const;

    CMainFrame* GetMainFrame() const;
    // Opens a file handed over by a second start (or dropped); an empty path
    // only brings the editor to the front.
    void OpenForwardedFile(const std::string& path);
    // A second start's file: true when it names a readable file (or nothing),
    // so that the second start can end with that answer; the editor then opens
    // it (or says it cannot) from its event loop, after the answer went back.
    // A relative path is refused: only the second start knew its folder.
    bool AcceptForwardedFile(const std::string& path);
    // The text a second start hands over: its command line with the file made
    // absolute in the folder it was started from.
    std::string HandOverText();
    // A value of the machine-control program's settings, or the default.
    std::string GetMachineControlSetting(const std::string& section, const std::string& entry,
                                         const std::string& def);
    void OnAbout();

    // ---- Opening and importing files ----
    // File > Open: the open dialog of the module, then the file opened
    // directly when it is a drawing, else through its import converter.
    void OnFileOpen();
    void OpenCadFile();
    void OpenCamFile();
    // Runs the converter registered for the source's extension, writing the
    // destination: 1 when one did, -1 when none could.
    // refusal: what the last converter that refused the file gave as its reason (its error
    // output), or what the one that converted it remarked; empty when none said anything.
    int RunImportConverter(const std::string& source, const std::string& destination,
                           std::string* refusal = nullptr);
    // Usinage > Magasin d'outils et matériaux: the store editor, waited for.
    void OnToolStoreEditor();
    // An import's temporary file and the placeholder of a drawing without a
    // name never enter the recent files.
    void AddToRecentFileList(const std::string& path) override;

    // ---- Options ----
    void OnOptions();
    // The material store named by the settings: the number of materials, or
    // a negative value.
    int LoadMaterialStore(::MaterialStoreEntry* materials);
    // True when InitInstance ended because a running editor took the command line.
    bool HandedOver() const { return m_handedOver; }
    // Exit code of a start that handed over: 0 when the running editor accepted
    // the file, 2 when it refused it, 3 when it did not answer.
    int HandOverExitCode() const { return m_handOverAnswer == 1 ? 0 : m_handOverAnswer == 0 ? 2 : 3; }
    // The single-instance listener's socket path (empty when not listening).
    std::string SingleInstanceServer() const;

    // The import converters: those the settings name under "Import", and the
    // suite's own converter for ".fao" files beside the editor unless the
    // settings name one for that extension (an empty "Path" there turns it off).
    struct ImportConverter {
        std::string extension, path, filter;
    };
    std::vector<ImportConverter> ImportConverters();

private:
    std::string OpenFileFilter();
    void OpenChosenFile(int module);

    bool m_openingImport = false;
    bool m_handedOver = false;
    int m_handOverAnswer = -1;
    std::unique_ptr<ui::SingleInstance> m_instance;
};

// The string-table text of an id, empty when there is none.
std::string LoadResString(int id);

}  // namespace velmar
