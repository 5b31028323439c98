#include "editor/document/pages/AttributePages.h"

#include <optional>
#include <utility>

#include "editor/document/CaoDoc.h"
#include "editor/document/pages/PageSupport.h"
#include "editor/entities/Texte.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// "Le texte « %1 » contient un caractère que le dessin ne peut pas enregistrer ..."
constexpr int kMsgTextNotStorable = 30196;
// "Le dessin ne peut pas enregistrer le nom de police « %1 » ..."
constexpr int kMsgFontNotStorable = 30197;
}  // namespace

CProps::CProps(unsigned captionId, int firstPage)
    : ui::PropertySheet(captionId, pages::Text(static_cast<int>(captionId)))
{
    SetActivePage(firstPage);
}

CProps::CProps(unsigned sheetId, const std::string& caption, int firstPage)
    : ui::PropertySheet(sheetId, caption)
{
    SetActivePage(firstPage);
}

// ---- Attribute pages ----

CAttributePage::CAttributePage(unsigned id, const char* title, AttributeBlock defaults,
                               AttributeIds ids, unsigned defaultButton)
    : ui::PropertyPage(id, title), m_default(defaults), m_ids(ids), m_defaultButton(defaultButton)
{
    OnCommand(m_defaultButton, [this] {
        // The controls are not read first: every current field takes its default.
        m_current = m_default;
        RestoreDefaults();
        Redisplay();
    });
}

void CAttributePage::DeclareAttributes(ui::Form& form, const char* heading, bool typeDisabled)
{
    form.Group(heading);
    form.Combo(m_ids.colour, m_current.colour, pages::ColourNames()).Label("couleur");
    form.Combo(m_ids.thickness, m_current.thickness, pages::ThicknessLabels()).Label("épaisseur");
    if (m_ids.lineType != 0)
        form.Combo(m_ids.lineType, m_current.lineType, pages::LineTypeLabels())
            .Label("type")
            .Disabled(typeDisabled);
    form.Combo(m_ids.layer, m_current.layer, pages::LayerNames(m_pDoc)).Label("plan");
    form.EndGroup();
}

CDessin::CDessin() : CAttributePage(137, "Dessin", {0, 2, 0, 0}, {1039, 1040, 1046, 1045}, 1047) {}

void CDessin::Declare(ui::Form& form)
{
    DeclareAttributes(form);
    form.Button(1047, "Défaut");
}

CDlgSurface::CDlgSurface()
    : CAttributePage(257, "Surface", {3, 2, 0, 0}, {1244, 1245, 1247, 1246}, 1248)
{
}

void CDlgSurface::Declare(ui::Form& form)
{
    DeclareAttributes(form);
    form.Button(1248, "Défaut");
}

// ---- Toolpaths ----

CDlgCouleursTrajectoire::CDlgCouleursTrajectoire() : ui::Dialog(263, "Couleurs / trajectoire") {}

void CDlgCouleursTrajectoire::Declare(ui::Form& form)
{
    form.Combo(1254, m_roughing, pages::ColourNames()).Label("ébauche");
    form.Combo(1250, m_finishing, pages::ColourNames()).Label("finition");
    form.Combo(1251, m_rest, pages::ColourNames()).Label("reprise");
}

CDlgToolpath::CDlgToolpath()
    : CAttributePage(259, "Usinage", {1, 2, 0, 0}, {1249, 1250, 1252, 1251}, 1253)
{
    OnCommand(1256, [this] { OnPassColours(); });
}

void CDlgToolpath::Declare(ui::Form& form)
{
    DeclareAttributes(form);
    form.Button(1256, "Couleurs...");
    form.Button(1253, "Défaut");
}

void CDlgToolpath::RestoreDefaults() { std::copy(m_defaultPass, m_defaultPass + 3, m_pass); }

