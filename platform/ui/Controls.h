#pragma once
// Handles on the controls of dialogs and bars (edits, combo boxes, buttons, labels). A handle
// is a small copyable value; the control itself belongs to its dialog or bar. A null handle
// (control missing or not created) ignores setters and reads as empty, 0 or -1.
// Every control carries its numeric id: tests and code find it by that id.
#include <functional>
#include <string>

#include "platform/gfx/DeviceContext.h"

class QWidget;   // only the framework's own sources see Qt

namespace ui {

constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2;
constexpr int CB_ERR = -1;

class Control {
public:
    Control() = default;
    explicit Control(QWidget* widget) : w_(widget) {}
    explicit operator bool() const { return w_ != nullptr; }
    QWidget* Widget() const { return w_; }

    unsigned GetDlgCtrlID() const;
    std::string GetWindowText() const;
    void SetWindowText(const std::string& text);
    void EnableWindow(bool on = true);
    bool IsWindowEnabled() const;
    void ShowWindow(bool show);
    bool IsWindowVisible() const;
    void SetFocus();
    bool HasFocus() const;
    // Position and size in the parent's coordinates.
    void MoveWindow(const platform::gfx::RECT& rect);
    platform::gfx::RECT GetWindowRect() const;

protected:
    QWidget* w_ = nullptr;
};

class Edit : public Control {
public:
    using Control::Control;
    void LimitText(int maxChars);
    bool GetModify() const;        // changed by the user since the last SetWindowText
    void SetModify(bool modified);
    // Called when the user confirms the text: Enter, or the edit loses the focus.
    void OnEditingFinished(std::function<void()> handler);
};

class ComboBox : public Control {
public:
    using Control::Control;
    int AddString(const std::string& text);     // index of the new item
    int InsertString(int index, const std::string& text);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;                       // CB_ERR when none
    int SetCurSel(int index);                    // CB_ERR when index is out of range (-1 clears)
    std::string GetLBText(int index) const;
    int FindStringExact(const std::string& text) const;   // CB_ERR when absent
    // Owner-drawn items: the painter draws item `index` in `rect` (index -1 is never passed).
    void SetItemPainter(std::function<void(platform::gfx::DeviceContext& dc, int index,
                                           const platform::gfx::RECT& rect)> painter);
    // Height of the drop-down list in item rows (the auto-height combo of the bars sets it).
    void SetDropDownRows(int rows);
    // Removes an item; the count left, or CB_ERR when the index is out of range.
    int DeleteString(int index);
    // A number kept with each item (0 for a new item); CB_ERR when the index is out of range.
    int SetItemData(int index, long data);
    long GetItemData(int index) const;
    // Called when the user chooses an item from the list (not when code selects one).
    void OnChosen(std::function<void(int index)> handler);
    // Whether the list is dropped down, the item highlighted in it (CB_ERR when none or not
    // dropped) and the dropped list's rectangle on the screen.
    bool GetDroppedState() const;
    int GetHighlighted() const;
    platform::gfx::RECT GetDroppedControlRect() const;
};

// A repeating timer calling back on the user interface's thread until stopped or destroyed.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    void Start(int milliseconds, std::function<void()> tick);
    void Stop();
    bool IsActive() const;

private:
    struct Impl;
    Impl* impl_;
};

// A list of rows, single or multiple selection.
class ListBox : public Control {
public:
    using Control::Control;
    int AddString(const std::string& text);     // index of the new row
    void ResetContent();
    int GetCount() const;
    std::string GetText(int index) const;
    // Selects or deselects one row; -1 every row. A single-selection list keeps one row.
    void SetSel(int index, bool select = true);
    bool GetSel(int index) const;
    int GetSelCount() const;
};

class Button : public Control {
public:
    using Control::Control;
    int GetCheck() const;
    void SetCheck(int state);
    // Icon by resource id (Resources.h), drawn on the button.
    void SetIcon(unsigned iconId);
    // Called after the user clicked (after the check state changed).
    void OnClicked(std::function<void()> handler);
};

}  // namespace ui
