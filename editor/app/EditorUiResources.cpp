/*
 * Hands the editor's icons, cursors, menus, accelerators and tool bars to the user interface
 * framework, which receives each under a numeric id. RegisterEditorResources is the entry point:
 * it runs the three helpers for icons, context menu and cursors, then converts the tables of
 * MainMenu() and ToolBars() into framework resources. The menu table is flat, so BuildMenuItems
 * rebuilds its nesting by recursion, with one read position shared by all levels. Command ids tie
 * the parts together: a menu item, a button, an icon and a key that carry the same number belong
 * to the same command.
 */
#include "editor/app/EditorResources.h"

#include "platform/ui/Resources.h"
#include "platform/ui/ViewSupport.h"

namespace velmar {

namespace {

// Turns the flat menu table into the framework's nested items from `pos` to
// the end of the current popup.
std::vector<ui::MenuItem> BuildMenuItems(const std::vector<MenuEntry>& table, size_t& pos)
{
    // Each call collects one level of the menu, and the caller places the returned list under its
    // own popup. Because pos is passed by reference, the caller resumes after the last entry its
    // nested call has read.
    std::vector<ui::MenuItem> items;
    while (pos < table.size()) {
        // The position moves on before the entry is handled, so a nested call starts at the
        // popup's first child and not at the popup again, which would recurse without end. The
        // reference e stays usable during the recursion because the table is constant and does not
        // move.
        const MenuEntry& e = table[pos++];
        switch (e.kind) {
        case MenuEntry::kItem:
            items.push_back(ui::MenuItem::Command(static_cast<unsigned>(e.id), e.text));
            break;
        case MenuEntry::kSeparator:
            items.push_back(ui::MenuItem::Separator());
            break;
        case MenuEntry::kPopup:
            // For the first popup, &Fichier at index 0, the nested call starts at index 1, reads
            // up to the End at index 14 and leaves pos at 15, where &Edition begins. The outer
            // loop then goes on with that entry as a sibling of &Fichier.
            items.push_back(ui::MenuItem::Popup(e.text, BuildMenuItems(table, pos)));
            break;
        case MenuEntry::kEnd:
            // The End entry is consumed but adds no item. At the outermost level it would end the
            // whole menu, so the table must not hold more End entries than popups.
            return items;
        }
    }
    // The outermost level finishes here, since the menu bar has no End of its own and simply runs
    // out of entries.
    return items;
}

}  // namespace

// Small drawings of the buttons (16 x 16 grid); buttons without one show
// the first letters of their tooltip.
void RegisterEditorIcons()
{
    // Each drawing is a list of commands separated by semicolons, carried out in order, so a pen
    // or fill setting applies to the shapes after it. In 32776 the rectangle comes before the
    // fill, the next polygon is filled, and nofill leaves the last one as an outline. Keys are
    // mostly command ids, so a button present on two bars, such as 32922, needs one entry; 153 is
    // the main frame's icon. The entry for 32942 draws nothing on purpose: having a drawing keeps
    // that button blank instead of showing letters.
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
        {32776, "pen #303030;rect 2 6 8 8;fill #80A0E0;poly 2 6 6 2 14 2 10 6;nofill;poly 10 6 14 2 14 10 10 14"},
        {32773, "pen #303030;fill #80A0E0;rect 2 6 8 8;nofill;poly 2 6 6 2 14 2 10 6;poly 10 6 14 2 14 10 10 14"},
        {32772, "pen #303030;rect 2 6 8 8;poly 2 6 6 2 14 2 10 6;fill #80A0E0;poly 10 6 14 2 14 10 10 14;nofill"},
        {32818, "pen #404040;fill #FFFFE0;rect 2 2 12 12;line 4 5 12 5;line 4 8 12 8;line 4 11 10 11"},
        {32897, "pen #004080 2;line 2 14 14 2;line 2 14 8 14"},
        {32817, "pen #604020;fill #C0C0C0;rect 6 1 4 9;poly 6 10 10 10 8 15"},
        {32780, "fill #000000;ellipse 8 8 2 2"},
        {32781, "pen #000000 2;line 2 13 6 4;line 6 4 10 11;line 10 11 14 3"},
        {32782, "pen #000000 2;arc 5 9 4 0 180;arc 12 9 3 180 180"},
        {32832, "pen #000000 2;ellipse 8 8 6 6"},
        {32784, "pen #000000 2;rect 2 4 12 8"},
        {32785, "pen #000000 1.5;line 3 14 8 2;line 8 2 13 14;line 5 10 11 10"},
        {32786, "pen #000000;rect 2 2 12 12;line 2 8 8 2;line 2 14 14 2;line 8 14 14 8"},
        {32881, "pen #000000;line 2 4 2 12;line 14 4 14 12;line 2 8 14 8;text 10"},
        {32788, "pen #000000 2;line 2 2 2 8;arc 8 8 6 180 90;line 8 14 14 14"},
        {32887, "pen #004000;fill #80C080;poly 1 12 5 4 15 4 11 12"},
        {32808, "pen #000000;line 2 12 8 4;line 8 4 14 10;fill #FFFFFF;rect 6 2 4 4"},
        {32922, "pen #000000;fill #FFFFFF;poly 4 2 4 14 7 11 9 15 11 14 9 10 13 10;text D"},
        {32921, "pen #000000;fill #FFFFFF;poly 4 2 4 14 7 11 9 15 11 14 9 10 13 10;text U"},
        {32813, "pen #808080;line 4 1 4 15;line 8 1 8 15;line 12 1 12 15;line 1 4 15 4;line 1 8 15 8;line 1 12 15 12"},
        {297, "pen #404040;fill #FFFFE0;rect 2 3 12 10;line 4 6 12 6;line 4 9 10 9"},
        {32783, "pen #000000 1.5;ellipse 8 8 6 6;line 8 8 14 8;fill #C00000;ellipse 8 8 1 1"},
        {32829, "pen #000000 1.5;ellipse 8 8 6 6;pen #C00000;fill #C00000;rect 1 7 2 2;rect 13 7 2 2;rect 7 1 2 2"},
        {32830, "pen #000000 1.5;arc 8 10 6 0 180;pen #C00000;fill #C00000;rect 1 9 2 2;rect 13 9 2 2;ellipse 8 10 1 1"},
        {32833, "pen #000000 1.5;rect 2 4 12 8"},
        {32834, "pen #000000 1.5;poly 8 2 14 6 12 13 4 13 2 6"},
        {32835, "pen #000000 1.2;arc 8 8 2 0 180;arc 7 8 3 180 180;arc 8 8 4 0 180;arc 7 8 5 180 180;arc 8 8 6 0 180"},
        {32865, "pen #000000 1.5;line 2 2 2 8;arc 8 8 6 180 90;line 8 14 14 14"},
        {32866, "pen #000000 1.5;line 2 2 2 9;line 2 9 7 14;line 7 14 14 14"},
        {32876, "pen #000000;line 2 4 2 13;line 14 4 14 13;line 2 10 14 10;fill #000000;poly 2 10 5 8 5 12;poly 14 10 11 8 11 12"},
        {32877, "pen #000000;line 4 2 13 2;line 4 14 13 14;line 10 2 10 14;fill #000000;poly 10 2 8 5 12 5;poly 10 14 8 11 12 11"},
        {32878, "pen #000000;line 2 10 6 14;line 10 2 14 6;line 3 9 11 1;fill #000000;poly 3 9 4 5 7 8;poly 11 1 7 2 10 5"},
        {32880, "pen #000000;ellipse 6 10 5 5;line 6 10 14 2;fill #000000;poly 14 2 10 3 13 6"},
        {32911, "pen #000000;line 2 14 14 14;line 2 14 12 4;arc 2 14 8 0 45"},
        {32882, "pen #000000;poly 2 2 14 4 12 14 3 12;pen #808080;line 4 12 12 4;line 3 8 8 3;line 7 13 13 7"},
        {32883, "pen #000000;rect 2 2 12 12;pen #808080;line 2 8 8 2;line 2 14 14 2;line 8 14 14 8;pen #C00000 1.5;line 12 1 15 1"},
        {32891, "pen #004000;arc 8 4 5 180 180;arc 8 12 5 180 180;line 3 4 3 12;line 13 4 13 12"},
        {32893, "pen #004000;ellipse 8 4 5 2;ellipse 8 12 5 2;line 3 4 3 12;line 13 4 13 12;pen #C00000;line 8 1 8 15"},
        {32894, "pen #004000;fill #80C080;poly 2 10 8 10 8 14 2 14;poly 2 10 6 4 12 4 8 10;poly 8 10 12 4 12 8 8 14"},
        {32907, "pen #004000;fill #80C080;poly 2 4 14 2 13 13 3 14"},
        {32789, "pen #000000;ellipse 8 8 6 6;pen #C00000 1.5;line 6 8 10 8;line 8 6 8 10"},
        {32790, "pen #808080;line 2 14 14 14;line 2 2 2 14;pen #C00000 1.5;line 10 2 10 14;pen #000000 1.2;line 4 4 7 8;line 7 4 4 8"},
        {32791, "pen #808080;line 2 14 14 14;line 2 2 2 14;pen #C00000 1.5;line 2 6 14 6;pen #000000 1.2;line 9 9 11 11;line 13 9 11 11;line 11 11 11 13"},
        {32792, "pen #808080;line 2 14 14 14;line 2 2 2 14;pen #C00000 1.5;line 3 13 13 3;pen #000000 1.2;line 9 9 13 9;line 13 9 9 13;line 9 13 13 13"},
        {32793, "pen #404040;fill #F0F0F0;rect 2 1 12 14;fill #404040;rect 4 3 8 3;rect 4 8 2 2;rect 7 8 2 2;rect 10 8 2 2;rect 4 11 2 2;rect 7 11 2 2;rect 10 11 2 2"},
        {32794, "pen #000000 1.5;line 2 12 12 2;line 5 14 14 5"},
        {32795, "pen #000000;ellipse 7 9 5 5;pen #C00000 1.5;line 1 4 15 4"},
        {32796, "pen #000000 1.5;line 2 14 14 14;line 2 14 13 4;pen #C00000;arc 2 14 7 0 42"},
        {32797, "pen #000000 1.5;line 2 14 14 14;line 8 14 8 2;pen #C00000;rect 8 11 3 3"},
        {32874, "pen #000000 1.5;arc 8 12 7 20 140;pen #C00000;fill #C00000;ellipse 8 5 1.5 1.5"},
        {32875, "pen #000000 1.5;line 2 2 14 14;line 2 14 14 2;pen #C00000;ellipse 8 8 2 2"},
        {32811, "pen #000000;ellipse 7 7 4 4;line 10 10 14 14;pen #2040A0 1.5;arc 7 7 2 90 270"},
        {32812, "pen #000000;ellipse 7 7 4 4;line 10 10 14 14;pen #C00000;rect 5 5 4 4"},
        {32814, "pen #C00000 2;arc 8 7 5 180 180;line 3 7 3 3;line 13 7 13 3;pen #808080 2;line 3 3 3 1;line 13 3 13 1"},
        {32886, "pen #404040;fill #8090C0;ellipse 8 8 6 6;fill #FFFFFF;ellipse 6 6 1.5 1.5"},
        {32889, "pen #000000;fill #FFFFFF;poly 2 2 2 12 5 9 7 13 9 12 7 8 11 8;pen #008000 2;line 10 12 15 12;line 12.5 9.5 12.5 14.5"},
        {32890, "pen #000000;fill #FFFFFF;poly 2 2 2 12 5 9 7 13 9 12 7 8 11 8;pen #C00000 2;line 10 12 15 12"},
        {32896, "pen #805000 2;line 2 12 6 4;line 6 4 10 12;line 10 12 14 4"},
        {32900, "pen #004080;fill #80A0E0;poly 4 2 4 14 14 8"},
        {32901, "pen #404040;fill #FFFFFF;poly 3 1 10 1 13 4 13 15 3 15;pen #000000;line 5 6 11 6;line 5 9 11 9;line 5 12 9 12"},
        {32902, "pen #006000;fill #40C040;poly 4 2 4 14 14 8;pen #000000;line 1 15 15 15"},
        {32906, "pen #404040;fill #FFFFFF;rect 3 1 10 14;line 5 4 11 4;line 5 7 11 7;line 5 10 9 10"},
        {32927, "pen #404040;fill #C0C0C0;rect 6 1 4 6;poly 6 7 10 7 10 12 8 15 6 12"},
        {32942, "nofill"},
        {57609, "pen #404040;fill #FFFFFF;rect 2 1 9 13;pen #000000;ellipse 10 10 3 3;line 12 12 15 15"},
        {57669, "pen #000000;fill #FFFFFF;poly 1 1 1 11 3 9 5 13 6 12 4 8 7 8;pen #2040A0 1.5;arc 11 5 2.5 -90 270;line 11 8 11 10;line 11 12 11 13"},
        {32816, "pen #303030;rect 2 6 8 8;poly 2 6 6 2 14 2 10 6;poly 10 6 14 2 14 10 10 14;pen #C00000;line 1 15 15 15"},
    };
    for (const auto& [id, drawing] : icons)
        ui::RegisterIcon(id, drawing);
}