void CDlgToolpath::OnPassColours()
{
    CDlgCouleursTrajectoire dlg;
    dlg.m_roughing = m_pass[0];
    dlg.m_finishing = m_pass[1];
    dlg.m_rest = m_pass[2];
    if (dlg.DoModal() != ui::IDOK)
        return;
    // What the user changed on the page so far is kept.
    UpdateData(true);
    m_pass[0] = dlg.m_roughing;
    m_pass[1] = dlg.m_finishing;
    m_pass[2] = dlg.m_rest;
    m_current.colour = m_pass[0];
    Redisplay();
}

// ---- Hatchings ----

CDlgHachure::CDlgHachure()
    : CAttributePage(205, "Hachure", {0, 0, 3, 0}, {1128, 1129, 1131, 1130}, 1132)
{
}

namespace {
// An edit that may be left empty: empty is kEmpty, a value above it shows with three decimals.
// Anything else typed must be one number above kEmpty (a lower one would read back as empty),
// above `above` when one is given.
ui::Field BlankableEdit(ui::Form& form, unsigned id, double& value, std::optional<double> above)
{
    ui::Field field = form
        .Edit(
            id,
            [&value] {
                return value > CDlgHachure::kEmpty ? ui::NumberText(value, 3) : std::string();
            },
            [&value, above](const std::string& text, bool store) {
                // The text shown, left as it is, keeps the stored value exactly: a spacing
                // below the last decimal shown must not be read back as 0 and refused.
                if (value > CDlgHachure::kEmpty && text == ui::NumberText(value, 3))
                    return true;
                double v = CDlgHachure::kEmpty;
                if (text.find_first_not_of(" \t") != std::string::npos &&
                    (!ui::ReadNumber(text, &v) || !(v > CDlgHachure::kEmpty) ||
                     (above && !(v > *above))))
                    return false;
                if (store)
                    value = v;
                return true;
            })
        .Decimals(3)
        .Blank();
    return field;
}
}  // namespace

void CDlgHachure::Declare(ui::Form& form)
{
    DeclareAttributes(form, "Trait", true);
    // Any spacing a drawing may hold, but more than 0: the hatch lines need one (the
    // computation refuses the spacings that would need too many lines).
    BlankableEdit(form, 1133, m_spacing, 0.0).Label("Espacement (mm)");
    // Any angle a drawing may hold: the hatch lines take it modulo a turn.
    BlankableEdit(form, 1125, m_angle, std::nullopt).Label("Angle (degrés)");
    form.Button(1132, "Défaut");
}

void CDlgHachure::RestoreDefaults()
{
    m_angle = m_defaultAngle;
    m_spacing = m_defaultSpacing;
}

// ---- Fonts ----

bool ChooseFontFor(const CCaoDoc* doc, std::string& face, double& size, StyleFlags& style)
{
    IDocDialogs* dialogs = pages::DialogsOf(doc);
    if (dialogs == nullptr)
        return false;
    FontChoice font;
    font.face = face;
    font.size = std::isfinite(size) && std::fabs(size) < 1e9 ? static_cast<int>(size) : 0;
    font.bold = style[0] != 0 ? 1 : 0;
    font.italic = style[1] != 0 ? 1 : 0;
    if (!dialogs->ChooseFont(font))
        return false;
    std::string stored;
    if (!CTexte::StoredFontName(font.face, stored)) {
        ui::AfxMessageBox(ui::FormatText(pages::Text(kMsgFontNotStorable), {font.face}), ui::MB_ICONEXCLAMATION);
        return false;
    }
    face = font.face;
    size = static_cast<double>(font.size);
    style[0] = font.bold != 0 ? 1 : 0;
    style[1] = font.italic != 0 ? 1 : 0;
    return true;
}

// ---- Texts ----

CPageTexte::CPageTexte() : CAttributePage(146, "Texte", {0, 2, 1, 0}, {1055, 1054, 1051, 0}, 1052)
{
    OnCommand(1053, [this] {
        if (ChooseFontFor(m_pDoc, m_font, m_size, m_style))
            m_styleChanged = true;
    });
}

