#include "editor/app/EditorResources.h"

#include "platform/ui/Resources.h"

namespace velmar {

namespace {

// Turns the flat menu table into the framework's nested items from `pos` to
// the end of the current popup.
std::vector<ui::MenuItem> BuildMenuItems(const std::vector<MenuEntry>& table, size_t& pos)
{
    std::vector<ui::MenuItem> items;
    while (pos < table.size()) {
        const MenuEntry& e = table[pos++];
        switch (e.kind) {
        case MenuEntry::kItem:
            items.push_back(ui::MenuItem::Command(static_cast<unsigned>(e.id), e.text));
            break;
        case MenuEntry::kSeparator:
            items.push_back(ui::MenuItem::Separator());
            break;
        case MenuEntry::kPopup:
            items.push_back(ui::MenuItem::Popup(e.text, BuildMenuItems(table, pos)));
            break;
        case MenuEntry::kEnd:
            return items;
        }
    }
    return items;
}

}  // namespace

// Small drawings of the buttons (16 x 16 grid); buttons without one show
// the first letters of their tooltip.
void RegisterEditorIcons()
{
    const std::pair<unsigned, const char*> icons[] = {
        {153, "pen #203080 2;fill #F0C040;poly 2 14 8 2 14 14;pen #000000;line 5 10 11 10"},
        {317, "text G"},
        {318, "text I"},
        {57600, "pen #404040;fill #FFFFFF;poly 3 1 10 1 13 4 13 15 3 15;line 10 1 10 4 13 4"},
        {57601, "pen #806000;fill #F0D060;poly 1 4 6 4 7 6 15 6 13 14 1 14"},
        {57603, "pen #202060;fill #6070C0;rect 2 2 12 12;fill #FFFFFF;rect 4 2 8 5"},
        {57607, "pen #404040;fill #D0D0D0;rect 2 6 12 6;fill #FFFFFF;rect 4 2 8 4;rect 4 12 8 3"},
        {57635, "pen #000000;ellipse 4 12 2 2;ellipse 11 12 2 2;line 5 10 11 2;line 10 10 4 2"},
        {57634, "pen #404040;fill #FFFFFF;rect 2 2 8 9;rect 6 5 8 9"},
        {57637, "pen #806000;fill #D0A060;rect 3 3 10 12;fill #FFFFFF;rect 6 6 8 9"},
        {32805, "pen #2040A0 2;arc 8 9 5 0 180;line 3 9 1 6;line 3 9 6 7"},
        {32806, "pen #2040A0 2;arc 8 9 5 0 180;line 13 9 15 6;line 13 9 10 7"},
        {32888, "pen #000000;fill #FFFFFF;poly 4 2 4 14 7 11 9 15 11 14 9 10 13 10"},
        {32892, "pen #A00000 2;line 3 3 13 13;line 13 3 3 13"},
        {32809, "pen #000000;ellipse 7 7 4 4;line 10 10 14 14;pen #808080;rect 1 1 12 12"},
        {32810, "pen #000000;ellipse 7 7 4 4;line 10 10 14 14;text P"},
        {32774, "pen #303030;poly 2 6 8 3 14 6 8 9;line 2 6 2 12;line 8 9 8 15;line 14 6 14 12"},
        {32776, "text XY"},
        {32773, "text XZ"},
        {32772, "text YZ"},
        {32818, "pen #404040;fill #FFFFE0;rect 2 2 12 12;line 4 5 12 5;line 4 8 12 8;line 4 11 10 11"},
        {32897, "pen #004080 2;line 2 14 14 2;line 2 14 8 14"},
        {32817, "pen #604020;fill #C0C0C0;rect 6 1 4 9;poly 6 10 10 10 8 15"},
        {32780, "fill #000000;ellipse 8 8 2 2"},
        {32781, "pen #000000 2;line 2 13 6 4;line 6 4 10 11;line 10 11 14 3"},
        {32782, "pen #000000 2;arc 5 9 4 0 180;arc 12 9 3 180 180"},
        {32832, "pen #000000 2;ellipse 8 8 6 6"},
        {32784, "pen #000000 2;rect 2 4 12 8"},
        {32785, "text A"},
        {32786, "pen #000000;rect 2 2 12 12;line 2 8 8 2;line 2 14 14 2;line 8 14 14 8"},
        {32881, "pen #000000;line 2 4 2 12;line 14 4 14 12;line 2 8 14 8;text 10"},
        {32788, "pen #000000 2;line 2 2 2 8;arc 8 8 6 180 90;line 8 14 14 14"},
        {32887, "pen #004000;fill #80C080;poly 1 12 5 4 15 4 11 12"},
        {32808, "pen #000000;line 2 12 8 4;line 8 4 14 10;fill #FFFFFF;rect 6 2 4 4"},
        {32922, "pen #000000;fill #FFFFFF;poly 4 2 4 14 7 11 9 15 11 14 9 10 13 10;text D"},
        {32921, "pen #000000;fill #FFFFFF;poly 4 2 4 14 7 11 9 15 11 14 9 10 13 10;text U"},
        {32813, "pen #808080;line 4 1 4 15;line 8 1 8 15;line 12 1 12 15;line 1 4 15 4;line 1 8 15 8;line 1 12 15 12"},
        {32816, "text 3D"},
    };
    for (const auto& [id, drawing] : icons)
        ui::RegisterIcon(id, drawing);
}

void RegisterEditorResources()
{
    RegisterEditorIcons();
    ui::MenuResource menu;
    menu.id = IDR_MAINFRAME;
    size_t pos = 0;
    menu.items = BuildMenuItems(MainMenu(), pos);
    ui::RegisterMenu(std::move(menu));

    using namespace ui;
    ui::AcceleratorResource accels;
    accels.id = IDR_MAINFRAME;
    accels.entries = {
        {'Z', FCONTROL, 32805},        {'Y', FCONTROL, 32806},      {'X', FCONTROL, 57635},
        {VK_DELETE, FSHIFT, 57635},    {'C', FCONTROL, 57634},      {VK_INSERT, FCONTROL, 57634},
        {'V', FCONTROL, 57637},        {VK_INSERT, FSHIFT, 57637},  {VK_DELETE, 0, 57632},
        {'N', FCONTROL, 57600},        {'O', FCONTROL, 57601},      {'S', FCONTROL, 57603},
        {'P', FCONTROL, 57607},        {VK_F1, 0, 57670},           {VK_F1, FSHIFT, 57669},
        {VK_F6, 0, 57680},             {VK_F6, FSHIFT, 57681},      {VK_BACK, 0, 32857},
        {VK_DECIMAL, 0, 32846},        {VK_OEM_PERIOD, 0, 32856},   {VK_RETURN, 0, 32847},
        {VK_RIGHT, FCONTROL, 32848},   {VK_SPACE, 0, 32822},        {VK_ESCAPE, 0, 32860},
        {VK_LEFT, 0, 32850},           {VK_RIGHT, 0, 32851},        {VK_UP, 0, 32852},
        {VK_DOWN, 0, 32853},           {VK_F3, 0, 32919},           {VK_F4, 0, 32918},
    };
    ui::RegisterAccelerators(std::move(accels));

    for (const ToolBarDef& bar : ToolBars()) {
        ui::ToolBarResource res;
        res.id = static_cast<unsigned>(bar.resourceId);
        for (int b : bar.buttons)
            res.buttons.push_back(static_cast<unsigned>(b));
        ui::RegisterToolBar(std::move(res));
    }
}

}  // namespace velmar
