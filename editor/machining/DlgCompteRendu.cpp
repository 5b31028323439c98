/*
 * Shows a list of machinings with the report of the current one, and lets the user reorder them.
 * The dialog edits its own copy of the entity indices, m_machinings, and Run hands it back to the
 * caller only on OK. m_currentRow links the parts: the list's handler stores it and calls
 * ShowReport, while Move and Optimise change the order and then refill the list. A value of -1
 * means no current row.
 */
#include "editor/machining/DlgCompteRendu.h"

#include <algorithm>

#include "editor/document/CaoDoc.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningOrder.h"
#include "editor/machining/MachiningTexts.h"
#include "platform/ui/ListViews.h"

namespace {

// Colours are packed as 0x00BBGGRR, with red in the low byte.
constexpr std::uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x009600;

// Gives null both for an index without an entity and for an entity of another type, so callers
// must test the result.
const CTrajectoire3D* ToolpathAt(CCaoDoc& doc, int index)
{
    CEntite* e = doc.GetEntity(index);
    return e != nullptr && e->GetType() == kEntTrajectoire3D ? static_cast<CTrajectoire3D*>(e) : nullptr;
}

// The report lines as styled paragraphs: the label in the line's style, the
// rest in the default format; tab stops by paragraph kind.
std::vector<ui::TextParagraph> ReportParagraphs(const std::vector<ReportLine>& lines)
{
    std::vector<ui::TextParagraph> out;
    // Declared outside the loop because a line without a line end at its end leaves the paragraph
    // open: the next line then adds its runs to it and may replace its tab stops.
    ui::TextParagraph paragraph;
    for (const auto& line : lines) {
        std::size_t start = 0, end = 0;
        ReportLabelSpan(line, start, end);
        switch (line.style) {
        case ReportStyle::Title:
        case ReportStyle::Emphasis: paragraph.centred = true; break;
        case ReportStyle::Label: paragraph.tabStopsTwips = {1900}; break;
        case ReportStyle::SubLabel:
        case ReportStyle::TabsOnly: paragraph.tabStopsTwips = {100, 2100}; break;
        case ReportStyle::None: break;
        }
        ui::TextRun label;
        label.text = line.text.substr(start, end - start);
        label.bold = line.style == ReportStyle::Title || line.style == ReportStyle::Label;
        label.underline = line.style == ReportStyle::Title;
        label.colour = line.style == ReportStyle::Title      ? kRed
                       : line.style == ReportStyle::Emphasis ? kGreen
                                                             : kBlue;
        // The byte \x01 holds the label's place while the text is cut at its line ends. For
        // "Outil\tT1\n" with a label span of 0 to 5, rest is "\x01\tT1\n", which gives the runs
        // "Outil" and "\tT1" and closes one paragraph.
        std::string rest = line.text.substr(0, start) + "\x01" + line.text.substr(std::max(start, end));
        // Split the line at its line ends: each ends a paragraph.
        std::size_t from = 0;
        for (;;) {
            const std::size_t nl = rest.find('\n', from);
            std::string piece = rest.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
            const std::size_t mark = piece.find('\x01');
            if (mark != std::string::npos) {
                if (mark > 0) paragraph.runs.push_back({piece.substr(0, mark)});
                if (!label.text.empty()) paragraph.runs.push_back(label);
                piece = piece.substr(mark + 1);
            }
            if (!piece.empty()) paragraph.runs.push_back({piece});
            if (nl == std::string::npos) break;
            out.push_back(std::move(paragraph));
            // The moved-from paragraph must be reset, or alignment and tab stops could carry into
            // the next one.
            paragraph = {};
            from = nl + 1;
        }
    }
    if (!paragraph.runs.empty()) out.push_back(std::move(paragraph));
    return out;
}

}  // namespace

CDlgCompteRendu::CDlgCompteRendu(CCaoDoc& doc, std::vector<int> machinings)
    : ui::Dialog(kDialogId, "Compte rendu d'usinage"), m_doc(doc), m_machinings(std::move(machinings))
{
    OnCommand(kUp, [this] { Move(kUp); });
    OnCommand(kDown, [this] { Move(kDown); });
    OnCommand(kTop, [this] { Move(kTop); });
    OnCommand(kBottom, [this] { Move(kBottom); });
    OnCommand(kOptimise, [this] { Optimise(); });
    OnCommand(kSave, [this] { SaveMachiningReport(m_doc, m_currentRow >= 0 ? m_machinings[m_currentRow] : -1); });
}

void CDlgCompteRendu::Declare(ui::Form& form)
{
    form.ListViewControl(kList);
    form.Button(kUp, "\u25B2");
    form.Button(kDown, "\u25BC");
    form.Button(kTop, "\u2912");
    form.Button(kBottom, "\u2913");
    form.Button(kOptimise, "Optimiser");
    form.RichTextControl(kReport);
    form.Button(kSave, "Sauvegarder / imprimer");
}

