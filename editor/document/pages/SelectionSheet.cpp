/*
 * Runs the property sheet over the selected entities, or over the document's defaults when nothing
 * is selected, and also holds two stock editors. Rebuild chooses the pages, FillPages loads them
 * with the defaults, and Gather then replaces those values with what the selected entities have in
 * common. ApplyToSelection shows the sheet and, after OK, hands the pages to ApplyToEntities or
 * ApplyToDefaults. The pages are the only store between these steps, so a rebuild has to come
 * before an apply. Values such as -1, -2 or an empty string mark attributes that differ or are
 * absent, and ApplyToEntities leaves those alone.
 */
#include "editor/document/pages/SelectionSheet.h"

#include "editor/document/CaoDoc.h"
#include "editor/document/pages/PageSupport.h"
#include "editor/entities/Cote.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/Texte.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/geometry/Vector.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

constexpr unsigned kSheetCaption = 30090;
// Start value of the spacing and angle accumulators in Gather, outside the values a hatch is
// expected to hold: a real value equal to it would read as "nothing added yet".
constexpr double kHatchNone = 10000.0;

// Integer attributes: -2 none has it, the common value, -1 they differ.
struct IntAcc {
    // Adding 3, 3, 5 gives 3, 3, -1, and -1 is final. This works because real values are not
    // negative: an attribute of -2 would look like an empty accumulator.
    int v = -2;
    void Add(int x)
    {
        if (v == -2)
            v = x;
        else if (v != x)
            v = -1;
    }
};

// Real values: `none` until the first, `differ` once two differ.
struct RealAcc {
    // The comparison is exact, so two sizes that differ only in the last bit count as different.
    // `differ` is final once reached, provided it is not equal to `none`.
    double none, differ, v;
    RealAcc(double n, double d) : none(n), differ(d), v(n) {}
    void Add(double x)
    {
        if (v == none)
            v = x;
        else if (v != x)
            v = differ;
    }
};

// Strings: while common, an empty value takes the entity's; a different one ends it.
struct StrAcc {
    // After a difference s is empty, which is also the result for entities whose texts are all
    // empty; `common` tells the two cases apart. A null pointer counts as an empty text.
    std::string s;
    bool common = true;
    void Add(const char* x)
    {
        if (!common)
            return;
        const char* t = x != nullptr ? x : "";
        if (s.empty())
            s = t;
        else if (s != t) {
            common = false;
            s.clear();
        }
    }
};

// Bold and italic of the summary: -2 none, 0 or 1, 2 differ.
void AddTriState(int& v, int x)
{
    // With x limited to 0 or 1, adding 1 and then 0 gives 2, and nothing added later changes that.
    if (v == -2)
        v = x;
    else if (v != 2 && v != x)
        v = 2;
}

// Gathers the four attributes that the pages share. Texts and dimensions pass withType false, so
// their line type stays at -2, which a later write skips as negative. Toolpaths pass withColour
// false because their three pass colours are gathered apart.
struct Block {
    IntAcc colour, thickness, layer, lineType;
    void Add(const CEntite& e, bool withType, bool withColour = true)
    {
        if (withColour)
            colour.Add(e.GetColour());
        // Thickness is compared as an index into the width list, so two widths that map to the
        // same index count as common.
        thickness.Add(LineWidthToIndex(e.GetThickness()));
        layer.Add(e.GetLayer());
        if (withType)
            lineType.Add(e.GetLineType());
    }
    void StoreInto(AttributeBlock& b) const
    {
        b.colour = colour.v;
        b.thickness = thickness.v;
        b.layer = layer.v;
        b.lineType = lineType.v;
    }
};

// A flag ends up set as soon as one entity has it, so a mix of bold and plain texts shows as bold.
// This does no harm to the plain ones, because ApplyToEntities writes the style only when the
// page's m_styleChanged is set.
void OrStyle(StyleFlags& into, const std::uint8_t from[4])
{
    for (int k = 0; k < 4; ++k)
        if (from[k] != 0)
            into[k] = 1;
}

AttributeBlock BlockOf(int colour, double thickness, int layer, int lineType)
{
    return {colour, LineWidthToIndex(thickness), layer, lineType};
}

// The single mapping from entity type to page. Rebuild, Gather and ApplyToEntities all switch on
// it, and the last two cast the entity on the strength of the answer: a type sent to kCotation
// must really be a CCote, one sent to kHachure a CHachure, and so on. Unlisted types go to the
// drawing page.
int PageOfType(int type)
{
    switch (type) {
    case kEntTrajectoire3D:
        return CDocPropertySheet::kToolpath;
    case kEntMaillage:
    case kEntSurfaceBezier:
    case kEntSurfacePlane:
    case kEntSurfaceNurbs:
        return CDocPropertySheet::kSurface;
    case kEntCote2Points:
    case kEntCoteRayon:
    case kEntCote3Points:
        return CDocPropertySheet::kCotation;
    case kEntHachure:
        return CDocPropertySheet::kHachure;
    case kEntTexte:
        return CDocPropertySheet::kTexte;
    default:
        return CDocPropertySheet::kDessin;
    }
}

