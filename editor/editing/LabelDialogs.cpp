/*
 * Runs the dialogs that set up a sheet of labels: its layout, then the text of each label. Both
 * main dialogs work on their own copy of the settings, filled by CopyFrom and written back by
 * CopyTo. The label texts are different: CDlgEtiquettes2 edits them in place through a pointer,
 * and saves a copy at the start so that cancelling can restore them. The text box shows one label
 * at a time, so it has to be stored before the current row or column changes. An import replaces
 * the whole list of texts.
 */
#include "editor/editing/LabelDialogs.h"

#include "editor/editing/LabelImport.h"
#include "platform/base/FileAccess.h"
#include "platform/base/StringTable.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <sstream>
#include <vector>

namespace {

constexpr unsigned kStrMillimetres = 148;
constexpr unsigned kStrCentimetres = 149;
constexpr unsigned kMsgCannotOpen = 30083;

// The position in this list is the stored unit value, and LabelUnitText relies on the same order:
// 0 millimetres, 1 centimetres.
const std::vector<std::string>& UnitItems()
{
    static const std::vector<std::string> items = {"millimètres", "centimètres"};
    return items;
}

// Clamps a 1-based label coordinate into 1..count.
int ClampCoordinate(int value, int count)
{
    if (value <= 0)
        return 1;
    return value > count ? count : value;
}

// The edit shows LF line ends; the labels keep CR LF (a lone CR too reads
// as a line end).
std::string ToEdit(const std::string& text)
{
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r') {
            out.push_back('\n');
            // Skips the LF of a CR LF pair so that it counts as one line end: "a\r\r\nb" becomes
            // "a\n\nb".
            if (k + 1 < text.size() && text[k + 1] == '\n')
                ++k;
        } else {
            out.push_back(text[k]);
        }
    }
    return out;
}

// The reverse of ToEdit: each LF becomes CR LF and a CR is dropped, so none is doubled. A label
// that held a lone CR comes back with CR LF once it has been shown and stored.
std::string FromEdit(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else if (c != '\r')
            out.push_back(c);
    }
    return out;
}

}  // namespace

std::string LabelUnitText(int unit)
{
    // Any value other than 1, a negative index included, reads as millimetres.
    return platform::LoadString(unit == 1 ? kStrCentimetres : kStrMillimetres);
}

// ---- Layout ----

void CDlgEtiquettes::Declare(ui::Form& form)
{
    form.Group("Disposition");
    form.Edit(kIdRows, rows).Range(1, 100).Label("&Rangées");
    form.Edit(kIdColumns, columns).Range(1, 100).Label("&Colonnes");
    form.EndGroup();
    form.Group("Taille de l'étiquette");
    form.Edit(kIdWidth, width).Range(0.1, 1000.0).Label("&Largeur");
    form.Combo(kIdSizeUnit, sizeUnit, UnitItems()).OnChange([this] { ShowUnits(); });
    form.Edit(kIdHeight, height).Range(0.1, 1000.0).Label("&Hauteur");
    form.Static(kIdHeightUnit, LabelUnitText(0));
    form.Check(kIdFrame, frame).Label("Cadre").OnChange([this] { EnableFrameControls(); });
    form.Check(kIdRounded, roundedCorners).Label("Coins arrondies").OnChange([this] { EnableFrameControls(); });
    form.Edit(kIdRadius, cornerRadius).Range(0.1, 1000.0).Label("Rayon");
    form.Static(kIdRadiusUnit, LabelUnitText(0));
    form.EndGroup();
    form.Group("Marges");
    form.Edit(kIdLeft, leftMargin).Range(0.1, 1000.0).Label("&Gauche");
    form.Combo(kIdMarginUnit, marginUnit, UnitItems()).OnChange([this] { ShowUnits(); });
    form.Edit(kIdBottom, bottomMargin).Range(0.1, 1000.0).Label("&Bas");
    form.Static(kIdBottomUnit, LabelUnitText(0));
    form.EndGroup();
    form.Group("Gouttières");
    form.Edit(kIdHorizontal, horizontalGutter).Range(0.1, 1000.0).Label("Hori&zontales");
    form.Combo(kIdGutterUnit, gutterUnit, UnitItems()).OnChange([this] { ShowUnits(); });
    form.Edit(kIdVertical, verticalGutter).Range(0.1, 1000.0).Label("&Verticales");
    form.Static(kIdVerticalUnit, LabelUnitText(0));
    form.EndGroup();
    form.Buttons({{ui::IDOK, "Suivant"}, {ui::IDCANCEL, "Annuler"}});
}