// The view's context menus (resource 167): selection in the drawing module,
// point editing, selection in the machining module.
void RegisterViewContextMenu()
{
    using ui::MenuItem;
    // This menu is written directly as nested items, so it needs neither End entries nor
    // BuildMenuItems. Commands that also stand in the main menu, such as 32838 or 32844, keep the
    // same id here and so reach the same handler; their texts are written out twice and have to be
    // changed in both places.
    ui::MenuResource menu;
    menu.id = 167;
    // Each of the three outer popups wraps one complete context menu, in the order given above the
    // function. The first and the third both end with the properties command 32818, while the
    // second holds point commands only.
    menu.items = {
        MenuItem::Popup("menu1",
                        {MenuItem::Popup("&Conversions", {MenuItem::Command(32838, "Convertir en &courbes"),
                                                          MenuItem::Command(32869, "Convertir en &polylignes"),
                                                          MenuItem::Command(32871, "&Eclater le texte")}),
                         MenuItem::Popup("&Transformations", {MenuItem::Command(32844, "&Rotation"),
                                                              MenuItem::Command(32840, "&Translation"),
                                                              MenuItem::Command(32841, "&Symétrie"),
                                                              MenuItem::Command(32842, "&Echelle"),
                                                              MenuItem::Command(32843, "&Alignement")}),
                         MenuItem::Popup("&Fonctions", {MenuItem::Command(32868, "&Intersection"),
                                                        MenuItem::Command(32872, "In&cision"),
                                                        MenuItem::Command(32884, "&Suivi objet"),
                                                        MenuItem::Command(32904, "&Extraire les bords")}),
                         MenuItem::Separator(), MenuItem::Command(32818, "&Propriétés")}),
        MenuItem::Popup("menu2", {MenuItem::Command(32793, "Saisie numérique"),
                                  MenuItem::Command(32862, "Scinder objet"),
                                  MenuItem::Command(32863, "Ajouter point"),
                                  MenuItem::Command(32864, "Supprimer point")}),
        MenuItem::Popup("menu3",
                        {MenuItem::Command(32954, "&Créer un nouvel usinage ..."),
                         MenuItem::Popup("Modifier l'usinage",
                                         {MenuItem::Command(32953, "tout voir ..."),
                                          MenuItem::Command(32957, "voir outil d'ébauche..."),
                                          MenuItem::Command(32956, "voir outil de finition..."),
                                          MenuItem::Command(32914, "voir paramètres d'ébauche..."),
                                          MenuItem::Command(32915, "voir paramètres de finition..."),
                                          MenuItem::Command(32917, "voir paramètres complémentaires..."),
                                          MenuItem::Command(32916, "voir paramètres de coupe...")}),
                         MenuItem::Separator(), MenuItem::Command(32818, "&Propriétés")}),
    };
    // The menu is moved because the local object is not needed again; this spares a copy of the
    // nested lists.
    ui::RegisterMenu(std::move(menu));
}