// Cuts toward zero instead of rounding: 12.3456 becomes 12.345. A shown size can therefore be
// slightly smaller than the real one, which ApplyToEntities has to allow for.
double Trunc3(double v) { return std::trunc(v * 1000.0) / 1000.0; }

}  // namespace

CDocPropertySheet::CDocPropertySheet() : m_sheet(kSheetCaption) {}

void CDocPropertySheet::RebuildFromSelection(CCaoDoc& doc) { Rebuild(doc); }

// Sets the sheet up from nothing: pages are chosen, filled with defaults, then overlaid with the
// selection's common values. Returns 0, or -1 when the material store yields nothing. The pages
// are members of this object and the sheet receives their addresses, so they are refilled in place
// each time.
int CDocPropertySheet::Rebuild(CCaoDoc& doc)
{
    m_sheet.SetTitle(pages::Text(kSheetCaption));
    m_sheet.RemoveAllPages();
    // The summary is reset before Gather, which carries textIndex forward from entity to entity
    // and would otherwise continue from the previous selection.
    doc.m_common = SelectionCommonValues{};
    m_shown.fill(false);

    const int count = doc.GetEntityCount();
    if (doc.m_selectedCount <= 0) {
        // With nothing selected, the attribute pages edit the document's defaults and the general
        // page joins them. With a selection, only the pages of the types found appear, along with
        // the geometry page.
        for (int p = kDessin; p < kPageCount; ++p)
            m_shown[p] = true;
        m_shown[kGeneral] = true;
    } else {
        int flagged = 0;
        // PageOfType can answer six different pages, so the scan stops early once all six are
        // flagged.
        for (int i = 0; i < count && flagged < 6; ++i) {
            const CEntite* e = doc.GetEntity(i);
            if (e == nullptr || e->GetSelectionState() != 1)
                continue;
            const int page = PageOfType(e->GetType());
            if (!m_shown[page]) {
                m_shown[page] = true;
                ++flagged;
            }
        }
        m_shown[kGeometry] = true;
    }

    if (m_shown[kGeneral]) {
        m_general.m_stock[0] = doc.GetStockX();
        m_general.m_stock[1] = doc.GetStockY();
        m_general.m_stock[2] = doc.GetStockZ();
        m_general.m_gridStep = doc.GetGridStep();
        m_general.m_gridShown = doc.m_gridShown;
        m_general.m_materials.clear();
        m_general.m_material.clear();
        m_sheet.AddPage(&m_general);
        if (pages::MachiningModule()) {
            if (doc.ReadMaterialStore(m_general.m_materials) < 1) {
                m_general.m_materials.clear();
                // Leaves before FillPages, so the sheet then holds the general page alone. It can
                // happen only with nothing selected and the machining module running, since the
                // general page is not shown for a selection.
                return -1;
            }
            m_general.m_material = doc.GetMaterialName();
            std::copy(doc.m_stockMargins, doc.m_stockMargins + 6, m_general.m_margins);
        }
    }
    FillPages(doc);
    if (doc.m_selectedCount > 0)
        Gather(doc);
    // Taken after Gather, so these are the texts the user is about to see. SetString compares
    // against them to tell an edited text from an untouched one; copies taken earlier would hold
    // the defaults and make untouched texts look edited.
    m_filledText = m_texte.m_text;
    m_filledValue = m_cotation.m_value;
    m_filledPrefix = m_cotation.m_prefix;
    m_filledSuffix = m_cotation.m_suffix;
    // textIndex is zero or more only when exactly one text is selected, so the text toolbar goes
    // away for none or several.
    if (IMainFrame* frame = doc.GetMainFrame())
        frame->ShowTextToolBar(doc.m_common.textIndex >= 0);
    return 0;
}

