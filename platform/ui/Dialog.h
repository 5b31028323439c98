#pragma once
// Dialogs and property sheets declared once: a dialog class holds its values as plain
// members and declares its controls in Declare(). The declaration builds the window (labels
// and layout), exchanges the members with the controls (UpdateData), checks the ranges with
// the framework's French messages, and lets a test script fill the controls by id.
//
//     class CDlgConge : public ui::Dialog {
//     public:
//         double radius = 1.0;
//         CDlgConge() : ui::Dialog(187, "Congé") {}
//         void Declare(ui::Form& form) override {
//             form.Edit(1095, radius).Range(0.0, 10000.0).Label("Rayon");
//         }
//     };
//
// Field exchange runs the fields in declaration order. Saving stops at the first field that
// does not parse or is out of range: its message box is shown, the control gets the focus and
// UpdateData returns false (so OK keeps the dialog open). A field whose text is unchanged since
// the exchange showed it keeps its member's value exactly, whatever its range: the range and
// the reading apply to what the user typed (an edit of the dialog's own conversion is then not
// asked to take its text again). No window needs code of its own for that.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Commands.h"
#include "platform/ui/Controls.h"

class QWidget;

namespace ui {

// Room a window's title bar takes beside the title's text (icon and buttons), in pixels: a
// dialog is at least its title's width plus this.
inline constexpr int kTitleBarExtras = 140;

// F1 in a dialog or a property sheet: the program's help for that window, given the window's
// id (a dialog's or a sheet's). None installed: F1 does nothing there.
void SetWindowHelpHandler(std::function<void(unsigned windowId)> handler);
// The same help, asked by a window's own help button; false when none is installed.
bool ShowWindowHelp(unsigned windowId);

class Dialog;

// Enter (Return or the keypad's) in a control other than a push button moves the keyboard on to
// the next control the user can reach (shown, not greyed) instead of ending the window through
// its default button. Call once the window is made (OnInitDialog).
void EnterMovesToTheNextControl(Dialog& dialog);

// The field exchange's reading of a typed number, for the edits a dialog converts itself: the
// whole text, blanks around it aside, is one plain decimal number, the point or the comma as
// its separator (a whole one for ReadWholeNumber), else false and *out is left alone
// (platform::ReadTypedNumber).
bool ReadNumber(const std::string& text, double* out);
bool ReadWholeNumber(const std::string& text, int* out);

// A number as a field shows it: plain digits with a point, never an exponent (which no field
// takes), whatever the locale; the shortest text that ReadNumber reads back as the same number.
std::string NumberText(double value);
// The same with `decimals` decimals, rounded. Empty for a value that is no finite number.
std::string NumberText(double value, int decimals);

// The refusal of a number field a dialog checks itself, shown as the field exchange shows its
// own: "Champ « field » :" and the number wanted, with [min, max] (whole ends for a whole
// number). A stored value refused where it is used, away from its window, names the window
// too: "Fenêtre « window », champ « field » :".
void RefuseNumber(const std::string& field, double min, double max, bool whole = false,
                  const std::string& window = {});
// That opening followed by `message`.
std::string FieldRefusal(const std::string& window, const std::string& field, const std::string& message);

// One declared control; the builder methods chain.
class Field {
public:
    // Accepted interval of a number (both ends included); a max of +infinity takes any number
    // from min up (its message asks for one "supérieur ou égal à" min).
    Field& Range(double min, double max);
    // Most characters of a text field.
    Field& MaxChars(int n);
    // Text shown beside the control (a string-table id or a literal).
    Field& Label(const std::string& text);
    Field& Label(unsigned stringId);
    Field& Disabled(bool disabled = true);
    // Called when the user changes the control (edit text, combo selection, check box).
    Field& OnChange(std::function<void()> handler);
    // Called when an edit loses the keyboard focus (the user leaves the field).
    Field& OnKillFocus(std::function<void()> handler);
    // Decimals shown for a double; default: the shortest text that reads back the same. For
    // an edit converted by the dialog, decimals above 0 tell a range of whole ends as one of
    // any numbers in its message.
    Field& Decimals(int n);
    // An edit of the dialog's own conversion whose empty text is a value of its own (nothing
    // given), where any other text must be a number.
    Field& Blank(bool on = true);
    // Radio buttons laid out in rows of n, row by row.
    Field& Columns(int n);
    // An edit whose typed characters are hidden (passwords).
    Field& Hidden(bool hidden = true);
    // Called when the user leaves an edit (focus lost or Return), after OnChange.
    Field& OnLeave(std::function<void()> handler);
    // An edit control (EditControl) of several lines; its text uses LF line ends.
    Field& MultiLine(bool on = true);
    // Placed at the end of the previous control's line (a unit after its field) instead of on
    // a line of its own.
    Field& SameRow(bool on = true);
    // Hidden, the control keeps its room, so that showing it moves nothing else.
    Field& KeepRoom(bool on = true);
    // A value left as shown is kept whatever the range, unless what it is used for cannot work
    // with it at all (a file that would write it as another number): `usable` then says no, and
    // the field is refused as a typed value outside its range would be.
    Field& KeptOnlyIf(std::function<bool()> usable);

