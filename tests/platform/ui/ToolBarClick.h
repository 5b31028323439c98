#pragma once
// A tool bar's button clicked with the mouse at its centre, where the user clicks it.
#include <QPoint>
#include <QWidget>

#include "platform/ui/Bars.h"
#include "platform/ui/ViewSupport.h"

namespace zephan_test_support {

// The pointer moves onto the button, then presses and releases there. False when the bar is
// not shown or has no such button.
inline bool ClickToolBarButton(ui::ToolBar* bar, unsigned id)
{
    if (bar == nullptr || bar->Widget() == nullptr || !bar->Widget()->isVisible())
        return false;
    const int index = bar->CommandToIndex(id);
    if (index < 0)
        return false;
    const platform::gfx::RECT r = bar->GetItemRect(index);
    const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    QWidget* button = bar->Widget()->childAt(centre);
    if (button == nullptr)
        return false;
    const QPoint local = button->mapFrom(bar->Widget(), centre);
    ui::testing::SendMouseMove(button, local);
    ui::testing::SendClick(button, Qt::LeftButton, local);
    return true;
}

}  // namespace zephan_test_support
