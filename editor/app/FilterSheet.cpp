#include "editor/app/FilterSheet.h"

#include "editor/app/EditorResources.h"
#include "editor/editing/SelectionFilters.h"
#include "platform/base/StringTable.h"

#include <QObject>
#include <QTimer>
#include <QWidget>

namespace velmar {

namespace {

// The main frame's view of the filter sheet of the editing windows.
class CFilterSheetOfFrame : public IFilterSheet {
public:
    explicit CFilterSheetOfFrame(CMainFrame* frame)
        : m_sheet(platform::LoadString(IDS_FILTER_CAPTION), [frame] { frame->ResetSelectionFilter(); })
    {
        EntityFilter& e = m_sheet.entities;
        e.colour = e.thickness = e.layer = e.lineType = e.kind = 0;
    }
    ~CFilterSheetOfFrame() override { m_sheet.DestroyWindow(); }
    bool Open(CCaoDoc* doc)
    {
        m_sheet.SetFilterMode(doc);
        if (!m_sheet.Create())
            return false;
        if (QWidget* w = m_sheet.Widget())
            w->show();
        return true;
    }
    // The selection asks once per entity: the controls are read once per
    // turn of the event loop, so that a value out of range is told once,
    // not once for every entity of a Tout sélectionner.
    void UpdateData() override
    {
        if (m_readThisTurn)
            return;
        m_readThisTurn = true;
        QTimer::singleShot(0, &m_turn, [this] { m_readThisTurn = false; });
        m_sheet.toolPaths.Read();
        if (m_sheet.entities.Widget() != nullptr)
            m_sheet.entities.UpdateData(true);
    }
    EntityFilterChoices EntityChoices() const override
    {
        const EntityFilter& e = m_sheet.entities;
        return {e.colour, e.thickness, e.lineType, e.layer, e.kind};
    }
    bool HasMachiningPage() const override { return true; }
    MachiningFilterValues MachiningValues() const override
    {
        const ToolPathFilter& t = m_sheet.toolPaths;
        MachiningFilterValues v;
        v.machiningKind = t.machiningKind;
        v.firstTool = t.firstTool;
        v.lastTool = t.lastTool;
        v.engraving = t.engraving != 0;
        v.milling = t.milling != 0;
        v.drilling = t.drilling != 0;
        v.depthMin = t.depthFrom;
        v.depthMax = t.depthTo;
        v.feedMin = t.speedFrom;
        v.feedMax = t.speedTo;
        return v;
    }
    void SetFilterMode(CCaoDoc* doc) override { m_sheet.SetFilterMode(doc); }
    CFilters& Sheet() { return m_sheet; }

private:
    CFilters m_sheet;
    QObject m_turn;  // ends the pending turn's reset with the sheet
    bool m_readThisTurn = false;
};

}  // namespace

std::unique_ptr<IFilterSheet> CreateFilterSheet(CMainFrame* frame)
{
    auto sheet = std::make_unique<CFilterSheetOfFrame>(frame);
    if (!sheet->Open(frame->GetActiveCaoDocument()))
        return nullptr;
    return sheet;
}

}  // namespace velmar