    struct Data;
    explicit Field(Data* d) : d_(d) {}

private:
    Data* d_;
};

class Form {
public:
    explicit Form(Dialog* owner);
    ~Form();
    Field Edit(unsigned id, double& value);
    Field Edit(unsigned id, int& value);
    Field Edit(unsigned id, std::string& value);
    // An edit whose text the dialog converts itself: `show` gives the text put into the
    // control; when the controls are read, `take(text, false)` checks the text (false refuses
    // it with the range message of Range(), or the number message) and, once every field
    // passed, `take(text, true)` stores it.
    Field Edit(unsigned id, std::function<std::string()> show,
               std::function<bool(const std::string&, bool)> take);
    Field Check(unsigned id, bool& value);
    Field Check(unsigned id, int& value);     // 0 / 1
    // Radio buttons with ids firstId, firstId + 1, ...; value is the index of the checked one
    // (-1 none).
    Field Radio(unsigned firstId, int& value, const std::vector<std::string>& labels);
    // Drop-down list; value is the selected index (-1 none). Items may also be filled later
    // through GetComboBox() in OnInitDialog.
    Field Combo(unsigned id, int& value, const std::vector<std::string>& items = {});
    // Editable combo exchanging its text.
    Field ComboText(unsigned id, std::string& value, const std::vector<std::string>& items = {});
    // Controls without a member.
    Field Static(unsigned id, const std::string& text);
    Field Button(unsigned id, const std::string& text);   // click → the dialog's command id
    Field EditControl(unsigned id);                       // an edit handled by the code
    Field ComboControl(unsigned id);
    // A list box handled by the code (GetListBox); multiple: any set of rows may be selected.
    Field ListControl(unsigned id, bool multiple);
    // A list view of rows and columns, and a read-only rich-text view (ListViews.h).
    Field ListViewControl(unsigned id);
    Field RichTextControl(unsigned id);
    // Following controls go into a titled group box until EndGroup().
    void Group(const std::string& title);
    void EndGroup();
    // The push buttons at the bottom; default OK / "Annuler".
    void Buttons(const std::vector<std::pair<int, std::string>>& buttons);

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

class Dialog : public CommandTarget {
public:
    Dialog(unsigned id, std::string title);
    ~Dialog() override;
    unsigned Id() const { return id_; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);

    virtual void Declare(Form& form) = 0;
    // After the controls are built and filled from the members. Return value unused.
    virtual bool OnInitDialog();
    // OK: UpdateData(true), then EndDialog(IDOK) when it succeeded.
    virtual void OnOK();
    virtual void OnCancel();

    // Runs the dialog modally (or answers it from the test script); IDOK, IDCANCEL or the
    // value given to EndDialog. -1 when the window cannot be made.
    int DoModal();
    // Modeless: builds and shows the window; false when it cannot be made.
    bool Create();
    void DestroyWindow();
    bool IsWindowVisible() const;
    QWidget* Widget() const;

