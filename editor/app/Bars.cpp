/*
 * Builds the property bar, a status bar whose panes carry edits, lists and toggle buttons, and a
 * toolbar with one text field. Creation lays out the panes, adds the controls, fills the lists and
 * attaches the painters that draw the colour, line-type and thickness rows. From then on a resize
 * first recomputes the pane widths and then moves the controls onto the panes, so the controls
 * follow the pane rectangles.
 */
#include "editor/app/Bars.h"

#include "editor/app/EditorResources.h"
#include "editor/app/StatusTexts.h"
#include "editor/entities/Palette.h"
#include "editor/entities/Texte.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <string>

namespace velmar {

namespace {
// Set by the first property bar's creation and never cleared: resizes that
// come before it leave the controls where they are.
bool g_layoutReady = false;

constexpr unsigned kPropertyBarIcons[2] = {317, 318};

// The sample line of the line-type and thickness lists.
void DrawSampleLine(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& r, int width,
                    int style)
{
    using namespace platform::gfx;
    // Any style other than 1 or 2 draws solid.
    int penStyle = PS_SOLID;
    if (style == 1)
        penStyle = PS_DOT;
    else if (style == 2)
        penStyle = PS_DASHDOT;
    dc.SetBkMode(TRANSPARENT);
    LOGBRUSH brush{};
    brush.lbStyle = BS_SOLID;
    brush.lbColor = PaletteGetColour(0);
    // A geometric pen is needed for the dotted and dash-dot samples to be wider than one pixel.
    Pen pen = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER | static_cast<std::uint32_t>(penStyle),
                           width, brush);
    Pen old = dc.SelectPen(pen);
    const int w = r.right - r.left;
    const int y = (r.top + r.bottom) / 2;
    // The sample spans the middle two thirds: in a 60-pixel row starting at 0 it runs from 10 to
    // 50.
    dc.MoveTo(r.left + w / 6, y);
    dc.LineTo(r.left + 5 * w / 6, y);
    // The old pen goes back first, since a pen still selected in a device context must not be
    // deleted.
    dc.SelectPen(old);
    DeletePen(pen);
}
}  // namespace

bool CPromptStatusBar::OnSetText(const std::string& text)
{
    // While the hold is on, new text is refused before the base class sees it, so the text on
    // display stays.
    if (m_hold)
        return false;
    return ui::StatusBar::OnSetText(text);
}

bool CPropertyBar::LayoutReady() { return g_layoutReady; }

bool CPropertyBar::Create(ui::FrameWnd* parent, unsigned style, unsigned id)
{
    if (!CPromptStatusBar::Create(parent, style, id))
        return false;
    std::vector<unsigned> ids;
    for (const PropertyPaneDef& pane : PropertyPanes())
        ids.push_back(static_cast<unsigned>(pane.id));
    // The order of the ids fixes the pane indexes that PlaceControls uses.
    SetIndicators(ids);

    m_editX = AddEdit(103);
    m_editY = AddEdit(169);
    m_editZ = AddEdit(171);
    m_editDX = AddEdit(172);
    m_editDY = AddEdit(174);
    m_editDZ = AddEdit(176);
    m_colour = AddComboBox(178, true);
    m_lineType = AddComboBox(179, true);
    m_thickness = AddComboBox(182, true);
    m_layer = AddComboBox(183);
    m_font = AddComboBox(184);
    m_fontSize = AddComboBox(185);
    m_bold = AddButton(186, "G", false);
    m_italic = AddButton(189, "I", false);
    m_bold.SetIcon(kPropertyBarIcons[0]);
    m_italic.SetIcon(kPropertyBarIcons[1]);
    for (ui::Button* b : {&m_bold, &m_italic}) {
        // The handler keeps its own copy, because `b` and `button` end with the loop pass.
        ui::Button button = *b;
        button.OnClicked([button]() mutable { button.SetCheck(NextToggleCheck(button.GetCheck())); });
    }
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &m_editX, &m_editY, &m_editZ, &m_editDX, &m_editDY, &m_editDZ, &m_colour,
             &m_lineType, &m_thickness, &m_layer, &m_font, &m_fontSize, &m_bold, &m_italic})
        c->EnableWindow(false);

    // The strings stay empty because the painters below draw these rows; only the row count
    // matters, as it sets the indexes they receive.
    for (int i = 0; i < 15; ++i)
        m_colour.AddString("");
    for (int i = 0; i < 3; ++i)
        m_lineType.AddString("");
    for (int i = 0; i < 8; ++i)
        m_thickness.AddString("");
    for (int i = 1; i <= 100; ++i)
        m_fontSize.AddString(FormatText("%i", i));
    m_fontList.FillFontList(m_font);
    // An empty list still gets 4 rows, and the 8 thicknesses get 10.
    for (ui::ComboBox* c : {&m_colour, &m_lineType, &m_thickness, &m_layer, &m_font, &m_fontSize})
        c->SetDropDownRows(std::max(c->GetCount(), 2) + 2);

    m_colour.SetItemPainter([](platform::gfx::DeviceContext& dc, int index,
                               const platform::gfx::RECT& r) {
        using namespace platform::gfx;
        dc.SetBkMode(TRANSPARENT);
        Brush brush = CreateSolidBrush(PaletteGetColour(index));
        dc.FillRect(r, brush);
        DeleteBrush(brush);
    });
    m_lineType.SetItemPainter([](platform::gfx::DeviceContext& dc, int index,
                                 const platform::gfx::RECT& r) {
        // Row 0 is solid and 1 wide, row 1 dotted and 2 wide, row 2 dash-dot and 3 wide.
        DrawSampleLine(dc, r, index + 1, index);
    });
    ui::ComboBox lineTypes = m_lineType;
    m_thickness.SetItemPainter([lineTypes](platform::gfx::DeviceContext& dc, int index,
                                           const platform::gfx::RECT& r) {
        // Read at each paint, so the thickness samples take the line type chosen at that moment;
        // with none chosen they are solid.
        const int sel = lineTypes.GetCurSel();
        DrawSampleLine(dc, r, index + 1, sel < 0 ? 0 : sel);
    });

    SetMinHeight(27);
    // Raised last, since PlaceControls moves the controls added above.
    g_layoutReady = true;
    return true;
}

