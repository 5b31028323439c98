#pragma once
// Driving the user interface from tests, without a screen (QT_QPA_PLATFORM=offscreen).
//
//     ui::testing::EnsureApplication();            // once per test binary (or use the main)
//     ui::testing::Script script;                  // answers modal windows while it lives
//     script.OnDialog(187).Set(1095, "20000").Press(ui::IDOK)   // refused: range message
//                         .Set(1095, "2.5").Press(ui::IDOK);
//     script.OnMessageBox().Answer(ui::IDYES);     // the next message box after that dialog
//     CDlgConge dlg;
//     EXPECT_EQ(dlg.DoModal(), ui::IDOK);
//     EXPECT_TRUE(script.Done()) << script.Report();
//
// Steps are consumed in order as modal windows open. An edit typed into by Set loses the focus
// (as when the user moves on) before the next action on another control, or a pressed button. A message box opened while a dialog's
// actions run (a range message) takes the next message-box step if there is one at the front
// of the queue, else it is answered by its Escape answer and recorded. Every message box shown
// is recorded (Messages()). An unexpected modal window, or a dialog still open when its actions
// run out, is an error (Errors()); the window is then closed with Cancel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

class QWidget;

namespace ui {
class Dialog;
class FrameWnd;
}

namespace ui::testing {

// Makes the Qt application object when there is none (offscreen platform unless
// QT_QPA_PLATFORM is set).
void EnsureApplication();
// Runs pending events.
void ProcessEvents();
// The control with that id below a widget (dialog, frame, bar), or a null handle.
Control FindControl(QWidget* root, unsigned id);
// Why the user cannot act on a control as its window stands: "no control N", "control N is
// disabled" (greyed), "control N is hidden" (it would not show with its window: on a page or
// tab other than the current one, or hidden by the window itself); empty when he can. Every
// action of a script goes through it.
std::string Unreachable(Control c, unsigned id);
// Clicks a button the user can reach; the reason it cannot be clicked otherwise (empty when
// clicked). For tests that click a window's button outside a script:
//     ASSERT_EQ(ui::testing::ClickButton(form.GetDlgItem(IDC_LOAD)), "");
std::string ClickButton(Control c);

// A number edit of a window, as its form declares it: the name its messages give it, whether
// it takes whole numbers only, and its range when it has one.
struct NumberField {
    unsigned id = 0;
    std::string name;
    bool whole = false;
    bool hasRange = false;
    double min = 0, max = 0;  // max: +infinity for a range with no top
    bool enabled = true;  // false: greyed or hidden, the user cannot change it
    bool blank = false;   // an empty text is taken as "nothing given"
};
// The number edits below a window (its controls in the order the window holds them).
std::vector<NumberField> NumberFields(QWidget* root);
// Texts a field of that kind must refuse: a number with a letter in it, no number, what other
// readers take for a number (nan, inf, hexadecimal), one past its top (if any), nothing (unless the
// field takes it as "nothing given") and -1 when outside its range.
std::vector<std::string> TextsRefusedBy(const NumberField& field);
// A text a field must take, and the number it stands for.
struct TakenText {
    std::string text;
    double value = 0;
};
// Texts a field of that kind must take: its ends written plainly (no exponent), and for a
// field of any numbers a value inside its range written with a comma and with a point. A
// window's table adds its own rows (values from shipped and stored files).
std::vector<TakenText> TextsTakenBy(const NumberField& field);
// Whether a message is the refusal of that field (it opens naming the field).
bool NamesField(const std::string& message, const NumberField& field);

// A number member a window's form binds to one of its edits, as the program stores it before
// the window shows it: a table can store there what a file, a document or an earlier window
// could hold, and read what the window left there.
struct BoundNumber {
    unsigned id = 0;
    std::string name;          // the name the field's messages give it
    bool whole = false;        // a whole number
    bool hasRange = false;     // its range as the form holds it at that moment (Dialog::SetRange
    double min = 0, max = 0;   // may set it once the window is open)
    // The member as the program stores it: read, and stored (for an edit the window converts
    // itself, through its own conversion of the number's text).
    std::function<double()> get;
    std::function<void(double)> set;
    bool ownConversion = false;
    // The field refuses a value left as shown that what it is used for cannot take.
    bool keptOnlyIfUsable = false;
};
enum class Exchange {
    BeforeShown,   // the members are about to fill the window's controls before the user sees it (at
                   // its first fill, and again at each fill of the window's own initialisation)
    Saved,         // the controls were taken into the members
};
// Called by every window's field exchange at those two moments with its bound number members
// (an empty function: none). One at a time; the test that sets it removes it.
void OnNumberMembers(std::function<void(Exchange, Dialog& window, const std::vector<BoundNumber>& fields)> hook);

struct ShownMessage {
    std::string text;
    unsigned type = 0;
    int answer = 0;
};

class Script {
public:
    class DialogStep {
    public:
        DialogStep& Set(unsigned id, const std::string& text);      // edit or combo text
        DialogStep& Check(unsigned id, int state = 1);
        // Combo or list; a row of a multiple-selection list is toggled, as by a click.
        DialogStep& Select(unsigned id, int index);
        DialogStep& Click(unsigned id);                             // a button, dialog stays
        DialogStep& Page(int index);                                // property sheet page
        // The user leaves an edit (focus lost): its leave handler runs.
        DialogStep& Leave(unsigned id);
        // Saves a picture of the open window (PNG); an error when it cannot be saved.
        DialogStep& Grab(const std::string& pngPath);
        // Runs a check on the open window as it stands (what its lists and fields show).
        DialogStep& Look(std::function<void(QWidget* window)> look);
        // A button that should end the dialog (IDOK, IDCANCEL or any id); the actions after it
        // run only when the dialog stayed open (a refused OK).
        DialogStep& Press(int buttonId);