bool CDlgCompteRendu::OnInitDialog()
{
    ui::ListView list(GetDlgItem(kList).Widget());
    list.AddColumn("N°", 40);
    list.AddColumn("Type", 220);
    list.AddColumn("Tf", 40);
    list.AddColumn("Te", 40);
    list.OnCurrentChanged([this](int row) {
        if (row < 0) return;
        m_currentRow = row;
        ShowReport();
    });
    FillList();
    ShowReport();
    return true;
}

void CDlgCompteRendu::FillList()
{
    ui::ListView list(GetDlgItem(kList).Widget());
    list.DeleteAllItems();
    for (std::size_t i = 0; i < m_machinings.size(); ++i) {
        const int row = static_cast<int>(i);
        // Inserted before the lookup so that row numbers keep matching positions in m_machinings
        // even when an entry has no toolpath.
        list.InsertItem(row, std::to_string(i + 1));
        const CTrajectoire3D* t = ToolpathAt(m_doc, m_machinings[i]);
        if (t == nullptr) continue;
        const MachiningRecord& r = *t->GetMachiningRecord();
        list.SetItemText(row, 1, MachiningKindLabel(r.kind));
        // Slots count from 0 and are shown from 1. Kind 1 fills only the roughing column, kind 3
        // fills both, and kind 2 or anything above 3 only the finishing one.
        if (r.kind >= 2) list.SetItemText(row, 2, std::to_string(r.finishingTool.slot + 1));
        if (r.kind == 1 || r.kind == 3) list.SetItemText(row, 3, std::to_string(r.roughingTool.slot + 1));
    }
    list.SetCurrentRow(m_currentRow);
}

void CDlgCompteRendu::ShowReport()
{
    const int index = m_currentRow >= 0 ? m_machinings[m_currentRow] : -1;
    ui::RichTextView(GetDlgItem(kReport).Widget()).SetParagraphs(ReportParagraphs(BuildMachiningReport(m_doc, index)));
    // The drawing shows the toolpath and what it machines.
    m_doc.DeselectAll();
    // Without a toolpath the drawing is left with nothing selected, as the old selection is
    // already gone.
    if (const CTrajectoire3D* t = index >= 0 ? ToolpathAt(m_doc, index) : nullptr) {
        m_doc.SelectEntity(index, false);
        const bool surfaces = t->GetMachiningRecord()->kind <= 3;
        const int n = surfaces ? t->GetSurfaceCount() : t->GetCurveCount();
        const std::int32_t* ids = surfaces ? t->GetSurfaceIndices() : t->GetCurveIndices();
        for (int k = 0; k < n; ++k)
            if (ids[k] != -1) m_doc.SelectEntity(ids[k], false);
    }
    m_doc.RebuildPropertySheet();
    m_doc.UpdateViews();
}

void CDlgCompteRendu::Move(unsigned button)
{
    const int n = static_cast<int>(m_machinings.size());
    const int row = m_currentRow;
    if (row < 0 || row >= n) return;
    int to = row;
    switch (button) {
    case kUp: to = row - 1; break;
    case kDown: to = row + 1; break;
    case kTop: to = 0; break;
    default: to = n - 1; break;
    }
    // Up from the first row gives -1 and Down from the last gives n; both leave the order alone.
    if (to < 0 || to >= n || to == row) return;
    const int moved = m_machinings[row];
    // After the erase, the target index is already the final position. Moving row 0 of {5, 7, 9}
    // to 2 first leaves {7, 9}, and inserting at 2, now the end, gives {7, 9, 5}.
    m_machinings.erase(m_machinings.begin() + row);
    m_machinings.insert(m_machinings.begin() + to, moved);
    m_currentRow = to;
    FillList();
    GetDlgItem(kList).SetFocus();
}

void CDlgCompteRendu::Optimise()
{
    std::vector<int> copy = m_machinings;
    OptimiseMachiningOrder(m_doc, copy);
    m_machinings = std::move(copy);
    // The old row number may now stand for another machining. Until a row is chosen, Move does
    // nothing and kSave passes -1.
    m_currentRow = -1;
    FillList();
    GetDlgItem(kList).SetFocus();
}

bool CDlgCompteRendu::Run(CCaoDoc& doc, std::vector<int>& list)
{
    CDlgCompteRendu dlg(doc, list);
    if (dlg.DoModal() != ui::IDOK) return false;
    list = dlg.Machinings();
    return true;
}

void InstallMachiningReportWindow()
{
    SetMachiningReportDialog(&CDlgCompteRendu::Run);
}