// Loads each shown page and adds it to the sheet, in the order the tabs appear. Every attribute
// page gets the document's default twice, as m_default and as the current value; Gather later
// replaces only the current one.
void CDocPropertySheet::FillPages(CCaoDoc& doc)
{
    if (m_shown[kGeometry]) {
        // The extents hold a minimum and a maximum per axis, at 2a and 2a+1. The position is that
        // of the minimum corner relative to the document's origin: with a minimum of 12, a maximum
        // of 30 and an origin of 2, the page shows position 10 and dimension 18.
        const double* ext = doc.m_selectionExtents;
        for (int a = 0; a < 3; ++a) {
            m_geometry.m_position[a] = Trunc3(ext[2 * a] - doc.m_origin[a]);
            m_geometry.m_dimensions[a] = Trunc3(ext[2 * a + 1] - ext[2 * a]);
        }
        m_geometry.m_keepProportions = 0;
        m_geometry.m_anchor = doc.m_anchor;
        m_geometry.m_3D = doc.m_3D != 0 ? 1 : 0;
        m_sheet.AddPage(&m_geometry);
    }
    auto fill = [&](CAttributePage& page, AttributeBlock block) {
        page.m_pDoc = &doc;
        page.m_default = block;
        page.m_current = block;
    };
    if (m_shown[kDessin]) {
        const DrawingDefaults& d = doc.m_drawingDefaults;
        fill(m_dessin, BlockOf(d.colour, d.thickness, d.layer, d.lineType));
        m_sheet.AddPage(&m_dessin);
    }
    if (m_shown[kTexte]) {
        const TextDefaults& d = doc.m_textDefaults;
        // The line type 0 is only a filler here and for dimensions: a selection turns it into -2,
        // and ApplyToDefaults does not read it for these two pages.
        fill(m_texte, BlockOf(d.colour, d.thickness, d.layer, 0));
        m_texte.m_textEditable = 1;
        m_texte.m_defaultText = m_texte.m_text = d.text;
        m_texte.m_defaultFont = m_texte.m_font = d.font;
        m_texte.m_defaultSize = m_texte.m_size = d.height;
        // The defaults keep the flags as separate values; they are reduced to 0 or 1 in the order
        // bold, italic, underline, strike-out, the same order in which styleInto reads them back.
        const std::uint8_t style[4] = {static_cast<std::uint8_t>(d.bold != 0), static_cast<std::uint8_t>(d.italic != 0),
                                       static_cast<std::uint8_t>(d.underline != 0),
                                       static_cast<std::uint8_t>(d.strikeOut != 0)};
        std::copy(style, style + 4, m_texte.m_defaultStyle);
        std::copy(style, style + 4, m_texte.m_style);
        // Cleared at every fill, so that a style change made in an earlier showing is not written
        // to the next selection.
        m_texte.m_styleChanged = false;
        m_sheet.AddPage(&m_texte);
    }
    if (m_shown[kHachure]) {
        const HatchDefaults& d = doc.m_hatchDefaults;
        fill(m_hachure, BlockOf(d.colour, d.thickness, d.layer, d.lineType));
        m_hachure.m_defaultAngle = m_hachure.m_angle = d.angle;
        m_hachure.m_defaultSpacing = m_hachure.m_spacing = d.spacing;
        m_sheet.AddPage(&m_hachure);
    }
    if (m_shown[kCotation]) {
        const DimensionDefaults& d = doc.m_dimensionDefaults;
        fill(m_cotation, BlockOf(d.colour, d.thickness, d.layer, 0));
        m_cotation.m_valueEditable = 1;
        m_cotation.m_defaultDecimals = m_cotation.m_decimals = d.decimals;
        m_cotation.m_defaultFont = m_cotation.m_font = d.font;
        m_cotation.m_defaultSize = m_cotation.m_size = d.textHeight;
        const std::uint8_t style[4] = {static_cast<std::uint8_t>(d.bold != 0), static_cast<std::uint8_t>(d.italic != 0),
                                       static_cast<std::uint8_t>(d.underline != 0),
                                       static_cast<std::uint8_t>(d.strikeOut != 0)};
        std::copy(style, style + 4, m_cotation.m_defaultStyle);
        std::copy(style, style + 4, m_cotation.m_style);
        m_cotation.m_defaultValue = m_cotation.m_value = d.value;
        m_cotation.m_defaultPrefix = m_cotation.m_prefix = d.prefix;
        m_cotation.m_defaultSuffix = m_cotation.m_suffix = d.suffix;
        m_cotation.m_styleChanged = false;
        m_sheet.AddPage(&m_cotation);
    }
    if (m_shown[kSurface]) {
        const SurfaceDefaults& d = doc.m_surfaceDefaults;
        fill(m_surface, BlockOf(d.colour, d.thickness, d.layer, d.lineType));
        m_sheet.AddPage(&m_surface);
    }
    if (m_shown[kToolpath]) {
        const ToolpathDefaults& d = doc.m_toolpathDefaults;
        // The line colour of this page is the roughing colour; the three pass colours travel
        // separately in m_pass, which is what the apply steps read.
        fill(m_toolpath, BlockOf(d.roughingColour, d.thickness, d.layer, d.lineType));
        const int pass[3] = {d.roughingColour, d.finishingColour, d.restColour};
        std::copy(pass, pass + 3, m_toolpath.m_defaultPass);
        std::copy(pass, pass + 3, m_toolpath.m_pass);
        m_sheet.AddPage(&m_toolpath);
    }
}