void CPropertyBar::OnSize(int cx, int cy)
{
    CPromptStatusBar::OnSize(cx, cy);
    if (!g_layoutReady)
        return;
    // Bounded by both the bar's own panes and the width table.
    for (int i = 0; i < GetCount() && i < kPropertyPaneCount; ++i) {
        const int width = PropertyPaneWidth(i, cx);
        // A negative width leaves the pane as it is.
        if (width < 0)
            continue;
        unsigned id = 0, style = 0;
        int old = 0;
        // Reads the id and style back so that SetPaneInfo changes the width alone.
        GetPaneInfo(i, id, style, old);
        SetPaneInfo(i, id, style, width);
    }
    PlaceControls();
}

void CPropertyBar::PlaceControls()
{
    auto rectOf = [this](int pane) { return GetItemRect(pane); };
    // Each number is a pane index in PropertyPanes order, so a change to that table must be
    // matched here and in the two lists below.
    const std::pair<ui::Control*, int> edits[] = {{&m_editX, 2},  {&m_editY, 4},  {&m_editZ, 6},
                                                  {&m_editDX, 8}, {&m_editDY, 10}, {&m_editDZ, 12}};
    for (const auto& [edit, pane] : edits) {
        platform::gfx::RECT r = rectOf(pane);
        r.top += 3;
        r.bottom -= 3;
        edit->MoveWindow(r);
    }
    const std::pair<ui::Control*, int> combos[] = {{&m_colour, 14},   {&m_lineType, 15},
                                                   {&m_thickness, 16}, {&m_layer, 17},
                                                   {&m_font, 18},     {&m_fontSize, 19}};
    for (const auto& [combo, pane] : combos)
        combo->MoveWindow(rectOf(pane));
    const std::pair<ui::Control*, int> buttons[] = {{&m_bold, 20}, {&m_italic, 21}};
    for (const auto& [button, pane] : buttons) {
        const platform::gfx::RECT r = rectOf(pane);
        // Centres an 18-pixel square: a pane from 2 to 26 puts the button at 5 to 23.
        const int top = (r.top + r.bottom) / 2 - 9;
        button->MoveWindow({r.left + 1, top, r.left + 1 + 18, top + 18});
    }
}

void CPropertyBar::OnUpdateCmdUI(ui::FrameWnd* target, bool)
{
    // Passes false whatever the caller gave, and runs the optional `idleUpdate` hook after the
    // base class has done its update.
    CPromptStatusBar::OnUpdateCmdUI(target, false);
    if (idleUpdate)
        idleUpdate();
}

void CPropertyBar::DisableControls()
{
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &m_editX, &m_editY, &m_editZ, &m_colour, &m_lineType, &m_thickness, &m_layer,
             &m_font})
        c->EnableWindow(false);
}

bool CTextEntryToolBar::CreateEx(ui::FrameWnd* parent, unsigned style, unsigned id)
{
    if (!ui::ToolBar::CreateEx(parent, style, id))
        return false;
    // Added only once the toolbar itself exists; a failed creation returns before this.
    m_edit = AddEdit(ID_TEXT_EDIT, {0, 2, 2000, 22});
    m_edit.LimitText(79);
    return true;
}

}  // namespace velmar