    // true: controls → members (with checks); false: members → controls.
    bool UpdateData(bool saveAndValidate = true);
    void EndDialog(int result);

    Control GetDlgItem(unsigned id) const;
    ui::Edit GetEdit(unsigned id) const { return ui::Edit(GetDlgItem(id).Widget()); }
    ComboBox GetComboBox(unsigned id) const { return ComboBox(GetDlgItem(id).Widget()); }
    ui::Button GetButton(unsigned id) const { return ui::Button(GetDlgItem(id).Widget()); }
    ListBox GetListBox(unsigned id) const { return ListBox(GetDlgItem(id).Widget()); }
    // The range of a number field known only once the window opens (a machine's travel); its
    // messages and checks use it from then on.
    void SetRange(unsigned id, double min, double max);
    // The range a number field has now; false when it has none.
    bool GetRange(unsigned id, double* min, double* max) const;
    void SetDlgItemText(unsigned id, const std::string& text);
    std::string GetDlgItemText(unsigned id) const;
    void CheckDlgButton(unsigned id, int state);
    int IsDlgButtonChecked(unsigned id) const;

    // Makes the window (used by DoModal, Create, property sheets and scripts).
    bool EnsureWindow(QWidget* parent = nullptr);
    // True once EndDialog ran; *result gets its value (test scripts).
    bool ScriptFinished(int* result) const;
    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    unsigned id_;
    std::string title_;
    std::unique_ptr<Impl> impl_;
};

// A page of a property sheet. Leaving the page (or OK) validates its fields.
class PropertyPage : public Dialog {
public:
    PropertyPage(unsigned id, std::string caption);
    virtual bool OnSetActive();
    // UpdateData(true); false keeps the page.
    virtual bool OnKillActive();
    // After every page validated on OK.
    virtual bool OnApply();
    void SetModified(bool changed = true) { modified_ = changed; }
    bool IsModified() const { return modified_; }

private:
    bool modified_ = false;
};

class PropertySheet : public CommandTarget {
public:
    // id: the sheet's id for scripts.
    PropertySheet(unsigned id, std::string title);
    ~PropertySheet() override;
    unsigned Id() const { return id_; }
    void AddPage(PropertyPage* page);     // the caller keeps ownership
    // Takes every page out (their windows go with them); the first page becomes current.
    void RemoveAllPages();
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    // False when the current page refuses to be left.
    bool SetActivePage(int index);
    int DoModal();
    bool Create();       // modeless
    // The close notice of the modeless sheet (set before Create): runs once, from the event
    // loop, after the user closed the window or ended it by OK or Annuler; never after the
    // sheet was destroyed.
    void OnClose(std::function<void()> handler);
    void DestroyWindow();
    QWidget* Widget() const;
    // OK: every visited page is validated (the first refusing page becomes active) and
    // applied; true when the sheet may close.
    bool PressOK();
    void EndDialog(int result);
    bool ScriptFinished(int* result) const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    unsigned id_;
    std::string title_;
    std::vector<PropertyPage*> pages_;
    int active_ = 0;
    std::unique_ptr<Impl> impl_;
};

// Common open/save dialog. filter: "Dessins (*.zpn)|*.zpn|Tous (*.*)|*.*||".
class FileDialog {
public:
    FileDialog(bool open, std::string defaultExt = "", std::string fileName = "",
               std::string filter = "");
    int DoModal();                      // IDOK or IDCANCEL
    const std::string& GetPathName() const { return path_; }
    void SetInitialFolder(const std::string& folder) { folder_ = folder; }
    bool IsOpen() const { return open_; }
    // The filter entry selected, from 1: set before DoModal, the user's choice after.
    void SetFilterIndex(int index) { filterIndex_ = index; }
    int GetFilterIndex() const { return filterIndex_; }
    const std::string& GetFilter() const { return filter_; }
    const std::string& GetDefaultExt() const { return ext_; }
    const std::string& GetInitialFolder() const { return folder_; }

private:
    bool open_;
    std::string ext_, path_, filter_, folder_;
    int filterIndex_ = 1;
};

}  // namespace ui
