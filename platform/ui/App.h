#pragma once
// The application object: command line, profile, recent files, document templates, the main
// window, the idle update of the command user interface, and the single-instance hand-over.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile/Profile.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Document.h"
#include "platform/ui/Frame.h"

namespace ui {

// What the command line asks for.
struct CommandLineInfo {
    enum Shell { FileNew, FileOpen, FilePrint, FileNothing };
    Shell shellCommand = FileNew;
    std::string fileName;
};

// Most recently used files, newest first, kept in the profile section "Recent File List"
// as "File1".."FileN".
class RecentFileList {
public:
    RecentFileList() = default;
    RecentFileList(platform::Profile* profile, int size);
    void Add(const std::string& path);      // moves it to the front
    void Remove(int index);
    int GetSize() const { return size_; }
    const std::vector<std::string>& Files() const { return files_; }
    void ReadList();
    void WriteList() const;

private:
    platform::Profile* profile_ = nullptr;
    int size_ = 0;
    std::vector<std::string> files_;
};

class WinApp : public CommandTarget {
public:
    // appName: the application key of the profile and the default title.
    explicit WinApp(std::string appName);
    ~WinApp() override;
    // The one application object, or null.
    static WinApp* Get();

    // Runs the program: creates the Qt application when there is none, InitInstance, then
    // the event loop; returns the exit code (non-zero when InitInstance refused).
    int Run(int argc, char** argv);
    virtual bool InitInstance();
    // Exit code of Run when InitInstance returns false (1 unless set: a second start that
    // handed its command line over sets 0).
    void SetExitCode(int code) { exitCode_ = code; }
    virtual int ExitInstance();
    // Sets the arguments without running (tests): argv[0] is the program.
    void SetArguments(std::vector<std::string> argv);
    const std::vector<std::string>& Arguments() const { return args_; }
    // The text behind the program name, arguments separated by blanks; an argument with a
    // blank is put in double quotes.
    std::string CommandLineTail() const;

    // "Ostrevia\Zephan": profile key below "Software"; the program key is the app name.
    void SetRegistryKey(const std::string& key) { registryKey_ = key; }
    const std::string& AppName() const { return appName_; }
    platform::Profile& GetProfile();
    int GetProfileInt(const std::string& section, const std::string& entry, int def);
    std::string GetProfileString(const std::string& section, const std::string& entry,
                                 const std::string& def = "");
    bool WriteProfileInt(const std::string& section, const std::string& entry, int value);
    bool WriteProfileString(const std::string& section, const std::string& entry,
                            const std::string& value);

    void LoadStdProfileSettings(int mruSize = 4);
    RecentFileList& RecentFiles() { return recent_; }
    virtual void AddToRecentFileList(const std::string& path);

    void AddDocTemplate(std::unique_ptr<DocTemplate> t);
    const std::vector<std::unique_ptr<DocTemplate>>& Templates() const { return templates_; }
    // Opens through the first template; an already open document with that path is
    // activated instead. Null when the document refused to open.
    virtual Document* OpenDocumentFile(const std::string& path);
    void OnFileNew();
    void OnFileOpen();   // the open-file dialog, then OpenDocumentFile

    // Parses "prog [file]" into an open command (no file: FileNew).
    void ParseCommandLine(CommandLineInfo& info) const;
    bool ProcessShellCommand(CommandLineInfo& info);

    void SetMainWnd(MDIFrameWnd* frame);   // the application keeps ownership from then on
    MDIFrameWnd* GetMainWnd() const { return mainWnd_.get(); }

    // Key traffic before accelerators and dialog navigation. Return true when handled: the key
    // then goes straight to its control. The default returns false.
    virtual bool PreTranslateMessage(const KeyMessage& key);
    // The release of a key over the main frame's windows (repeat set when the release belongs
    // to an auto-repeat). Return true to eat it. The default returns false.
    virtual bool PreTranslateKeyUp(const KeyMessage& key);
    // Updates the main frame's bars; called when the event loop is idle.
    virtual void OnIdle();

    // Standard handlers: File > New, File > Open, recent files, Exit.
    void RegisterStandardCommands();

private:
    std::string appName_;
    std::string registryKey_;
    std::unique_ptr<platform::Profile> profile_;
    RecentFileList recent_;
    std::vector<std::unique_ptr<DocTemplate>> templates_;
    std::unique_ptr<MDIFrameWnd> mainWnd_;
    std::vector<std::string> args_;
    int exitCode_ = 1;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Text of string id, empty when none (the editor's LoadResString).
std::string LoadResString(unsigned id);
// Registers the framework's French texts (idle prompt, untitled, parse and range messages)
// for the ids that no program table already holds.
void RegisterFrameworkStrings();

// Single running instance of a program, keyed by the main frame's window class.
// The first instance listens on a local socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR, else a 0700 folder of its own in the temporary folder); only the same
// user can connect. A second start sends its command-line text and ends. A folder that is
// not the user's own or that others may write is never used: the program then runs without
// hand-over and says so once on standard error. A folder whose path leaves no room for the
// socket's name in a socket address gets an abstract socket named after it instead, which
// each end accepts only from this same user.
class SingleInstance {
public:
    explicit SingleInstance(std::string windowClass);
    ~SingleInstance();
    // False when no private folder could be found (no hand-over either way).
    bool IsUsable() const;
    // True when another instance listens: the text was delivered and this process should
    // end. The running instance answers whether it accepted the text (LastAnswer), at most
    // timeoutMs later.
    bool HandOver(const std::string& commandLine, int timeoutMs = 5000);
    // The answer to the last HandOver: 1 accepted, 0 refused, -1 none came.
    int LastAnswer() const;
    // Starts listening; the receiver runs on the UI thread for each text received and says
    // at once whether it accepts it: it must not open a window (its answer goes back to the
    // waiting second start first). False when the socket cannot be created.
    bool Listen(std::function<bool(const std::string&)> receiver);
    // Path of the socket (its abstract name, without a leading "@", when it has no file).
    std::string ServerName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