// The spin limits repeat those of the edits in Declare and must change with them. The two last
// calls bring the unit texts and the enabled controls in line with the loaded values.
bool CDlgEtiquettes::OnInitDialog()
{
    rowsSpin.Attach(GetEdit(kIdRows));
    rowsSpin.SetRange(1, 100);
    columnsSpin.Attach(GetEdit(kIdColumns));
    columnsSpin.SetRange(1, 100);
    ShowUnits();
    EnableFrameControls();
    return true;
}

void CDlgEtiquettes::ShowUnits()
{
    // The lists are read as they stand; the numbers are never converted.
    const std::string size = LabelUnitText(GetComboBox(kIdSizeUnit).GetCurSel());
    SetDlgItemText(kIdHeightUnit, size);
    SetDlgItemText(kIdRadiusUnit, size);
    SetDlgItemText(kIdBottomUnit, LabelUnitText(GetComboBox(kIdMarginUnit).GetCurSel()));
    SetDlgItemText(kIdVerticalUnit, LabelUnitText(GetComboBox(kIdGutterUnit).GetCurSel()));
}

void CDlgEtiquettes::EnableFrameControls()
{
    const bool framed = IsDlgButtonChecked(kIdFrame) != 0;
    GetDlgItem(kIdRounded).EnableWindow(framed);
    // The radius needs both boxes checked. Unchecking the frame only disables the rounded box,
    // whose own check is left alone, so it counts again when the frame comes back.
    GetDlgItem(kIdRadius).EnableWindow(framed && IsDlgButtonChecked(kIdRounded) != 0);
}

// CopyFrom and CopyTo list the same fields; a field added to one must be added to the other or its
// value is lost on the way.
void CDlgEtiquettes::CopyFrom(const CParamEtiquettes& p)
{
    rows = p.rows;
    columns = p.columns;
    sizeUnit = p.sizeUnit;
    marginUnit = p.marginUnit;
    gutterUnit = p.gutterUnit;
    frame = p.frame;
    roundedCorners = p.roundedCorners;
    width = p.width;
    height = p.height;
    cornerRadius = p.cornerRadius;
    leftMargin = p.leftMargin;
    bottomMargin = p.bottomMargin;
    horizontalGutter = p.horizontalGutter;
    verticalGutter = p.verticalGutter;
}

void CDlgEtiquettes::CopyTo(CParamEtiquettes& p) const
{
    p.rows = rows;
    p.columns = columns;
    p.sizeUnit = sizeUnit;
    p.marginUnit = marginUnit;
    p.gutterUnit = gutterUnit;
    p.frame = frame;
    p.roundedCorners = roundedCorners;
    p.width = width;
    p.height = height;
    p.cornerRadius = cornerRadius;
    p.leftMargin = leftMargin;
    p.bottomMargin = bottomMargin;
    p.horizontalGutter = horizontalGutter;
    p.verticalGutter = verticalGutter;
}

// ---- Import separator ----

void CEtiquettesImport::Declare(ui::Form& form)
{
    form.Group("Séparateur");
    // The choice is the index in this list, 0 for tab and 1 for semicolon, and is handed as such
    // to the import reader.
    form.Radio(kIdSeparator, separator, {"Tabulation", "Point-virgule"});
    form.EndGroup();
}

// ---- Texts ----

