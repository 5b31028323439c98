#pragma once
// CChildFrame: the frame of each document window. On activation it adapts
// the menu to the module, refills the layer list of the property bar, shows
// the module's tool bars, prepares a drawing for machining when the
// machining module is on, and refreshes the document.
#include "platform/ui/Frame.h"

namespace velmar {

class CChildFrame : public ui::MDIChildWnd {
public:
    void OnMDIActivate(bool activate, ui::MDIChildWnd* activated,
                       ui::MDIChildWnd* deactivated) override;
    // The activation work (also run again after a module change).
    void OnActivated();

private:
    // Document windows open maximised.
    bool m_shown = false;
};

}  // namespace velmar