// Walks the selected entities once and feeds two sets of accumulators. Those beginning with s
// cover the whole selection and end in doc.m_common; the others belong to one page each and
// replace its current values. It must run after FillPages, which would otherwise overwrite the
// results with the defaults.
void CDocPropertySheet::Gather(CCaoDoc& doc)
{
    SelectionCommonValues& sum = doc.m_common;
    IntAcc sColour, sType, sLayer, sThick;
    RealAcc sSize(-2.0, 0.0);
    StrAcc sText, sFont;
    int bold = -2, italic = -2;

    Block dessin, surface, toolpath, hachure, texte, cotation;
    IntAcc pass[3], decimals;
    // Sizes that differ become 0, and ApplyToEntities writes only sizes above 0. Heights of 2.5
    // and 3.5 therefore show as 0 and both survive an OK.
    RealAcc textSize(-2.0, 0.0), dimSize(-2.0, 0.0);
    // Differing spacings or angles become kEmpty, and the apply steps take only values above
    // kEmpty, so a mixed field is left as it is in every hatch.
    RealAcc spacing(kHatchNone, CDlgHachure::kEmpty), angle(kHatchNone, CDlgHachure::kEmpty);
    StrAcc textString, textFont, dimFont, dimValue, dimPrefix, dimSuffix;
    StyleFlags textStyle = {0, 0, 0, 0}, dimStyle = {0, 0, 0, 0};

    const int count = doc.GetEntityCount();
    for (int i = 0; i < count; ++i) {
        const CEntite* e = doc.GetEntity(i);
        // The same test as in Rebuild and ApplyToEntities. Changing it in one place only would
        // make the pages shown, the values gathered and the entities written disagree.
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        const int type = e->GetType();
        const int thick = LineWidthToIndex(e->GetThickness());
        switch (PageOfType(type)) {
        case kToolpath: {
            const auto* t = static_cast<const CTrajectoire3D*>(e);
            // Pass colours go to their own accumulators, and toolpaths add nothing to the summary
            // colour: with only toolpaths selected, the summary colour stays at -2.
            for (int k = 0; k < 3; ++k)
                pass[k].Add(t->GetPassColour(k));
            toolpath.Add(*e, true, false);
            sType.Add(e->GetLineType());
            sLayer.Add(e->GetLayer());
            sThick.Add(thick);
            break;
        }
        case kCotation: {
            const auto* c = static_cast<const CCote*>(e);
            cotation.Add(*e, false);
            decimals.Add(c->GetDecimals());
            dimSize.Add(c->GetTextSize());
            // Fonts and texts are shown as the user reads them; the entity holds them as
            // drawings store them (Windows-1252).
            const std::string font = c->GetFontNameUtf8();
            dimFont.Add(font.c_str());
            std::uint8_t st[4];
            c->GetStyleFlags(st);
            OrStyle(dimStyle, st);
            // Add copies the text, so passing a pointer into a temporary string is fine here;
            // keeping the pointer would not be.
            dimValue.Add(c->GetOverrideTextUtf8().c_str());
            dimPrefix.Add(c->GetPrefixUtf8().c_str());
            dimSuffix.Add(c->GetSuffixUtf8().c_str());
            sColour.Add(e->GetColour());
            sLayer.Add(e->GetLayer());
            sThick.Add(thick);
            sSize.Add(c->GetTextSize());
            sFont.Add(font.c_str());
            AddTriState(bold, st[0] != 0);
            AddTriState(italic, st[1] != 0);
            break;
        }
        case kTexte: {
            const auto* t = static_cast<const CTexte*>(e);
            // -2 means no text so far. The first text leaves its entity index, a second turns it
            // into -1, and -1 stays for all that follow.
            sum.textIndex = sum.textIndex == -2 ? i : -1;
            texte.Add(*e, false);
            textSize.Add(t->GetSize());
            // Shown as the user reads it; the entity holds it as drawings store it (Windows-1252).
            const std::string shown =
                platform::StoredText(t->GetText(), static_cast<size_t>(std::max(t->GetTextLength(), 0)));
            textString.Add(shown.c_str());
            const std::string font = t->GetFontNameUtf8();
            textFont.Add(font.c_str());
            std::uint8_t st[4];
            t->GetStyleFlags(st);
            OrStyle(textStyle, st);
            sColour.Add(e->GetColour());
            sLayer.Add(e->GetLayer());
            sThick.Add(thick);
            sSize.Add(t->GetSize());
            sText.Add(shown.c_str());
            sFont.Add(font.c_str());
            AddTriState(bold, st[0] != 0);
            AddTriState(italic, st[1] != 0);
            break;
        }
        case kHachure: {
            const auto* h = static_cast<const CHachure*>(e);
            hachure.Add(*e, true);
            spacing.Add(h->GetSpacing());
            angle.Add(h->GetAngle());
            sColour.Add(e->GetColour());
            sType.Add(e->GetLineType());
            sLayer.Add(e->GetLayer());
            sThick.Add(thick);
            break;
        }
        // Surfaces and plain drawing entities need the same steps; only the page accumulator that
        // receives them differs.
        default:
            (PageOfType(type) == kSurface ? surface : dessin).Add(*e, true);
            sColour.Add(e->GetColour());
            sType.Add(e->GetLineType());
            sLayer.Add(e->GetLayer());
            sThick.Add(thick);
            break;
        }
    }

    sum.colour = sColour.v;
    sum.lineType = sType.v;
    sum.layer = sLayer.v;
    sum.thickness = sThick.v;
    sum.size = sSize.v;
    sum.text = sText.s;
    sum.textCommon = sText.common;
    sum.font = sFont.s;
    sum.fontCommon = sFont.common;
    sum.bold = bold;
    sum.italic = italic;

    // A page is shown for a selection only when at least one selected entity belongs to it, so its
    // accumulators have received something. The exception is the line type of texts and
    // dimensions, which stays at -2.
    if (m_shown[kDessin])
        dessin.StoreInto(m_dessin.m_current);
    if (m_shown[kSurface])
        surface.StoreInto(m_surface.m_current);
    if (m_shown[kToolpath]) {
        // The line colour keeps the default roughing colour.
        const int colour = m_toolpath.m_current.colour;
        // StoreInto also writes the colour, which is still -2 because toolpath.Add was told to
        // leave it out; hence the saving before and the restoring after.
        toolpath.StoreInto(m_toolpath.m_current);
        m_toolpath.m_current.colour = colour;
        for (int k = 0; k < 3; ++k)
            m_toolpath.m_pass[k] = pass[k].v;
    }
    if (m_shown[kHachure]) {
        hachure.StoreInto(m_hachure.m_current);
        m_hachure.m_spacing = spacing.v;
        m_hachure.m_angle = angle.v;
    }
    if (m_shown[kTexte]) {
        texte.StoreInto(m_texte.m_current);
        m_texte.m_size = textSize.v;
        m_texte.m_text = textString.s;
        m_texte.m_font = textFont.s;
        std::copy(textStyle, textStyle + 4, m_texte.m_style);
    }
    if (m_shown[kCotation]) {
        cotation.StoreInto(m_cotation.m_current);
        m_cotation.m_decimals = decimals.v;
        m_cotation.m_size = dimSize.v;
        m_cotation.m_font = dimFont.s;
        std::copy(dimStyle, dimStyle + 4, m_cotation.m_style);
        m_cotation.m_value = dimValue.s;
        m_cotation.m_prefix = dimPrefix.s;
        m_cotation.m_suffix = dimSuffix.s;
    }
}