// The view's cursors, drawn on the 16 x 16 grid with their hot spots.
void RegisterViewCursors()
{
    // The arrow is shared by three cursors. It ends without a semicolon, so the text appended to
    // it has to begin with one, or the last coordinate would run into the next command.
    constexpr const char* kArrow = "pen #000000;fill #FFFFFF;poly 1 1 1 13 4 10 6 15 8 14 6 9 10 9";
    const struct {
        unsigned id;
        // This is a std::string and not a pointer because two of the entries are joined at run
        // time, and the array must own the result until it is registered.
        std::string drawing;
        // The hot spot is the grid point that counts as the pointer's position. It has to follow
        // the drawing: 1, 1 is the tip of the arrow, 8, 8 the middle of the double arrows, and 6,
        // 6 the centre of the circle in cursor 171.
        int hx, hy;
    } cursors[] = {
        {309, kArrow, 1, 1},
        {209, std::string(kArrow) + ";pen #000000 1.5;line 11 12 15 12;line 13 10 13 14", 1, 1},
        {1303, std::string(kArrow) + ";pen #000080 1.5;line 11 9 11 14;line 11 14 15 14;line 15 14 15 9", 1, 1},
        {311, "pen #000000 1.5;line 8 1 8 15;line 1 8 15 8;fill #000000;poly 8 0 6 3 10 3;"
              "poly 8 16 6 13 10 13;poly 0 8 3 6 3 10;poly 16 8 13 6 13 10", 8, 8},
        {313, "pen #000000 1.5;line 8 1 8 15;fill #000000;poly 8 0 5 4 11 4;poly 8 16 5 12 11 12", 8, 8},
        {312, "pen #000000 1.5;line 1 8 15 8;fill #000000;poly 0 8 4 5 4 11;poly 16 8 12 5 12 11", 8, 8},
        {314, "pen #000000 1.5;line 2 2 14 14;fill #000000;poly 1 1 6 2 2 6;poly 15 15 10 14 14 10", 8, 8},
        {315, "pen #000000 1.5;line 14 2 2 14;fill #000000;poly 15 1 10 2 14 6;poly 1 15 6 14 2 10", 8, 8},
        {310, "pen #000000 1.5;arc 8 8 6 30 300;fill #000000;poly 14 3 15 8 10 6", 8, 8},
        {171, "pen #000000 1.5;fill #FFFFFF;ellipse 6 6 5 5;line 10 10 15 15;line 4 6 8 6;line 6 4 6 8", 6, 6},
    };
    // Cursors are registered apart from icons and menus, so their ids need to be unique only among
    // themselves.
    for (const auto& c : cursors)
        ui::RegisterCursor(c.id, c.drawing, c.hx, c.hy);
}

