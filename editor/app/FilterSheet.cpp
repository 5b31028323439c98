#include "editor/app/FilterSheet.h"

#include "editor/app/EditorResources.h"
#include "editor/app/StatusTexts.h"
#include "editor/document/CaoDoc.h"
#include "platform/base/StringTable.h"
#include "platform/ui/Dialog.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace velmar {

namespace {

const std::vector<std::string>& LineWidthLabels()
{
    static const std::vector<std::string> labels = {"(tous)",  "0.25 mm", "0.5 mm", "0.75 mm",
                                                    "1.0 mm",  "1.25 mm", "1.5 mm", "2.0 mm",
                                                    "2.5 mm"};
    return labels;
}

class CEntityFilterPage : public ui::PropertyPage {
public:
    EntityFilterChoices choices;
    std::vector<std::string> layers;
    CEntityFilterPage() : ui::PropertyPage(192, "Entités") {}
    void Declare(ui::Form& form) override
    {
        std::vector<std::string> colours = {"(toutes)"};
        for (int i = 0; i < 15; ++i)
            colours.push_back(FormatText("Couleur %d", i));
        std::vector<std::string> layerItems = {"(tous)"};
        layerItems.insert(layerItems.end(), layers.begin(), layers.end());
        form.Combo(1001, choices.colour, colours).Label("Couleur");
        form.Combo(1002, choices.thickness, LineWidthLabels()).Label("Epaisseur");
        form.Combo(1003, choices.lineType, {"(tous)", "Continu", "Tirets", "Trait mixte"})
            .Label("Type de trait");
        form.Combo(1004, choices.layer, layerItems).Label("Plan");
        form.Combo(1005, choices.kind,
                   {"(tous)", "Points", "Polylignes", "Courbes", "Cercles et arcs", "Textes",
                    "Surfaces"})
            .Label("Type d'entité");
    }
};

class CMachiningFilterPage : public ui::PropertyPage {
public:
    MachiningFilterValues values;
    CMachiningFilterPage() : ui::PropertyPage(203, "Usinages") {}
    void Declare(ui::Form& form) override
    {
        form.Combo(1010, values.machiningKind,
                   {"(tous)", "Ebauche 3D", "Finition 3D", "Ebauche et finition 3D",
                    "Perçage", "Débourrage", "Brise-copeaux", "Gravure", "Gravure inverse",
                    "Contour extérieur", "Contour intérieur", "Poche extérieure",
                    "Poche intérieure"})
            .Label("Usinage");
        form.Edit(1011, values.firstTool).Range(1, 20).Label("Du n° d'outil");
        form.Edit(1012, values.lastTool).Range(1, 20).Label("au n° d'outil");
        form.Check(1013, values.engraving).Label("Outils à graver");
        form.Check(1014, values.milling).Label("Outils à fraiser");
        form.Check(1015, values.drilling).Label("Outils à percer");
        form.Edit(1016, values.depthMin).Label("Profondeur mini");
        form.Edit(1017, values.depthMax).Label("Profondeur maxi");
        form.Edit(1018, values.feedMin).Label("Vitesse mini (mm/s)");
        form.Edit(1019, values.feedMax).Label("Vitesse maxi (mm/s)");
    }
};

// Closing the sheet's window ends filtering, once control is back in the loop.
class CloseWatcher : public QObject {
public:
    explicit CloseWatcher(CMainFrame* frame) : m_frame(frame) {}
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Closed, or hidden by its OK or Cancel button (a minimised main
        // window hides it spontaneously: that does not end filtering).
        const bool hidden = event->type() == QEvent::Hide && !event->spontaneous();
        if (event->type() == QEvent::Close || hidden) {
            // The frame's window is the timer's context: a frame destroyed
            // meanwhile cancels the call.
            CMainFrame* frame = m_frame;
            QTimer::singleShot(0, frame->Widget(), [frame] { frame->ResetSelectionFilter(); });
        }
        return QObject::eventFilter(object, event);
    }

private:
    CMainFrame* m_frame;
};

class CFilters : public IFilterSheet {
public:
    explicit CFilters(CMainFrame* frame)
        : m_watcher(frame), m_sheet(IDS_FILTER_CAPTION, platform::LoadString(IDS_FILTER_CAPTION))
    {
        m_sheet.AddPage(&m_entityPage);
        m_sheet.AddPage(&m_machiningPage);
    }
    ~CFilters() override
    {
        if (QWidget* w = m_sheet.Widget())
            w->removeEventFilter(&m_watcher);
        m_sheet.DestroyWindow();
    }
    bool Open(CCaoDoc* doc)
    {
        SetLayers(doc);
        if (!m_sheet.Create())
            return false;
        if (QWidget* w = m_sheet.Widget()) {
            w->installEventFilter(&m_watcher);
            w->show();
        }
        return true;
    }
    void UpdateData() override
    {
        if (m_machiningPage.Widget() != nullptr)
            m_machiningPage.UpdateData(true);
        if (m_entityPage.Widget() != nullptr)
            m_entityPage.UpdateData(true);
    }
    EntityFilterChoices EntityChoices() const override { return m_entityPage.choices; }
    bool HasMachiningPage() const override { return m_machiningPage.Widget() != nullptr; }
    MachiningFilterValues MachiningValues() const override { return m_machiningPage.values; }
    void SetFilterMode(CCaoDoc* doc) override { SetLayers(doc); }

private:
    void SetLayers(CCaoDoc* doc)
    {
        m_entityPage.layers.clear();
        if (doc != nullptr)
            for (int i = 0; i < doc->GetLayerCount(); ++i)
                m_entityPage.layers.push_back(doc->GetLayerName(i));
        else
            m_entityPage.layers = DefaultLayerNames();
    }

    // The pages and the watcher outlive the sheet's window.
    CEntityFilterPage m_entityPage;
    CMachiningFilterPage m_machiningPage;
    CloseWatcher m_watcher;
    ui::PropertySheet m_sheet;
};

}  // namespace

std::unique_ptr<IFilterSheet> CreateFilterSheet(CMainFrame* frame)
{
    auto sheet = std::make_unique<CFilters>(frame);
    if (!sheet->Open(frame->GetActiveCaoDocument()))
        return nullptr;
    return sheet;
}

}  // namespace velmar
