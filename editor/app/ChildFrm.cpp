/*
 * Brings the main window in line with the document window that has just become active, then
 * refreshes that document. OnMDIActivate forwards activation and deactivation alike to the base
 * class, but runs OnActivated only for the former. OnActivated first does the steps that work
 * without a document and returns before the rest when there is none.
 */
#include "editor/app/ChildFrm.h"

#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/app/StatusTexts.h"
#include "editor/entities/CaoAppServices.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace velmar {

namespace {

// The machining menu is usable only in the machining module. It is found by
// its title rather than by position, so the rule holds whether or not the
// document window is maximised.
void EnableMachiningMenu(ui::MDIFrameWnd* frame, bool enable)
{
    auto* window = qobject_cast<QMainWindow*>(frame->Widget());
    if (window == nullptr || window->menuBar() == nullptr)
        return;
    for (QAction* action : window->menuBar()->actions()) {
        if (action->menu() == nullptr)
            continue;
        const QString title = action->text();
        if (title == QStringLiteral("&Affichage") || title == QStringLiteral("&Outils"))
            action->setEnabled(true);
        else if (title == QStringLiteral("&Usinage"))
            action->setEnabled(enable);
    }
}

}  // namespace

void CChildFrame::OnMDIActivate(bool activate, ui::MDIChildWnd* activated,
                                ui::MDIChildWnd* deactivated)
{
    if (activate) {
        // The flag is set before maximising, so an activation raised by MDIMaximize itself would
        // not maximise again.
        if (!m_shown) {
            m_shown = true;
            MDIMaximize();
        }
        OnActivated();
    }
    ui::MDIChildWnd::OnMDIActivate(activate, activated, deactivated);
}

void CChildFrame::OnActivated()
{
    auto* main = dynamic_cast<CMainFrame*>(GetMDIFrame());
    if (main == nullptr)
        return;
    const int module = GetCaoAppServices().moduleFlag;
    EnableMachiningMenu(main, module != 0);
    main->ShowModuleBars();

    auto* document = dynamic_cast<CCaoDocument*>(GetActiveDocument());
    ui::ComboBox layers = main->GetPropertyBar().m_layer;
    layers.ResetContent();
    if (document != nullptr) {
        for (int i = 0; i < document->Doc().GetLayerCount(); ++i)
            layers.AddString(document->Doc().GetLayerName(i));
    } else {
        for (const std::string& name : DefaultLayerNames())
            layers.AddString(name);
    }
    // Leaves room for two rows beyond the list and for at least four: five layers give 7 rows, an
    // empty list gives 4.
    layers.SetDropDownRows(std::max(layers.GetCount(), 2) + 2);

    if (document == nullptr)
        return;
    CCaoDoc& doc = document->Doc();
    main->SetActiveDocument(&doc);
    // Any non-zero module enables the machining menu above, but only module 1 prepares the stock
    // and checks the links.
    if (module == 1) {
        document->AskStockForMachining();
        doc.ValidateEntityLinks();
    }
    // Values 0 to 2 survive a window change; 3 or more drops the selection along with the filter.
    if (doc.m_interaction.selectionFilter > 2) {
        doc.DeselectAll();
        doc.m_interaction.selectionFilter = 0;
    }
    doc.RebuildPropertySheet();
    doc.UpdateViews();
    doc.OnRefresh();
}

}  // namespace velmar
