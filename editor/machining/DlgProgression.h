#pragma once
// The modeless progress window of the long machining computations: a
// picture that fills from left to right and a "Stop" button. The document
// keeps one (through IProgressWindow); each computation step creates its
// window, moves its position, pumps the pending events through it and asks
// whether Stop was pressed, then destroys the window.
#include <string>

#include "editor/document/DocViews.h"
#include "platform/ui/ProgressWindow.h"

class CDlgProgression : public IProgressWindow {
public:
    static constexpr unsigned kDialogId = 256;
    static constexpr unsigned kStopButton = 1291;
    static constexpr int kPictureWidth = 428;
    static constexpr int kPictureHeight = 300;

    // Position 0, range 100, not cancelled; the window is made by Create.
    CDlgProgression();
    ~CDlgProgression() override;

    // Position 0, not cancelled; makes the (hidden) window. The text is not
    // shown.
    void Create(const std::string& text) override;
    // 0 without a window; else shows it, limits the position to the range
    // and repaints the strip between the old and the new fill width, unless
    // both widths are the same pixel (the first position then stays).
    int SetPos(int position) override;
    // Handles the pending events, unless Stop has been pressed.
    void PumpMessages() override { PumpMessages(0); }
    void PumpMessages(int unused);
    bool StopPressed() const override { return m_cancelled; }
    bool IsCancelled() const { return m_cancelled; }
    void Destroy() override { m_window.Destroy(); }
    void Show() { m_window.Show(); }
    void Hide() { m_window.Hide(); }
    // The Stop button: cancelled, hidden, the main window brought forward.
    void OnStop();

    int GetPos() const { return m_position; }
    int GetRange() const { return m_range; }
    ui::ProgressWindow& Window() { return m_window; }

    // The two pictures: the empty one and the full one, of equal size.
    static const ui::Picture& EmptyPicture();
    static const ui::Picture& FullPicture();

private:
    int m_position = 0;
    int m_range = 100;
    bool m_cancelled = false;
    ui::ProgressWindow m_window;
};
