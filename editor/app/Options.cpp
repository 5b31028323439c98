// Outils > Options: the default settings of new drawings, the environment
// colours, the folders and the advanced machining values, edited in the
// document's own pages and written back together after OK.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/EditorResources.h"
#include "editor/document/pages/AttributePages.h"
#include "editor/document/pages/OptionsPages.h"
#include "editor/document/pages/PageSupport.h"
#include "editor/document/pages/SettingsPassword.h"
#include "editor/document/pages/StockPages.h"
#include "editor/entities/Palette.h"
#include "editor/geometry/Vector.h"
#include "editor/machining/MachiningStores.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <charconv>
#include <memory>

namespace velmar {

namespace {

constexpr unsigned kSheetCaption = 150;
constexpr int kMsgWarning = 194;
constexpr int kMsgWriteFailed = 30421;
constexpr int kMsgNoMaterial = 30422;

constexpr const char* kGeneral = "Preferences\\General";
constexpr const char* kStores = "Outils et materiaux";
constexpr const char* kAdvanced = "Preferences\\Avances";
constexpr const char* kApproach = "Preferences\\Approche";

// "%.Nf" without the user's locale: a French desktop must not write "0,5". What a page took is
// what is stored: a value those decimals would turn into another (a spacing of 0.0004 written
// "0.000") is written as it is, in the shortest plain text that reads back the same.
std::string Fixed(double value, int decimals)
{
    // The longest double in fixed notation has 309 digits before the point; with a sign, the point
    // and the five decimals used at most here, it fits in 400 characters.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    double back = 0.0;
    // The text is read back and must give exactly the same double. 0.35 with three decimals
    // becomes "0.350" and is kept; 12.3456 becomes "12.346", which differs, so NumberText writes
    // it instead. The decimals asked for are therefore a layout, not a rounding of what is stored.
    if (r.ec == std::errc() && std::from_chars(buf, r.ptr, back).ec == std::errc() && back == value)
        return std::string(buf, r.ptr);
    return ui::NumberText(value);
}

// A stored line thickness in millimetres and the class the page shows for it.
struct Thickness {
    // Kept as text, so that WidthToStore can hand it back unchanged.
    std::string stored;
    int shown = 0;
};

// Typed reads over the profile, each with the default for a missing entry. It holds only a
// reference, so the profile must outlive it.
class OptionsReader {
public:
    explicit OptionsReader(platform::Profile& p) : m_p(p) {}
    double Number(const char* section, const char* entry, const char* def) const
    {
        // The default is text too, so a stored number and a default go through the same parsing.
        return pages::LeadingNumber(m_p.GetString(section, entry, def));
    }
    int Int(const char* section, const char* entry, int def) const { return m_p.GetInt(section, entry, def); }
    // A missing entry counts as 0 and any non-zero number as 1, so the pages see only 0 or 1.
    int Flag(const char* section, const char* entry) const { return m_p.GetInt(section, entry, 0) != 0 ? 1 : 0; }
    std::string Text(const char* section, const char* entry, const char* def) const
    {
        return m_p.GetString(section, entry, def);
    }
    Thickness Width(const char* section, const char* def = "0.35") const
    {
        Thickness t;
        // Every section names its thickness "Epaisseur"; only the section and the default differ.
        // The result must be kept until after the dialog, because WidthToStore needs the text and
        // the class as they were before editing.
        t.stored = m_p.GetString(section, "Epaisseur", def);
        t.shown = LineWidthToIndex(pages::LeadingNumber(t.stored));
        return t;
    }

private:
    platform::Profile& m_p;
};

// A thickness beyond the classes (2.6 mm and more) shows as a class but is
// kept as it was unless the user picked another class.
std::string WidthToStore(const Thickness& t, int index)
{
    // With "3.5" stored and the class left alone, "3.5" goes back as it was; picking another class
    // stores that class's width. Below 2.6 the width of the class is always written, even when the
    // user changed nothing.
    if (index == t.shown && pages::LeadingNumber(t.stored) >= 2.6)
        return t.stored;
    return Fixed(IndexToLineWidth(index), 3);
}

// Reads the colour, line type and layer of one section; the three numbers are the defaults for
// missing entries. The thickness is left to the caller, which has to keep the stored text as well
// as the class.
void FillBlock(AttributeBlock& b, const OptionsReader& r, const char* section, int colour, int type,
               int layer, bool hasType)
{
    b.colour = r.Int(section, "Couleur", colour);
    // A section without a "Type" entry keeps the line type its page was built with. OnOptions
    // passes false for texts and dimensions, and leaves the type out again when it writes them.
    b.lineType = hasType ? r.Int(section, "Type", type) : b.lineType;
    b.layer = r.Int(section, "Plan", layer);
}

void StoreStyle(platform::Profile::Batch& w, const char* section, const StyleFlags& s)
{
    // The index order bold, italic, underline, strike-out must stay the same as in ReadStyle, or a
    // style would come back as another one.
    w.Int(section, "Bold", s[0] != 0).Int(section, "Italic", s[1] != 0);
    w.Int(section, "Underline", s[2] != 0).Int(section, "StrikeOut", s[3] != 0);
}

void ReadStyle(const OptionsReader& r, const char* section, StyleFlags& s)
{
    s[0] = static_cast<std::uint8_t>(r.Flag(section, "Bold"));
    s[1] = static_cast<std::uint8_t>(r.Flag(section, "Italic"));
    s[2] = static_cast<std::uint8_t>(r.Flag(section, "Underline"));
    s[3] = static_cast<std::uint8_t>(r.Flag(section, "StrikeOut"));
}

}  // namespace

int CCaoApp::LoadMaterialStore(MaterialStoreEntry* materials)
{
    // The file is located through the "MatPath" setting and the root folder. OnOptions passes an
    // array of kMaterialStoreSlots entries and takes a result of zero or less as no materials.
    return ReadMaterialStoreFile(StoreSettingPath(GetProfile(), GetRootFolder(), "MatPath"), materials);
}

// Runs in one pass: confirm, ask for the password, fill the pages from the profile, show the
// sheet, collect all values in a batch, write it, then apply colours and segmentation to what is
// open. Each early return before the write leaves the stored settings as they were.
void CCaoApp::OnOptions()
{
    if (ui::AfxMessageBox(LoadResString(kMsgWarning), ui::MB_OKCANCEL) != ui::IDOK)
        return;
    if (settings_password::Ask(false) != ui::IDOK)
        return;

    platform::Profile& profile = GetProfile();
    const OptionsReader r(profile);
    CProps sheet(kSheetCaption);
    CDlgFao2DAdv folders;
    CGeneral general;
    // The sheet is given the addresses of pages that are locals of this function. They have to
    // stay in scope through DoModal and the code after it, which reads the edited values straight
    // from their members.
    sheet.AddPage(&folders);
    sheet.AddPage(&general);
    general.m_stock[0] = r.Number(kGeneral, "DimBrutX", "100.0");
    general.m_stock[1] = r.Number(kGeneral, "DimBrutY", "100.0");
    general.m_stock[2] = r.Number(kGeneral, "DimBrutZ", "25.0");
    general.m_gridStep = r.Number(kGeneral, "PasGrille", "10.0");
    general.m_gridShown = r.Int(kGeneral, "AffichageGrille", 1) != 0 ? 1 : 0;

    auto materials = std::make_unique<MaterialStoreEntry[]>(kMaterialStoreSlots);
    const int count = LoadMaterialStore(materials.get());
    // Without a single material the sheet never opens, so none of the other options can be edited
    // either.
    if (count <= 0) {
        ui::AfxMessageBox(LoadResString(kMsgNoMaterial));
        return;
    }
    // The store holds its names in code page 1252, while the page is given UTF-8.
    for (int i = 0; i < count; ++i)
        general.m_materials.push_back(platform::Cp1252ToUtf8(materials[i].name));
    general.m_material = r.Text(kStores, "Materiaux_Courant", "");
    // The write after OK uses this same table, so index i means the same margin both ways. Index
    // 5, "MargeZsup", is the one with a default of 1.0; the others start at 10.0.
    static constexpr const char* kMargins[6] = {"MargeXinf", "MargeYinf", "MargeZinf",
                                                "MargeXsup", "MargeYsup", "MargeZsup"};
    for (int i = 0; i < 6; ++i)
        general.m_margins[i] = r.Number(kGeneral, kMargins[i], i == 5 ? "1.0" : "10.0");

    CDlgCouleur colours;
    // Three things run in parallel by index: these entry names, the fields below and palette slots
    // 16 to 22. Index 3, for example, is "CouleurDeSelection", m_selection and slot 19. A new
    // colour has to be added at the same place in both tables, and the loops' count of 7 raised.
    static constexpr const char* kColourNames[7] = {
        "CouleurDeFondFao", "CouleurDeFondCao", "CouleurDeGrille", "CouleurDeSelection",
        "CouleurBoiteDeSelection", "CouleurPoigneesCarrees", "CouleurPoigneesRondes"};
    std::uint32_t* colourFields[7] = {&colours.m_backgroundFao, &colours.m_backgroundCao, &colours.m_grid,
                                      &colours.m_selection, &colours.m_selectionBox,
                                      &colours.m_squareHandles, &colours.m_roundHandles};
    // A colour never stored starts as the one the palette has now, so pressing OK without touching
    // it writes down the present colour.
    for (int i = 0; i < 7; ++i)
        *colourFields[i] = static_cast<std::uint32_t>(
            r.Int("Preferences\\Couleur", kColourNames[i], static_cast<int>(PaletteGetColour(16 + i))));
    sheet.AddPage(&colours);

    const char* drawingSection = "Preferences\\Dessin";
    CDessin drawing;
    FillBlock(drawing.m_current, r, drawingSection, 0, 0, 0, true);
    // The thickness as read stays in its own constant, since the page changes only its own copy of
    // the class; the two are compared when storing.
    const Thickness drawingWidth = r.Width(drawingSection);
    drawing.m_current.thickness = drawingWidth.shown;
    sheet.AddPage(&drawing);

    const char* textSection = "Preferences\\Texte";
    CPageTexte text;
    // Texts have no line type entry, hence the false; their default layer is 1.
    FillBlock(text.m_current, r, textSection, 0, 0, 1, false);
    const Thickness textWidth = r.Width(textSection);
    text.m_current.thickness = textWidth.shown;
    text.m_size = r.Number(textSection, "Corps", "24.0");
    text.m_font = r.Text(textSection, "Police", "Arial");
    // The default text and the dimension's value override are kept as they are stored but
    // shown greyed: they belong to one text or one dimension, never to every later drawing.
    text.m_text = r.Text(textSection, "Texte", "");
    text.m_textEditable = 0;
    ReadStyle(r, textSection, text.m_style);
    sheet.AddPage(&text);

    const char* hatchSection = "Preferences\\Hachure";
    CDlgHachure hatch;
    FillBlock(hatch.m_current, r, hatchSection, 0, 0, 3, true);
    // Hatches start thinner than the other sections, at 0.18 instead of 0.35.
    const Thickness hatchWidth = r.Width(hatchSection, "0.18");
    hatch.m_current.thickness = hatchWidth.shown;
    hatch.m_spacing = r.Number(hatchSection, "Espacement", "1.0");
    hatch.m_angle = r.Number(hatchSection, "Angle", "45.0");
    sheet.AddPage(&hatch);

    const char* dimSection = "Preferences\\Cotation";
    CDlgCotation dimension;
    // Dimensions default to layer 2 and, like texts, have no line type entry.
    FillBlock(dimension.m_current, r, dimSection, 0, 0, 2, false);
    const Thickness dimWidth = r.Width(dimSection);
    dimension.m_current.thickness = dimWidth.shown;
    dimension.m_decimals = r.Int(dimSection, "Nbdec", 2);
    dimension.m_size = r.Number(dimSection, "Corps", "8.0");
    dimension.m_font = r.Text(dimSection, "Police", "Arial");
    ReadStyle(r, dimSection, dimension.m_style);
    dimension.m_value = r.Text(dimSection, "Valeur", "");
    dimension.m_prefix = r.Text(dimSection, "Prefix", "");
    dimension.m_suffix = r.Text(dimSection, "Suffix", "");
    dimension.m_valueEditable = 0;
    sheet.AddPage(&dimension);

    const char* surfaceSection = "Preferences\\Surface";
    CDlgSurface surface;
    // The default colour here is 3, where the other sections read through FillBlock use 0.
    FillBlock(surface.m_current, r, surfaceSection, 3, 0, 0, true);
    const Thickness surfaceWidth = r.Width(surfaceSection);
    surface.m_current.thickness = surfaceWidth.shown;
    sheet.AddPage(&surface);

    const char* pathSection = "Preferences\\Toolpath";
    CDlgToolpath toolpath;
    // Toolpaths have one colour for each of three passes instead of a single "Couleur", so
    // FillBlock is not used and the entries are read one by one.
    toolpath.m_pass[0] = r.Int(pathSection, "CouleurEbauche", 1);
    toolpath.m_pass[1] = r.Int(pathSection, "CouleurFinition", 2);
    toolpath.m_pass[2] = r.Int(pathSection, "CouleurReprise", 3);
    toolpath.m_current.lineType = r.Int(pathSection, "Type", 0);
    toolpath.m_current.layer = r.Int(pathSection, "Plan", 0);
    const Thickness pathWidth = r.Width(pathSection);
    toolpath.m_current.thickness = pathWidth.shown;
    sheet.AddPage(&toolpath);

    // Like the folders page, this page gets no values from this function, though its members are
    // written after OK.
    CDlgFaoAdv advanced;
    sheet.AddPage(&advanced);

    // Until here the edits exist only in the local pages, so leaving without OK drops them all,
    // and neither the profile nor the palette changes.
    if (sheet.DoModal() != ui::IDOK)
        return;

    // Everything goes to the settings in one replacement of the file.
    platform::Profile::Batch w;
    // Calls on the batch only gather entries; nothing reaches the profile before Write.
    w.Int(kAdvanced, "UniteVitesse", folders.m_speedUnit);
    w.String("Path", "CfaoDir", folders.m_cfaoDir).String("Path", "UsinageDir", folders.m_usinageDir);
    // The names and fields are the tables used for reading, so each colour returns to the entry it
    // came from.
    for (int i = 0; i < 7; ++i)
        w.Int("Preferences\\Couleur", kColourNames[i], static_cast<std::int32_t>(*colourFields[i]));
    w.String(kGeneral, "DimBrutX", Fixed(general.m_stock[0], 3));
    w.String(kGeneral, "DimBrutY", Fixed(general.m_stock[1], 3));
    w.String(kGeneral, "DimBrutZ", Fixed(general.m_stock[2], 3));
    w.String(kGeneral, "PasGrille", Fixed(general.m_gridStep, 3));
    w.Int(kGeneral, "AffichageGrille", general.m_gridShown != 0);
    w.String(kStores, "Materiaux_Courant", general.m_material);
    for (int i = 0; i < 6; ++i)
        w.String(kGeneral, kMargins[i], Fixed(general.m_margins[i], 3));

    // The writing side of FillBlock. The flags leave out entries a section does not have: no type
    // for texts and dimensions, no single colour for toolpaths. They must agree with what was read
    // above. The thickness is again separate, because it needs WidthToStore.
    auto block = [&w](const char* section, const AttributeBlock& b, bool colour, bool type) {
        if (colour)
            w.Int(section, "Couleur", b.colour);
        if (type)
            w.Int(section, "Type", b.lineType);
        w.Int(section, "Plan", b.layer);
    };
    block(drawingSection, drawing.m_current, true, true);
    // The class now in the page is set against the one first shown; if they are equal, a stored
    // thickness of 2.6 or more survives unchanged.
    w.String(drawingSection, "Epaisseur", WidthToStore(drawingWidth, drawing.m_current.thickness));

    block(textSection, text.m_current, true, false);
    w.String(textSection, "Epaisseur", WidthToStore(textWidth, text.m_current.thickness));
    w.String(textSection, "Corps", Fixed(text.m_size, 3)).String(textSection, "Police", text.m_font);
    w.String(textSection, "Texte", text.m_text);
    StoreStyle(w, textSection, text.m_style);

    block(hatchSection, hatch.m_current, true, true);
    w.String(hatchSection, "Epaisseur", WidthToStore(hatchWidth, hatch.m_current.thickness));
    w.String(hatchSection, "Espacement", Fixed(hatch.m_spacing, 3));
    w.String(hatchSection, "Angle", Fixed(hatch.m_angle, 3));

    block(dimSection, dimension.m_current, true, false);
    w.String(dimSection, "Epaisseur", WidthToStore(dimWidth, dimension.m_current.thickness));
    w.Int(dimSection, "Nbdec", dimension.m_decimals);
    w.String(dimSection, "Corps", Fixed(dimension.m_size, 3)).String(dimSection, "Police", dimension.m_font);
    StoreStyle(w, dimSection, dimension.m_style);
    w.String(dimSection, "Valeur", dimension.m_value).String(dimSection, "Prefix", dimension.m_prefix);
    w.String(dimSection, "Suffix", dimension.m_suffix);

    block(surfaceSection, surface.m_current, true, true);
    w.String(surfaceSection, "Epaisseur", WidthToStore(surfaceWidth, surface.m_current.thickness));

    w.Int(pathSection, "CouleurEbauche", toolpath.m_pass[0]);
    w.Int(pathSection, "CouleurFinition", toolpath.m_pass[1]);
    w.Int(pathSection, "CouleurReprise", toolpath.m_pass[2]);
    // The colour flag is false because the three pass colours have just been written under their
    // own names.
    block(pathSection, toolpath.m_current, false, true);
    w.String(pathSection, "Epaisseur", WidthToStore(pathWidth, toolpath.m_current.thickness));

    const AdvancedValues& v = advanced.m_values;
    // These three lengths are laid out with five decimals, the machining values after them with
    // three and the approach lengths with two. A finer value still keeps all its digits, as Fixed
    // falls back to the full number.
    w.String(kAdvanced, "Retrait", Fixed(advanced.m_retract, 5));
    w.String(kAdvanced, "DeltaZSecureForG0", Fixed(advanced.m_safety, 5));
    w.String(kAdvanced, "Segmentation", Fixed(advanced.m_segmentation, 5));
    w.String(kAdvanced, "EbChtol", Fixed(v.roughTolerance, 3));
    w.String(kAdvanced, "EbStepover", Fixed(v.roughStepover, 3));
    w.String(kAdvanced, "EbStock", Fixed(v.roughStock, 3));
    // The index order is fine, medium, rapid, for the tolerances here and for the crest heights
    // below.
    w.String(kAdvanced, "FiChtolFin", Fixed(v.fineTolerance[0], 3));
    w.String(kAdvanced, "FiChtolMoy", Fixed(v.fineTolerance[1], 3));
    w.String(kAdvanced, "FiChtolRap", Fixed(v.fineTolerance[2], 3));
    w.String(kAdvanced, "FiScallopFin", Fixed(v.crest[0], 3));
    // The medium crest height has always been stored with a lower-case first letter.
    w.String(kAdvanced, "fiScallopMoy", Fixed(v.crest[1], 3));
    w.String(kAdvanced, "FiScallopRap", Fixed(v.crest[2], 3));
    w.String(kAdvanced, "CoeffTime", Fixed(v.timeCoefficient, 3));
    w.Int(kAdvanced, "MaillageOriente", advanced.m_meshOriented != 0);
    w.Int(kAdvanced, "ShowDlgAdvPrm", advanced.m_showAdvanced != 0);
    w.Int(kApproach, "UtiliseNormale", advanced.m_useNormal != 0);
    w.Int(kApproach, "UtiliseArc", advanced.m_useArc != 0);
    w.String(kApproach, "Longueur", Fixed(advanced.m_length, 2));
    w.String(kApproach, "Rayon", Fixed(advanced.m_arcRadius, 2));

    // If the write fails, the function stops before the palette and the open drawings are touched,
    // so the display does not take on values that were not stored.
    if (!profile.Write(w)) {
        std::string message = LoadResString(kMsgWriteFailed);
        // The message may hold a "%s" for the settings file's path. It is replaced by hand, and a
        // text without it is shown as it stands.
        if (const size_t at = message.find("%s"); at != std::string::npos)
            message.replace(at, 2, profile.FilePath());
        ui::AfxMessageBox(message, ui::MB_ICONEXCLAMATION);
        return;
    }
    // The colours take effect at once in every view: the palette is global.
    for (int i = 0; i < 7; ++i)
        PaletteSetColour(16 + i, *colourFields[i]);
    PaletteClearFaoBackground();
    PaletteClearCaoBackground();
    // The new chord tolerance reaches the drawings already open, not only the next ones.
    for (const auto& t : Templates())
        for (ui::Document* d : t->Documents())
            if (auto* drawing = dynamic_cast<CCaoDocument*>(d))
                drawing->Doc().ApplySegmentationSetting();
}

}  // namespace velmar