// Shows the sheet and writes the result back. Returns 0 after OK and -1 after a cancel, in which
// case the document's entities and defaults are left as they were and only the pages are filled
// again.
int CDocPropertySheet::ApplyToSelection(CCaoDoc& doc)
{
    m_sheet.SetActivePage(0);
    if (m_sheet.DoModal() != ui::IDOK) {
        // Pages left during the showing hold what was typed there: show the drawing again.
        Rebuild(doc);
        return -1;
    }
    if (doc.m_selectedCount > 0)
        ApplyToEntities(doc);
    else
        ApplyToDefaults(doc);
    for (IDocView* v : doc.GetViews()) {
        v->UpdateSheetOutline();
        v->UpdateGrid();
    }
    // The extents are computed again before the sheet is rebuilt, because FillPages derives the
    // shown position and dimensions from them. In the other order the geometry page would show the
    // box from before the change.
    doc.ComputeSelectionExtents();
    doc.SetModifiedFlag(true);
    doc.RebuildPropertySheet();
    doc.UpdateViews();
    // A negative answer only leads to a message: the changes stay and the result is still 0.
    if (doc.CheckToolpathMaterials(true) < 0)
        doc.ShowMessage(30089, kMbOk, pages::Text(30089));
    return 0;
}

namespace {

// Writes the shared attributes to one entity and skips negative ones, which mean "differ" or
// "none". If the selection held colours 3 and 5, the page carries -1 and both entities keep their
// colour unless the user picked one.
void SetBlock(CEntite& e, const AttributeBlock& b, bool withType, bool withColour = true)
{
    if (withColour && b.colour >= 0)
        e.SetColour(b.colour);
    if (withType && b.lineType >= 0)
        e.SetLineType(b.lineType);
    if (b.layer >= 0)
        e.SetLayer(b.layer);
    if (b.thickness >= 0)
        e.SetThickness(IndexToLineWidth(b.thickness));
}

// The first n characters of a UTF-8 text as an edit limited to n characters keeps them
// (characters beyond the basic plane count twice there).
std::string FirstChars(const std::string& text, size_t n)
{
    // Counts two things side by side: units as the edit counts them, and i in bytes. With n = 3,
    // an "a", an "é" and a four-byte character take 1, 1 and 2 units; the last would make 4, so
    // the loop stops at i = 3 bytes, between whole characters. If the text ends in the middle of a
    // character, substr limits the length.
    size_t units = 0, i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const size_t width = len == 4 ? 2 : 1;
        if (units + width > n)
            break;
        units += width;
        i += len;
    }
    return text.substr(0, i);
}