void CPageTexte::Declare(ui::Form& form)
{
    DeclareAttributes(form, "Contour");
    form.Edit(1092, m_text).MaxChars(79).Label("Texte");
    form.Button(1053, "Police...");
    form.Button(1052, "Défaut");
}

bool CPageTexte::OnInitDialog()
{
    GetEdit(1092).EnableWindow(m_textEditable != 0);
    return true;
}

void CPageTexte::RestoreDefaults()
{
    m_text = m_defaultText;
    m_size = m_defaultSize;
    m_font = m_defaultFont;
    std::copy(m_defaultStyle, m_defaultStyle + 4, m_style);
    m_styleChanged = true;
}

// ---- Dimensions ----

CDlgCotationTextes::CDlgCotationTextes() : ui::Dialog(202, "cotation / Textes") {}

void CDlgCotationTextes::Declare(ui::Form& form)
{
    form.Edit(1127, m_value).MaxChars(79).Label("Valeur").Disabled(m_valueEditable == 0);
    form.Edit(1093, m_prefix).MaxChars(79).Label("Prefixe");
    form.Edit(1094, m_suffix).MaxChars(79).Label("Suffixe");
}

void CDlgCotationTextes::OnOK()
{
    if (!UpdateData(true))
        return;
    // Drawings store these texts in Windows-1252: a character outside it would come back
    // as '?' in the drawing, so it is refused here while the user can still mend it.
    for (const auto& [id, text] : {std::pair<unsigned, const std::string*>{1127, &m_value},
                                   {1093, &m_prefix}, {1094, &m_suffix}}) {
        std::string bytes;
        if (!platform::ToStoredText(*text, bytes)) {
            ui::AfxMessageBox(ui::FormatText(pages::Text(kMsgTextNotStorable), {*text}), ui::MB_ICONEXCLAMATION);
            GetEdit(id).SetFocus();
            return;
        }
    }
    EndDialog(ui::IDOK);
}

CDlgCotation::CDlgCotation()
    : CAttributePage(200, "Cotation", {0, 2, 2, 0}, {1117, 1118, 1119, 0}, 1116)
{
    OnCommand(1126, [this] {
        if (ChooseFontFor(m_pDoc, m_font, m_size, m_style))
            m_styleChanged = true;
    });
    OnCommand(1120, [this] {
        CDlgCotationTextes dlg;
        dlg.m_valueEditable = m_valueEditable;
        dlg.m_value = m_value;
        dlg.m_prefix = m_prefix;
        dlg.m_suffix = m_suffix;
        if (dlg.DoModal() != ui::IDOK)
            return;
        m_value = dlg.m_value;
        m_prefix = dlg.m_prefix;
        m_suffix = dlg.m_suffix;
    });
}

void CDlgCotation::Declare(ui::Form& form)
{
    DeclareAttributes(form);
    // Selected dimensions with different decimals show an empty edit, which is not read back.
    form.Edit(
            1124, [this] { return m_decimals >= 0 ? std::to_string(m_decimals) : std::string(); },
            [this](const std::string& text, bool store) {
                if (text.find_first_not_of(" \t") == std::string::npos) {
                    return m_decimals < 0;
                }
                int v = 0;
                if (!ui::ReadWholeNumber(text, &v) || v < 0 || v > 6)
                    return false;
                if (store)
                    m_decimals = static_cast<int>(v);
                return true;
            })
        .Range(0, 6)
        .Label("Nombre de décimales");
    form.Button(1126, "Police...");
    form.Button(1120, "Textes...");
    form.Button(1116, "Défaut");
}

void CDlgCotation::RestoreDefaults()
{
    m_decimals = m_defaultDecimals;
    m_size = m_defaultSize;
    m_font = m_defaultFont;
    std::copy(m_defaultStyle, m_defaultStyle + 4, m_style);
    m_value = m_defaultValue;
    m_prefix = m_defaultPrefix;
    m_suffix = m_defaultSuffix;
    m_styleChanged = true;
}