CDlgEtiquettes2::CDlgEtiquettes2() : ui::Dialog(kIddEtiquettes2, "Etiquettes - Définition du texte")
{
    // Connects the two buttons, which Declare creates under the same ids, to their handlers.
    OnCommand(kIdImport, [this] { OnImport(); });
    OnCommand(kIdFont, [this] { OnFont(); });
}

// The row and column limits come from the grid size, so CopyFrom has to run before the form is
// declared. The lower bound of 1 keeps the range valid for an empty grid.
void CDlgEtiquettes2::Declare(ui::Form& form)
{
    form.Edit(kIdLineHeight, lineHeight).Range(0.1, 1000.0).Label("Hauteur de ligne");
    form.Combo(kIdTextUnit, textUnit, UnitItems()).OnChange([this] { ShowUnits(); });
    form.Group("Horizontal");
    form.Radio(kIdHorizontal, horizontalAlignment, {"Gauche", "Centré", "Droit"}).OnChange([this] {
        EnableMargins();
    });
    form.EndGroup();
    form.Group("Vertical");
    form.Radio(kIdVertical, verticalAlignment, {"Haut", "Centré", "Bas"}).OnChange([this] { EnableMargins(); });
    form.EndGroup();
    form.Group("Marges");
    form.Edit(kIdMarginLeft, textMarginLeft).Range(0.0, 1000.0).Label("Gauche");
    form.Static(kIdUnitLeft, LabelUnitText(0));
    form.Edit(kIdMarginRight, textMarginRight).Range(0.0, 1000.0).Label("Droite");
    form.Static(kIdUnitRight, LabelUnitText(0));
    form.Edit(kIdMarginTop, textMarginTop).Range(0.0, 1000.0).Label("Haut");
    form.Static(kIdUnitTop, LabelUnitText(0));
    form.Edit(kIdMarginBottom, textMarginBottom).Range(0.0, 1000.0).Label("Bas");
    form.Static(kIdUnitBottom, LabelUnitText(0));
    form.EndGroup();
    form.Edit(kIdRow, currentRow).Range(1, std::max(1, rows)).Label("Rangée").OnChange([this] {
        OnRowColumnChanged(true);
    });
    form.Edit(kIdColumn, currentColumn).Range(1, std::max(1, columns)).Label("Colonne").OnChange([this] {
        OnRowColumnChanged(false);
    });
    // Not tied to a field: ShowText and StoreText move its content by hand, since it stands for a
    // different label each time.
    form.EditControl(kIdText).MultiLine();
    form.Button(kIdImport, "Importation...");
    form.Button(kIdFont, "Police...");
}

bool CDlgEtiquettes2::OnInitDialog()
{
    m_initialised = true;
    // Taken before anything can change the texts, so that OnCancel can restore the list as it was.
    if (texts != nullptr)
        m_savedTexts = *texts;
    ShowUnits();
    EnableMargins();
    // The stored position may lie outside a grid that has since become smaller. It is clamped
    // before ShowText, which uses it to find the label.
    currentRow = ClampCoordinate(currentRow, rows);
    currentColumn = ClampCoordinate(currentColumn, columns);
    ShowText();
    rowSpin.Attach(GetEdit(kIdRow));
    rowSpin.SetRange(1, std::max(1, rows));
    columnSpin.Attach(GetEdit(kIdColumn));
    columnSpin.SetRange(1, std::max(1, columns));
    return true;
}

std::string* CDlgEtiquettes2::CurrentText()
{
    if (texts == nullptr)
        return nullptr;
    // Labels are stored row by row, with coordinates starting at 1. In a grid of 2 columns, row 3
    // and column 2 give 2 * 2 + 1 = 5, the sixth text.
    const long index = static_cast<long>(currentRow - 1) * columns + (currentColumn - 1);
    // A position beyond the list gives null; ShowText then shows an empty box and StoreText does
    // nothing.
    if (currentRow < 1 || currentColumn < 1 || index >= static_cast<long>(texts->size()))
        return nullptr;
    return &(*texts)[static_cast<size_t>(index)];
}