// A string is written when it is not empty and not the one the page was filled with (also
// as its edit cut it to 79 characters).
void SetString(const std::string& value, const std::string& filled,
               const std::function<void(int, const char*)>& set)
{
    // An empty value also stands for texts that differ, so clearing the edit does not clear the
    // entities' texts. The 79 character comparison catches a long text that the user never touched
    // but the edit shortened; without it, an OK would cut the stored text.
    if (value.empty() || value == filled || value == FirstChars(filled, 79))
        return;
    set(static_cast<int>(value.size()), value.c_str());
}

}  // namespace

// Builds one matrix from the geometry page, then writes attributes and matrix to each selected
// entity. The matrix is worked out first, from the extents of the whole selection, so that all
// entities scale about the same point. The boxes of lists and groups and the views are brought up
// to date last.
void CDocPropertySheet::ApplyToEntities(CCaoDoc& doc)
{
    doc.BeginUndoStep();
    const CGeometry& g = m_geometry;
    // An anchor outside 0 to 8 is ignored and the document's previous one is used.
    if (g.m_anchor >= 0 && g.m_anchor <= 8)
        doc.m_anchor = g.m_anchor;
    const int anchor = doc.m_anchor;
    const double* ext = doc.m_selectionExtents;
    // The anchor numbers a 3 by 3 grid, row by row from the top: the remainder picks left, centre
    // or right, the quotient picks maximum, middle or minimum y. Anchor 5 gives remainder 2 and
    // quotient 1, so maximum x and middle y. In z the reference is the minimum whatever the
    // anchor.
    const double ref[3] = {anchor % 3 == 0 ? ext[0] : anchor % 3 == 1 ? (ext[0] + ext[1]) / 2 : ext[1],
                           anchor / 3 == 0 ? ext[3] : anchor / 3 == 1 ? (ext[2] + ext[3]) / 2 : ext[2],
                           ext[4]};
    // Stored row by row: the scales sit at 0, 5 and 10, the shifts at 3, 7 and 11, which is what
    // m[5 * a] and m[4 * a + 3] address below.
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool identity = true;
    bool translation = true;
    for (int a = 0; a < 3; ++a) {
        const double e = ext[2 * a + 1] - ext[2 * a];
        // An axis without extent keeps scale 1, as there is nothing to divide by; so does a change
        // of 0.001 or less.
        double s = 1.0;
        // A dimension left as shown keeps its exact size (the shown one is truncated).
        if (e != 0.0 && g.m_dimensions[a] != g.m_initialDimensions[a] &&
            std::fabs(g.m_dimensions[a] - e) > 0.001)
            s = g.m_dimensions[a] / e;
        // A position left as the page computed it keeps the anchor point where it is.
        const double target = g.m_position[a] == g.m_anchorPosition[a]
                                  ? ref[a]
                                  : doc.m_origin[a] + g.m_position[a];
        // Scaling alone would move the anchor point, so the shift brings it to its target. With
        // ref 10, target 10 and s = 2, t is -10: the point at 10 stays there and one at 15 goes to
        // 20.
        const double t = target - s * ref[a];
        m[5 * a] = s;
        m[4 * a + 3] = t;
        // Exact comparisons work here because an untouched axis has s set to 1.0 and target equal
        // to ref, which makes t exactly 0.
        identity = identity && s == 1.0 && t == 0.0;
        translation = translation && s == 1.0;
    }

    const int count = doc.GetEntityCount();
    for (int i = 0; i < count; ++i) {
        CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        // Has to come before the first setter, otherwise the copy kept for undo would already hold
        // new values.
        doc.KeepUndoCopy(i);
        switch (PageOfType(e->GetType())) {
        case kToolpath: {
            auto* t = static_cast<CTrajectoire3D*>(e);
            // The entity's own colour follows the first pass, as SetBlock is told below to leave
            // the colour out.
            if (m_toolpath.m_pass[0] >= 0)
                e->SetColour(m_toolpath.m_pass[0]);
            for (int k = 0; k < 3; ++k)
                if (m_toolpath.m_pass[k] >= 0)
                    t->SetPassColour(k, m_toolpath.m_pass[k]);
            SetBlock(*e, m_toolpath.m_current, true, false);
            break;
        }
        case kCotation: {
            auto* c = static_cast<CCote*>(e);
            const CDlgCotation& p = m_cotation;
            SetBlock(*e, p.m_current, false);
            if (p.m_decimals >= 0)
                c->SetDecimals(p.m_decimals);
            // A size of 0 means the selected dimensions differ, and an empty font name below means
            // the same.
            if (p.m_size > 0.0)
                c->SetTextSize(p.m_size);
            if (!p.m_font.empty())
                c->SetFontNameUtf8(p.m_font);
            if (p.m_styleChanged)
                c->SetStyleFlags(p.m_style);
            // The pages refuse a text the drawing's code page cannot hold before they close.
            SetString(p.m_value, m_filledValue,
                      [c](int n, const char* s) { c->SetOverrideTextUtf8(std::string(s, size_t(n))); });
            SetString(p.m_prefix, m_filledPrefix,
                      [c](int n, const char* s) { c->SetPrefixUtf8(std::string(s, size_t(n))); });
            SetString(p.m_suffix, m_filledSuffix,
                      [c](int n, const char* s) { c->SetSuffixUtf8(std::string(s, size_t(n))); });
            break;
        }
        case kHachure: {
            auto* h = static_cast<CHachure*>(e);
            SetBlock(*e, m_hachure.m_current, true);
            if (m_hachure.m_spacing > CDlgHachure::kEmpty)
                h->SetSpacing(m_hachure.m_spacing);
            if (m_hachure.m_angle > CDlgHachure::kEmpty)
                h->SetAngle(m_hachure.m_angle);
            break;
        }
        case kTexte: {
            auto* t = static_cast<CTexte*>(e);
            const CPageTexte& p = m_texte;
            SetBlock(*e, p.m_current, false);
            SetString(p.m_text, m_filledText, [t](int n, const char* s) {
                // The length is taken after the conversion: an "é" is two bytes in UTF-8 but one
                // in Windows-1252, so the incoming n would be too long.
                const std::string stored = platform::Utf8ToCp1252(std::string_view(s, static_cast<size_t>(n)));
                t->SetText(static_cast<int>(stored.size()), stored.c_str());
            });
            if (p.m_size > 0.0)
                t->SetSize(p.m_size);
            if (!p.m_font.empty())
                t->SetFontNameUtf8(p.m_font);
            if (p.m_styleChanged)
                t->SetStyleFlags(p.m_style);
            break;
        }
        case kSurface:
            SetBlock(*e, m_surface.m_current, true);
            break;
        default:
            SetBlock(*e, m_dessin.m_current, true);
            break;
        }
        // When neither position nor size was edited, the geometry is not touched at all, so
        // changing only a colour cannot introduce rounding into the coordinates.
        if (!identity) {
            e->Transform(m);
            if (translation) {
                // A box moves with its entity exactly; texts need not load their fonts again.
                double* x = e->GetExtents();
                for (int a = 0; a < 3; ++a) {
                    x[2 * a] += m[4 * a + 3];
                    x[2 * a + 1] += m[4 * a + 3];
                }
            } else {
                e->ComputeExtents();
            }
        }
    }
    // Groups and id lists have no geometry of their own: their boxes follow their members
    // (id lists first, groups may hold them).
    if (!identity)
        for (int kind : {static_cast<int>(kEntListeIds), static_cast<int>(kEntGroupe)})
            for (int i = 0; i < count; ++i) {
                // Lists and groups are visited whether selected or not, since any of them may hold
                // a member that has just moved.
                const CEntite* e = doc.GetEntity(i);
                if (e == nullptr || e->GetType() != kind)
                    continue;
                if (kind == kEntListeIds)
                    doc.UpdateIdListExtents(i);
                else
                    doc.UpdateGroupExtents(i);
            }
    // Covers unselected entities too, because the boxes of lists and groups may have changed
    // above.
    for (int i = 0; i < count; ++i)
        doc.UpdateEntityInViews(i);
}

