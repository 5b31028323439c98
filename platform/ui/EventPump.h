#pragma once
// Keeping the user interface alive from inside a long computation on the UI thread.
//
// PumpPendingEvents handles the events that are waiting, then returns. While it runs only an
// open picture progress window (ProgressWindow.h) takes mouse and key input: every other
// window's input is swallowed, so a computation is never re-entered through the main frame.
// An Escape key press seen during a pump (wherever it was aimed) is remembered until
// TakeEscapePress reads it.
//
// WaitCursor shows the busy cursor for its lifetime (nested ones stack).
namespace ui {

// Handles the pending events once; does nothing without an application object.
void PumpPendingEvents();

// True when Escape was pressed since the last call; clears the flag.
bool TakeEscapePress();
// Records an Escape press (the pump's filter, and tests driving the flag).
void NoteEscapePress();

class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_ = false;
};

}  // namespace ui