// Writes the box into the label at currentRow and currentColumn, so it must run while these still
// name the label on screen.
void CDlgEtiquettes2::StoreText()
{
    if (std::string* t = CurrentText())
        *t = FromEdit(GetDlgItemText(kIdText));
}

void CDlgEtiquettes2::ShowText()
{
    // The row and column edits show the clamped label without their change
    // handler storing the text a second time.
    m_initialised = false;
    SetDlgItemText(kIdRow, std::to_string(currentRow));
    SetDlgItemText(kIdColumn, std::to_string(currentColumn));
    const std::string* t = CurrentText();
    SetDlgItemText(kIdText, t != nullptr ? ToEdit(*t) : std::string());
    m_initialised = true;
}

void CDlgEtiquettes2::ShowUnits()
{
    const std::string unit = LabelUnitText(GetComboBox(kIdTextUnit).GetCurSel());
    for (unsigned id : {kIdUnitLeft, kIdUnitRight, kIdUnitTop, kIdUnitBottom})
        SetDlgItemText(id, unit);
}

void CDlgEtiquettes2::EnableMargins()
{
    // A side margin matters only when the text is set against that side. The radio ids are
    // consecutive, so the first is left or top and the one at +2 is right or bottom; centred text
    // disables both margins of its direction.
    GetDlgItem(kIdMarginLeft).EnableWindow(IsDlgButtonChecked(kIdHorizontal) != 0);
    GetDlgItem(kIdMarginRight).EnableWindow(IsDlgButtonChecked(kIdHorizontal + 2) != 0);
    GetDlgItem(kIdMarginTop).EnableWindow(IsDlgButtonChecked(kIdVertical) != 0);
    GetDlgItem(kIdMarginBottom).EnableWindow(IsDlgButtonChecked(kIdVertical + 2) != 0);
}

void CDlgEtiquettes2::OnRowColumnChanged(bool row)
{
    // ShowText clears this flag while it fills the edits, which keeps its own changes from coming
    // back here.
    if (!m_initialised)
        return;
    // Only a whole number moves to another label (clamped into the grid as it is typed); a text
    // being typed that is not one yet stays as it is, and OK refuses it naming its field.
    int typed = 0;
    if (!ui::ReadWholeNumber(GetDlgItemText(row ? kIdRow : kIdColumn), &typed))
        return;
    // Stores under the old position before it changes; the other way round, the text would land in
    // the newly chosen label. Typing 12 in a grid of 5 rows first shows row 1, then row 5.
    StoreText();
    if (row)
        currentRow = ClampCoordinate(typed, rows);
    else
        currentColumn = ClampCoordinate(typed, columns);
    ShowText();
}

void CDlgEtiquettes2::OnOK()
{
    // Leaving a label is what normally stores its text, so the one still on screen is stored here.
    // Should the dialog stay open, cancelling still restores the saved list.
    StoreText();
    ui::Dialog::OnOK();
}

void CDlgEtiquettes2::OnCancel()
{
    // Until OnInitDialog has run, the saved list is empty, and copying it back would erase the
    // texts.
    if (texts != nullptr && m_initialised)
        *texts = m_savedTexts;
    ui::Dialog::OnCancel();
}