// Writes the shown pages into the document's defaults. With nothing selected Gather has not run,
// so the pages hold real values from the start; the guards still keep a negative index or a size
// of 0 from replacing a default.
void CDocPropertySheet::ApplyToDefaults(CCaoDoc& doc)
{
    auto setInt = [](int& target, int value) {
        if (value >= 0)
            target = value;
    };
    auto setThickness = [](double& target, int index) {
        if (index >= 0)
            target = IndexToLineWidth(index);
    };
    auto styleInto = [](const StyleFlags& s, int& b, int& i, int& u, int& k) {
        b = s[0];
        i = s[1];
        u = s[2];
        k = s[3];
    };
    if (m_shown[kGeneral]) {
        doc.SetStockSize(m_general.m_stock);
        doc.SetGridStep(m_general.m_gridStep);
        doc.m_gridShown = m_general.m_gridShown != 0 ? 1 : 0;
        if (pages::MachiningModule()) {
            doc.SetMaterialName(m_general.m_material);
            std::copy(m_general.m_margins, m_general.m_margins + 6, doc.m_stockMargins);
        }
    }
    if (m_shown[kDessin]) {
        DrawingDefaults& d = doc.m_drawingDefaults;
        const AttributeBlock& b = m_dessin.m_current;
        setInt(d.colour, b.colour);
        setInt(d.lineType, b.lineType);
        setInt(d.layer, b.layer);
        setThickness(d.thickness, b.thickness);
        // Sends the defaults as they stand after the guards, so the main frame gets the old value
        // wherever the page had none to offer.
        if (IMainFrame* frame = doc.GetMainFrame())
            frame->SetCurrentAttributes(d.colour, d.thickness, d.lineType, doc.GetLayerName(d.layer));
    }
    if (m_shown[kTexte]) {
        TextDefaults& d = doc.m_textDefaults;
        const CPageTexte& p = m_texte;
        setInt(d.colour, p.m_current.colour);
        setInt(d.layer, p.m_current.layer);
        setThickness(d.thickness, p.m_current.thickness);
        // Taken over even when empty, unlike for entities: here an empty text cannot mean
        // "differ", so the user can clear the default. The value, prefix and suffix of dimensions
        // are treated the same way.
        d.text = p.m_text;
        if (p.m_size > 0.0)
            d.height = p.m_size;
        if (!p.m_font.empty())
            d.font = p.m_font;
        styleInto(p.m_style, d.bold, d.italic, d.underline, d.strikeOut);
    }
    if (m_shown[kHachure]) {
        HatchDefaults& d = doc.m_hatchDefaults;
        const CDlgHachure& p = m_hachure;
        setInt(d.colour, p.m_current.colour);
        setInt(d.lineType, p.m_current.lineType);
        setInt(d.layer, p.m_current.layer);
        setThickness(d.thickness, p.m_current.thickness);
        if (p.m_spacing > CDlgHachure::kEmpty)
            d.spacing = p.m_spacing;
        if (p.m_angle > CDlgHachure::kEmpty)
            d.angle = p.m_angle;
    }
    if (m_shown[kCotation]) {
        DimensionDefaults& d = doc.m_dimensionDefaults;
        const CDlgCotation& p = m_cotation;
        setInt(d.colour, p.m_current.colour);
        setInt(d.layer, p.m_current.layer);
        setThickness(d.thickness, p.m_current.thickness);
        setInt(d.decimals, p.m_decimals);
        if (p.m_size > 0.0)
            d.textHeight = p.m_size;
        if (!p.m_font.empty())
            d.font = p.m_font;
        styleInto(p.m_style, d.bold, d.italic, d.underline, d.strikeOut);
        d.value = p.m_value;
        d.prefix = p.m_prefix;
        d.suffix = p.m_suffix;
    }
    if (m_shown[kSurface]) {
        SurfaceDefaults& d = doc.m_surfaceDefaults;
        const AttributeBlock& b = m_surface.m_current;
        setInt(d.colour, b.colour);
        setInt(d.lineType, b.lineType);
        setInt(d.layer, b.layer);
        setThickness(d.thickness, b.thickness);
    }
    if (m_shown[kToolpath]) {
        ToolpathDefaults& d = doc.m_toolpathDefaults;
        const CDlgToolpath& p = m_toolpath;
        // The three colours come from m_pass; the page's m_current.colour is not read.
        setInt(d.roughingColour, p.m_pass[0]);
        setInt(d.finishingColour, p.m_pass[1]);
        setInt(d.restColour, p.m_pass[2]);
        setInt(d.lineType, p.m_current.lineType);
        setInt(d.layer, p.m_current.layer);
        setThickness(d.thickness, p.m_current.thickness);
    }
}

