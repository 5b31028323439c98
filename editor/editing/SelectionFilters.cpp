/*
 * Holds the two pages of the selection filter, one for drawn entities and one for tool paths, and
 * the sheet that joins them. The choices live in the pages' fields and are copied to and from the
 * controls, so code that changes a field on a shown page reads the controls first and writes them
 * back after. Both pages keep a plain pointer to the document for its layers and stock thickness.
 * SetFilterMode must therefore be called again before that document goes away.
 */
#include "editor/editing/SelectionFilters.h"

#include "platform/base/StringTable.h"

#include <algorithm>

namespace {

constexpr unsigned kStrAll = 30005;          // "Tous"
constexpr unsigned kStrDefaultLayer = 30000;  // 30000 to 30003, then "Plan %d"
constexpr unsigned kStrLayerNumber = 30004;

const std::vector<std::string>& ColourItems()
{
    static const std::vector<std::string> items = {
        "Toutes", "Noir", "Rouge", "Verte", "Bleu", "Cyan", "Magenta", "Jaune", "Blanc", "Grey",
        "Rouge Foncé", "Vert Foncé", "Bleu foncé", "Cyan Foncé", "Magenta Foncé", "Jaune Foncé"};
    return items;
}

// Built at each call, unlike the colours, because its first entry comes from the string table.
std::vector<std::string> MachiningKindItems()
{
    return {platform::LoadString(kStrAll),
            "Ebauche 3D",
            "Finition 3D",
            "Ebauche / Finition 3D",
            "Perçage simple",
            "Perçage avec débourrage",
            "Perçage brise copeaux",
            "Centre outil 2D ",
            "Centre outil 3D",
            "Contournage extérieur",
            "Contournage intérieur",
            "Cycle de poche extérieur",
            "Cycle de poche intérieur"};
}

}  // namespace

// ---- Entity page ----

void EntityFilter::Declare(ui::Form& form)
{
    form.Combo(kIdColour, colour, ColourItems()).Label("Couleur");
    form.Combo(kIdThickness, thickness,
               {"toutes", "0,18 mm", "0,25 mm", "0,35 mm", "0,50 mm", "0,70 mm", "1,00 mm", "1,40 mm", "2,00 mm"})
        .Label("Epaisseur");
    form.Combo(kIdLayer, layer).Label("Plan");
    form.Combo(kIdLineType, lineType, {"tous", "continu", "pointillé", "mixte"}).Label("Types de trait");
    form.Combo(kIdKind, kind, {"Toutes", "Points", "Polylignes", "Courbes", "Arcs", "Textes", "Surfaces"})
        .Label("Type d'entité");
}

// "Tous" takes position 0, so the document's layer k stands at position k + 1. Without a document
// the list offers four named layers and then four numbered ones.
void EntityFilter::FillLayers()
{
    ui::ComboBox list = GetComboBox(kIdLayer);
    list.ResetContent();
    list.AddString(platform::LoadString(kStrAll));
    if (document != nullptr) {
        for (int k = 0; k < document->GetLayerCount(); ++k)
            list.AddString(document->GetLayerName(k));
    } else {
        for (unsigned k = 0; k < 4; ++k)
            list.AddString(platform::LoadString(kStrDefaultLayer + k));
        for (int k = 1; k <= 4; ++k) {
            char buf[64];
            // The string serves as the format and must take exactly one integer; the result is cut
            // at 63 characters.
            std::snprintf(buf, sizeof buf, platform::LoadString(kStrLayerNumber).c_str(), k);
            list.AddString(buf);
        }
    }
}

bool EntityFilter::OnInitDialog()
{
    // The list must be filled before the fields are written, or the chosen layer would have no
    // entry to select.
    FillLayers();
    UpdateData(false);
    return true;
}

void EntityFilter::SetDocument(CCaoDoc* doc)
{
    const bool shown = Widget() != nullptr;
    // Saves what the user has chosen before FillLayers empties the list; the write at the end
    // selects it again.
    if (shown)
        UpdateData(true);
    // Another document's layers: a layer chosen past its count means any.
    if (doc != document && layer > 0 && doc != nullptr && layer > doc->GetLayerCount())
        layer = 0;
    document = doc;
    if (shown) {
        FillLayers();
        UpdateData(false);
    }
}

// ---- Machining page ----

ToolPathFilter::ToolPathFilter() : ui::PropertyPage(kIddToolPathFilter, "Filtre usinages")
{
    OnCommand(kIdCutFrom, [this] {
        // Read overwrites the depth fields, so the new depth is set after it. The whole range no
        // longer holds then, and allDepths is cleared before Write shows both.
        Read();
        depthFrom = StockThickness();
        allDepths = 0;
        Write();
    });
    OnCommand(kIdCutTo, [this] {
        Read();
        depthTo = StockThickness();
        allDepths = 0;
        Write();
    });
}

double ToolPathFilter::StockThickness() const { return document != nullptr ? document->GetStockZ() : 0.0; }