void CDlgEtiquettes2::OnImport()
{
    CEtiquettesImport ask;
    ask.separator = importSeparator;
    if (ask.DoModal() != ui::IDOK)
        return;
    // Kept as soon as the separator is confirmed, even if no file is chosen afterwards.
    importSeparator = ask.separator;
    ui::FileDialog file(true);
    if (file.DoModal() == ui::IDOK && texts != nullptr) {
        // Far above any sheet of labels, even with lines it does not need.
        constexpr std::uint64_t kLabelFileCap = std::uint64_t(64) << 20;
        const std::string path = file.GetPathName();
        std::vector<std::uint8_t> bytes;
        const platform::OpenStatus opened = platform::ReadWholeFile(path, kLabelFileCap, bytes);
        if (opened != platform::OpenStatus::Ok) {
            ui::AfxMessageBox(platform::WithRefusalReason(platform::LoadString(kMsgCannotOpen), path, opened,
                                                          kLabelFileCap),
                              ui::MB_OK | ui::MB_ICONEXCLAMATION);
            return;
        }
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        bytes = {};
        const int count = rows * columns;
        const editing::LabelImport read = editing::ReadLabelTexts(in, count, importSeparator);
        // On a failed read the function returns before the texts are touched, so the existing
        // labels remain.
        if (read.status != editing::LabelImport::Ok) {
            ui::AfxMessageBox(editing::LabelImportError(read), ui::MB_OK | ui::MB_ICONEXCLAMATION);
            return;
        }
        texts->assign(read.texts.begin(), read.texts.end());
        // Makes the list match the grid exactly. For 5 rows and 2 columns, a file with 7 texts
        // leaves 3 empty labels at the end.
        texts->resize(static_cast<size_t>(count));
        const std::string notice = editing::LabelImportNotice(read, count);
        if (!notice.empty())
            ui::AfxMessageBox(notice, ui::MB_OK | ui::MB_ICONINFORMATION);
    }
    ShowText();
}

void CDlgEtiquettes2::OnFont()
{
    if (dialogs == nullptr)
        return;
    FontChoice choice;
    // Converting a number that is not finite or does not fit an int is undefined, so such a size
    // is offered as 0.
    const int whole = std::isfinite(characterSize) && std::fabs(characterSize) < 1e9
                          ? static_cast<int>(characterSize)
                          : 0;
    choice.face = font;
    choice.size = whole;
    choice.bold = style[0] != 0 ? 1 : 0;
    choice.italic = style[1] != 0 ? 1 : 0;
    if (!dialogs->ChooseFont(choice))
        return;
    // The dialog knows whole millimetres only: an untouched size keeps its
    // decimals.
    if (choice.size != whole)
        characterSize = choice.size;
    // Of the four style bytes, the font choice sets only the first, bold, and the second, italic.
    style[0] = choice.bold != 0 ? 1 : 0;
    style[1] = choice.italic != 0 ? 1 : 0;
    font = choice.face;
}

// Does not set the texts or dialogs pointers; the caller provides those separately.
void CDlgEtiquettes2::CopyFrom(const CParamEtiquettes& p)
{
    rows = p.rows;
    columns = p.columns;
    lineHeight = p.lineHeight;
    textUnit = p.textUnit;
    horizontalAlignment = p.horizontalAlignment;
    verticalAlignment = p.verticalAlignment;
    textMarginLeft = p.textMarginLeft;
    textMarginRight = p.textMarginRight;
    textMarginTop = p.textMarginTop;
    textMarginBottom = p.textMarginBottom;
    currentRow = p.currentRow;
    currentColumn = p.currentColumn;
    for (int k = 0; k < 4; ++k)
        style[k] = p.style[k];
    font = p.font;
    characterSize = p.characterSize;
    importSeparator = p.importSeparator;
}

// Leaves out the rows and columns, which this dialog reads but does not change. The label texts
// need no copy here because they were edited in place.
void CDlgEtiquettes2::CopyTo(CParamEtiquettes& p) const
{
    p.lineHeight = lineHeight;
    p.textUnit = textUnit;
    p.horizontalAlignment = horizontalAlignment;
    p.verticalAlignment = verticalAlignment;
    p.textMarginLeft = textMarginLeft;
    p.textMarginRight = textMarginRight;
    p.textMarginTop = textMarginTop;
    p.textMarginBottom = textMarginBottom;
    p.currentRow = currentRow;
    p.currentColumn = currentColumn;
    for (int k = 0; k < 4; ++k)
        p.style[k] = style[k];
    p.font = font;
    p.characterSize = characterSize;
    p.importSeparator = importSeparator;
}