        struct Action {
            enum Kind { SetText, SetCheck, SetSel, ClickId, PageIndex, PressId, LeaveId, GrabPicture, LookAt } kind;
            unsigned id;
            std::string text;
            int value;
            std::function<void(QWidget*)> look = {};
        };
        std::vector<Action> actions;
    };
    class MessageStep {
    public:
        MessageStep& Answer(int button) { answer = button; return *this; }
        // Fails the step when the text differs (empty: any text).
        MessageStep& Expect(const std::string& text) { expected = text; return *this; }
        int answer = 1;
        std::string expected;
    };
    class FileStep {
    public:
        FileStep& Choose(const std::string& path) { chosen = path; cancel = false; return *this; }
        FileStep& Cancel() { cancel = true; return *this; }
        // Selects the filter entry (from 1) with the file.
        FileStep& Filter(int index) { filter = index; return *this; }
        std::string chosen;
        bool cancel = true;
        int filter = 0;  // 0: the one the dialog selected
    };
    class ColorStep {
    public:
        ColorStep& Choose(std::uint32_t color) { chosen = color; cancel = false; return *this; }
        ColorStep& Cancel() { cancel = true; return *this; }
        std::uint32_t chosen = 0;
        bool cancel = true;
    };
    class FolderStep {
    public:
        FolderStep& Choose(const std::string& path) { chosen = path; cancel = false; return *this; }
        FolderStep& Cancel() { cancel = true; return *this; }
        std::string chosen;
        bool cancel = true;
    };
    // The printer dialog: prints to a PDF file, or is cancelled.
    class PrintStep {
    public:
        PrintStep& ToPdf(const std::string& path) { pdf = path; cancel = false; return *this; }
        PrintStep& Cancel() { cancel = true; return *this; }
        std::string pdf;
        bool cancel = true;
    };
    // The print preview: a picture of it may be kept; it is then closed, or printed (the
    // printer dialog that follows takes the next print step).
    class PreviewStep {
    public:
        PreviewStep& Grab(const std::string& pngPath) { png = pngPath; return *this; }
        PreviewStep& Print() { print = true; return *this; }
        std::string png;
        bool print = false;
    };
    // A colour or folder chooser as it was shown.
    struct ShownChooser {
        std::string title, initialFolder;
        std::uint32_t initialColor = 0;
    };
    // A file dialog as it was shown: the folder it opened in and the file name it proposed.
    struct ShownFileDialog {
        std::string filter, defaultExt, folder;
        int filterIndex = 1;
        std::string fileName;
    };

    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    DialogStep& OnDialog(unsigned dialogId);
    MessageStep& OnMessageBox();
    FileStep& OnFileDialog();
    ColorStep& OnColorDialog();
    FolderStep& OnFolderDialog();
    PrintStep& OnPrintDialog();
    PreviewStep& OnPrintPreview();
    // An operator who answers as he reads: every message box that finds no message step at the
    // front is shown to `answer`, which returns the button and may queue the steps of what the
    // answer opens; such boxes are recorded and are no error.
    void OnAnyMessageBox(std::function<int(const std::string& text, unsigned type)> answer);

    bool Done() const;                         // every step consumed, no error
    const std::vector<std::string>& Errors() const;
    const std::vector<ShownMessage>& Messages() const;
    const std::vector<ShownFileDialog>& FileDialogs() const;
    const std::vector<ShownChooser>& Choosers() const;
    std::string Report() const;                // errors and messages, for test output

    struct Impl;
    Impl* impl() const { return impl_.get(); }
    // The active script, or null.
    static Script* Active();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui::testing