void RegisterEditorResources()
{
    RegisterEditorIcons();
    RegisterViewContextMenu();
    RegisterViewCursors();
    // The main menu, the accelerators and the standard tool bar all use the number 128. They do
    // not collide, because each kind goes through its own register function.
    ui::MenuResource menu;
    menu.id = IDR_MAINFRAME;
    // The position has to be a variable, since BuildMenuItems advances it by reference; 0 starts
    // at the first popup of the table.
    size_t pos = 0;
    menu.items = BuildMenuItems(MainMenu(), pos);
    ui::RegisterMenu(std::move(menu));

    using namespace ui;
    ui::AcceleratorResource accels;
    accels.id = IDR_MAINFRAME;
    // An entry reads key, modifier, command, and the modifier is part of the match: Delete alone
    // sends 57632, Shift+Delete sends 57635. Several keys may share a command, as Ctrl+X and
    // Shift+Delete do for 57635, but a pair of key and modifier should occur once. Letters are
    // given in upper case because virtual key codes for letters equal their capitals. Keys with
    // modifier 0, such as the arrows, Space and Return, work as commands without Ctrl or Shift.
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

    // Only the id and the buttons go into the resource; title, docking side and visibility stay in
    // ToolBarDef for the code that creates the bars. A new res in each round starts with an empty
    // button list, so nothing carries over from the bar before.
    for (const ToolBarDef& bar : ToolBars()) {
        ui::ToolBarResource res;
        res.id = static_cast<unsigned>(bar.resourceId);
        // Separators are passed on as 0 in their place, which keeps the button positions equal to
        // those in the table. Bar 317 becomes a list with the single button 32926.
        for (int b : bar.buttons)
            res.buttons.push_back(static_cast<unsigned>(b));
        ui::RegisterToolBar(std::move(res));
    }
}

}  // namespace velmar