// ---- Stock editors ----

bool CDocPageDialogs::EditStockInSheet(StockEditValues& values)
{
    // Works on a page of its own, separate from the m_general of the document's sheet. The stock,
    // grid and material go back into `values` only after OK, so a cancel leaves them as they came.
    CProps sheet(30088);
    CGeneral page;
    std::copy(values.stock, values.stock + 3, page.m_stock);
    page.m_gridStep = values.gridStep;
    page.m_gridShown = values.gridShown;
    page.m_materials = values.materials;
    page.m_material = values.material;
    // Without a document there are no margins to copy, and the page keeps those it was made with.
    if (values.document != nullptr)
        std::copy(values.document->m_stockMargins, values.document->m_stockMargins + 6, page.m_margins);
    sheet.AddPage(&page);
    if (sheet.DoModal() != ui::IDOK)
        return false;
    std::copy(page.m_stock, page.m_stock + 3, values.stock);
    values.gridStep = page.m_gridStep;
    values.gridShown = page.m_gridShown;
    values.material = page.m_material;
    return true;
}

// The smaller variant, a single dialog for stock and material. The grid fields of `values` are
// neither shown nor changed, and a cancel returns false with `values` untouched.
bool CDocPageDialogs::EditStockAndMaterial(StockEditValues& values)
{
    CDlgBrut dlg;
    dlg.m_pDoc = values.document;
    dlg.m_materials = values.materials;
    std::copy(values.stock, values.stock + 3, dlg.m_stock);
    dlg.m_material = values.material;
    if (dlg.DoModal() != ui::IDOK)
        return false;
    std::copy(dlg.m_stock, dlg.m_stock + 3, values.stock);
    values.material = dlg.m_material;
    return true;
}
