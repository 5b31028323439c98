/*
 * Holds the menu, tool bars, palettes and panes as constant tables and answers small lookups on
 * them. Each table is a function-local static, built on the first call and returned by reference,
 * so pointers into it stay valid while the program runs. FindToolBar and PropertyPaneWidth read
 * through the same accessors as other callers. RegisterEditorStrings stands apart: it parses the
 * string text and hands the result to the platform.
 */
#include "editor/app/EditorResources.h"

#include "platform/base/StringTable.h"

#include <algorithm>

namespace velmar {

namespace {
using K = MenuEntry::Kind;
// These four helpers let the menu be written as a flat list; id 0 and an empty text fill the
// fields a kind does not use.
constexpr MenuEntry Item(int id, const char* text) { return {K::kItem, id, text}; }
constexpr MenuEntry Sep() { return {K::kSeparator, 0, ""}; }
constexpr MenuEntry Popup(const char* text) { return {K::kPopup, 0, text}; }
constexpr MenuEntry End() { return {K::kEnd, 0, ""}; }
}  // namespace

const std::vector<MenuEntry>& MainMenu()
{
    // Every Popup needs its own End, nested ones included: without it, the entries that follow
    // would fall into the popup still open. The shortcut after a tab is only a label; the key is
    // bound in RegisterEditorResources, so changing Ctrl+Z for 32805 takes an edit in both places.
    // EnableMachiningMenu compares the titles &Affichage, &Outils and &Usinage literally, so a new
    // title here must be repeated there.
    static const std::vector<MenuEntry> menu = {
        Popup("&Fichier"),
        Item(57600, "&Nouveau\tCtrl+N"),
        Item(57601, "&Ouvrir...\tCtrl+O"),
        Item(57602, "&Fermer"),
        Item(57603, "&Enregistrer\tCtrl+S"),
        Item(57604, "En&registrer sous..."),
        Sep(),
        Item(57607, "&Imprimer...\tCtrl+P"),
        Item(57609, "Aperçu a&vant impression"),
        Item(57606, "C&onfiguration de l'impression..."),
        Sep(),
        Item(57616, "Fichier récent"),
        Sep(),
        Item(57665, "&Quitter"),
        End(),
        Popup("&Edition"),
        Item(32805, "&Annuler\tCtrl+Z"),
        Item(32806, "&Refaire\tCtrl+Y"),
        Sep(),
        Item(57635, "&Couper\tCtrl+X"),
        Item(57634, "&Copier\tCtrl+C"),
        Item(57637, "C&oller\tCtrl+V"),
        Item(57632, "&Effacer\tSuppr"),
        Sep(),
        Item(32815, "So&uder"),
        Item(32820, "A&ssocier"),
        Item(32821, "&Dissocier"),
        Sep(),
        Item(32822, "&Tout sélectionner"),
        Item(32823, "Selection filtrée"),
        Sep(),
        Item(32826, "&Vérrouillage sélection"),
        Item(32825, "Déverroui&llage"),
        End(),
        Popup("&Affichage"),
        Item(32818, "&Propriétés"),
        Item(32779, "&Dimensions du brut..."),
        Item(32854, "Pl&ans"),
        Sep(),
        Popup("Vues"),
        Item(32776, "Vue &XY"),
        Item(32773, "Vue X&Z"),
        Item(32772, "Vue &YZ"),
        Item(32774, "Vue &perspective"),
        Item(32775, "&4 vues"),
        Sep(),
        Item(32886, "Vue rendu réaliste"),
        End(),
        Sep(),
        Popup("Zoom"),
        Item(32809, "Zoom fenêtre"),
        Item(32919, "Zoom avant\tF3"),
        Item(32918, "Zoom arrière\tF4"),
        Item(32810, "Zoom page"),
        Item(32811, "Zoom précédent"),
        Item(32812, "Zoom sélection"),
        End(),
        Sep(),
        Item(32905, "Afficher &ligne d'aide"),
        Item(32827, "Afficher &règles"),
        Item(32930, "Afficher &grille"),
        Sep(),
        Item(32885, "Rafraîchir"),
        End(),
        Popup("&Usinage"),
        Item(32927, "&Magasin d'outils et matériaux"),
        Item(32924, "&Usinages associés aux plans CAO"),
        Sep(),
        Item(32902, "&Exécuter"),
        Item(32900, "&Simuler"),
        Sep(),
        Item(32906, "&Compte rendu"),
        Sep(),
        Item(32901, "&Générer le fichier d'usinage..."),
        End(),
        Popup("&Outils"),
        Popup("&Conversions"),
        Item(32838, "Convertir en &courbes"),
        Item(32869, "Convertir en &polylignes"),
        Item(32871, "&Eclater le texte"),
        End(),
        Popup("&Transformations"),
        Item(32844, "&Rotation"),
        Item(32840, "&Translation"),
        Item(32841, "&Symétrie"),
        Item(32842, "&Echelle"),
        Item(32843, "&Alignement"),
        End(),
        Popup("&Fonctions"),
        Item(32868, "&Intersection"),
        Item(32872, "In&cision"),
        Item(32884, "&Suivi objet"),
        Item(32904, "&Extraire les bords"),
        End(),
        Sep(),
        Item(297, "&Etiquettes"),
        Sep(),
        Item(32909, "&Origine"),
        Item(32910, "Ré&initialiser l'origine"),
        Sep(),
        Item(32828, "O&ptions"),
        End(),
        Popup("Fe&nêtre"),
        Item(57648, "&Dupliquer la fenêtre"),
        Sep(),
        Item(57650, "&Cascade"),
        Item(57651, "&Mosaïque"),
        Item(57649, "&Réorganiser les icônes"),
        End(),
        Popup("&?"),
        Item(57667, "&Rubriques de l'aide"),
        Sep(),
        Item(57664, "&A propos de Velmar..."),
        End(),
    };
    return menu;
}

const std::vector<ToolBarDef>& ToolBars()
{
    // The standard, drawing and snap bars start visible, the others hidden. Adding or removing a
    // button or separator in bar 140 shifts the positions that Palettes() stores.
    static const std::vector<ToolBarDef> bars = {
        {IDR_TB_MAIN, "Standard", BarDock::kTop, true, false, false,
         {57600, 57601, 0, 57603, 0, 57607, 57609, 0, 57635, 57634, 57637, 0, 32805, 32806, 0,
          32888, 32889, 32890, 32892, 0, 32809, 32810, 32811, 32812, 0, 32886, 0, 32774, 32776,
          32773, 32772, 0, 32818, 0, 32897, 32817, 0, 57669}},
        {IDR_TB_DRAWING, "Dessin", BarDock::kLeft, true, false, false,
         {32942, 0, 32922, 32808, 0, 32780, 32781, 32782, 32832, 32784, 32785, 32786, 32881,
          32788, 32887, 0, 297}},
        {IDR_TB_MACHINING, "Usinage", BarDock::kLeft, false, false, false,
         {32942, 0, 32922, 32921, 0, 32896, 0, 32906, 0, 32901, 32900, 32902, 0, 32927}},
        {IDR_TB_SNAP, "Accrochage", BarDock::kRight, true, false, false,
         {32942, 0, 32816, 0, 32813, 32814, 0, 32789, 32875, 32790, 32791, 32792, 32793, 0,
          32794, 32795, 32796, 32797, 32874}},
        {IDR_TB_TEXT, "Texte", BarDock::kBottom, false, false, false, {32926}},
        {IDR_TB_CIRCLE, "Cercles", BarDock::kFloating, false, true, false, {32783, 32829, 32830}},
        {IDR_TB_SHAPE, "Formes", BarDock::kFloating, false, true, false, {32833, 32834, 32835}},
        {IDR_TB_FILLET, "Raccords", BarDock::kFloating, false, true, false, {32865, 32866}},
        {IDR_TB_HATCH, "Hachures", BarDock::kFloating, false, true, false, {32882, 32883}},
        {IDR_TB_DIMENSION, "Cotation", BarDock::kFloating, false, true, false,
         {32876, 32877, 32878, 32880, 32911}},
        {IDR_TB_SURFACE, "Surfaces", BarDock::kFloating, false, true, true,
         {32894, 32893, 32891, 32907}},
    };
    return bars;
}

// The result points into the static table, so the caller does not own it; an unknown id gives
// null.
const ToolBarDef* FindToolBar(int resourceId)
{
    for (const ToolBarDef& bar : ToolBars())
        if (bar.resourceId == resourceId)
            return &bar;
    return nullptr;
}

const std::vector<PaletteDef>& Palettes()
{
    // The last number depends on the button order of bar 140. There 32832 sits at index 8,
    // counting from 0 with separators included, so its palette stores 7; likewise 32887 at index
    // 14 stores 13.
    static const std::vector<PaletteDef> palettes = {
        {IDR_TB_CIRCLE, 32832, 7},  {IDR_TB_SHAPE, 32784, 8},     {IDR_TB_FILLET, 32788, 12},
        {IDR_TB_HATCH, 32786, 10},  {IDR_TB_DIMENSION, 32881, 11}, {IDR_TB_SURFACE, 32887, 13},
    };
    return palettes;
}

const std::vector<int>& MainStatusIndicators()
{
    static const std::vector<int> panes = {0, ID_SELECTION_PANE, ID_CURSOR_PANE,
                                           ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    return panes;
}

const std::vector<PropertyPaneDef>& PropertyPanes()
{
    // A row reads id, divisor, fixed width and, where given, minimum width. Id 0 occurs three
    // times, so a pane is addressed by its index and not by its id. The row count has to stay
    // equal to kPropertyPaneCount.
    static const std::vector<PropertyPaneDef> panes = {
        {0, 300, 0},   {102, 60, 0, 14}, {103, 25, 0, 64}, {163, 60, 0, 14}, {169, 25, 0, 64},
        {170, 60, 0, 14}, {171, 25, 0, 64}, {172, 50, 0, 22}, {173, 25, 0, 64}, {174, 50, 0, 22},
        {175, 25, 0, 64}, {176, 50, 0, 22}, {177, 25, 0, 64}, {0, 300, 0},   {178, 35, 0},  {179, 15, 0},  {182, 15, 0},  {183, 15, 0},
        {184, 15, 0},  {185, 20, 0},  {186, 0, 20},  {189, 0, 20},  {0, 0, -1},
    };
    return panes;
}

int PropertyPaneWidth(int index, int cx)
{
    const auto& panes = PropertyPanes();
    // An index outside the table gets the same -1 as a pane that keeps its width, so a caller can
    // treat both alike.
    if (index < 0 || index >= static_cast<int>(panes.size()))
        return -1;
    const PropertyPaneDef& p = panes[static_cast<size_t>(index)];
    // The division drops the fraction before the minimum applies: pane 102 gets 1200 / 60 = 20 at
    // cx 1200, while at cx 600 the quotient 10 is raised to 14. Rows with divisor 0 skip the
    // division and use their fixed width.
    if (p.divisor > 0)
        return std::max(cx / p.divisor, p.minWidth);
    return p.fixedWidth;
}

bool RegisterEditorStrings()
{
    platform::StringTable table;
    // Parsing comes first, so text that fails to load leaves nothing registered.
    if (!table.LoadFromText(EditorStringText()))
        return false;
    platform::RegisterStringTable(table);
    return true;
}

}  // namespace velmar