// Ties each group of values to its "all" box: changing a value unchecks the box, and checking the
// box fills in the whole range. Both directions look at m_writing, so that only the user's changes
// count and not the page's own writes.
void ToolPathFilter::Declare(ui::Form& form)
{
    form.Group("Outils");
    form.Edit(kIdFirstTool, firstTool).Range(0, 20).Label("De").OnChange([this] { Uncheck(kIdAllTools); });
    form.Edit(kIdLastTool, lastTool).Range(1, 20).Label("à").OnChange([this] { Uncheck(kIdAllTools); });
    form.Check(kIdEngraving, engraving).Label("A graver").OnChange([this] { Uncheck(kIdAllTools); });
    form.Check(kIdMilling, milling).Label("A fraiser").OnChange([this] { Uncheck(kIdAllTools); });
    form.Check(kIdDrilling, drilling).Label("A percer").OnChange([this] { Uncheck(kIdAllTools); });
    form.Check(kIdAllTools, allTools).Label("Tous").OnChange([this] {
        // Unchecking the box does nothing here, so the values stay as they are for the user to
        // narrow down.
        if (!m_writing && IsDlgButtonChecked(kIdAllTools))
            AllTools();
    });
    form.EndGroup();
    form.Group("Profondeur");
    // Never below 0, so that the range is not turned round. FollowDocument sets it again later, as
    // the stock may change while the page is open.
    const double stock = std::max(0.0, StockThickness());
    form.Edit(kIdDepthFrom, depthFrom).Range(0.0, stock).Label("De").OnChange([this] { Uncheck(kIdAllDepths); });
    form.Button(kIdCutFrom, "Découpe");
    form.Edit(kIdDepthTo, depthTo).Range(0.0, stock).Label("à").OnChange([this] { Uncheck(kIdAllDepths); });
    form.Button(kIdCutTo, "Découpe");
    form.Check(kIdAllDepths, allDepths).Label("Toutes").OnChange([this] {
        if (!m_writing && IsDlgButtonChecked(kIdAllDepths))
            AllDepths();
    });
    form.EndGroup();
    form.Group("Vitesse");
    form.Edit(kIdSpeedFrom, speedFrom).Range(0.0, kMaxSpeed).Label("De").OnChange([this] { Uncheck(kIdAllSpeeds); });
    form.Edit(kIdSpeedTo, speedTo).Range(0.0, kMaxSpeed).Label("à").OnChange([this] { Uncheck(kIdAllSpeeds); });
    form.Check(kIdAllSpeeds, allSpeeds).Label("Toutes").OnChange([this] {
        if (!m_writing && IsDlgButtonChecked(kIdAllSpeeds))
            AllSpeeds();
    });
    form.EndGroup();
    form.Combo(kIdKind, machiningKind, MachiningKindItems()).Label("Type d'usinage");
}

bool ToolPathFilter::OnInitDialog()
{
    // Each opening of the page starts from the whole range of depths, speeds and tools.
    AllDepths();
    AllSpeeds();
    AllTools();
    return true;
}

void ToolPathFilter::SetDocument(CCaoDoc* doc)
{
    document = doc;
    // Not shown yet: the whole depth range of this document stays selected.
    if (Widget() == nullptr && allDepths != 0) {
        depthFrom = 0.0;
        depthTo = StockThickness();
    }
}

bool ToolPathFilter::Read()
{
    // With no controls there is nothing to read, and the fields already hold the values.
    if (Widget() == nullptr)
        return true;
    // Comes before the read, so that the depths are read against the present stock and not the one
    // at opening.
    FollowDocument();
    return UpdateData(true);
}

bool ToolPathFilter::OnKillActive() { return Read(); }

void ToolPathFilter::FollowDocument()
{
    const double stock = std::max(0.0, StockThickness());
    SetRange(kIdDepthFrom, 0.0, stock);
    SetRange(kIdDepthTo, 0.0, stock);
    if (!IsDlgButtonChecked(kIdAllDepths))
        return;
    // The whole range, as the stock is now: only the depth edits change, whatever else was
    // typed on the page is read as it stands.
    depthFrom = 0.0;
    depthTo = stock;
    // Without the flag, writing the two edits would run their change handlers and uncheck the very
    // box that asked for the whole range.
    m_writing = true;
    SetDlgItemText(kIdDepthFrom, ui::NumberText(depthFrom));
    SetDlgItemText(kIdDepthTo, ui::NumberText(depthTo));
    m_writing = false;
}

void ToolPathFilter::Write()
{
    if (Widget() == nullptr)
        return;
    // UpdateData sets every control, and a change handler run by it would clear an "all" field
    // just set.
    m_writing = true;
    UpdateData(false);
    m_writing = false;
}

// Clears the box and its field together, so the two agree without a full read. An id that is
// neither the depths' nor the speeds' is taken for the tools', so another "all" box would need its
// own branch.
void ToolPathFilter::Uncheck(unsigned id)
{
    if (m_writing)
        return;
    CheckDlgButton(id, 0);
    if (id == kIdAllDepths)
        allDepths = 0;
    else if (id == kIdAllSpeeds)
        allSpeeds = 0;
    else
        allTools = 0;
}

void ToolPathFilter::AllDepths()
{
    // Reading first keeps what was typed elsewhere on the page, which Write would otherwise
    // replace with older field values. AllSpeeds and AllTools work the same way.
    Read();
    depthFrom = 0.0;
    depthTo = StockThickness();
    allDepths = 1;
    Write();
}

void ToolPathFilter::AllSpeeds()
{
    Read();
    speedFrom = 0.0;
    speedTo = kMaxSpeed;
    allSpeeds = 1;
    Write();
}

void ToolPathFilter::AllTools()
{
    Read();
    // The box covers the three kinds of work as well as the tool numbers, which is why a change to
    // any of the five unchecks it.
    engraving = milling = drilling = 1;
    firstTool = 1;
    lastTool = 20;
    allTools = 1;
    Write();
}

// ---- Sheet ----

CFilters::CFilters(const std::string& caption, std::function<void()> onClose)
    : ui::PropertySheet(kIddFilters, caption)
{
    // The sheet is given the addresses of its own members, so the pages last as long as it does.
    AddPage(&entities);
    AddPage(&toolPaths);
    OnClose(std::move(onClose));
}

void CFilters::SetFilterMode(CCaoDoc* doc)
{
    // Both pages must get the same document. Null is accepted: the layers fall back to the
    // standard names and the stock thickness to 0.
    entities.SetDocument(doc);
    toolPaths.SetDocument(doc);
}
