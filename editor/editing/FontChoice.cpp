/*
 * Gathers font names from the system, the profile and the font folder, and offers them in a combo
 * box with a live preview and a block of recent choices. Names pass through AddFont into a map
 * that removes duplicates, then are sorted into the combo box. From there a timer feeds the
 * highlighted name to the preview, and a choice moves its name to the top. The map's recent flags
 * and the marked items at the head of the list describe the same block, so they must change
 * together. The dialog fills the list before it looks for the current font in it.
 */
#include "editor/editing/FontChoice.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Texte.h"
#include "platform/profile/Profile.h"

#include <fontconfig/fontconfig.h>

#include "editor/entities/CacheAffichage.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <locale>
#include <set>

namespace {

// The user's collation order for names; the plain byte order when the
// environment names no usable locale.
const std::collate<char>& Collation()
{
    // Built once, on first use. The constructor throws when the environment names an unknown
    // locale, hence the fallback.
    static const std::locale loc = [] {
        try {
            return std::locale("");
        } catch (...) {
            return std::locale::classic();
        }
    }();
    return std::use_facet<std::collate<char>>(loc);
}

bool CollatesBefore(const std::string& a, const std::string& b)
{
    const int c = Collation().compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
    // Names that the locale ranks as equal are ordered by their bytes, so the sorted order is the
    // same each time.
    return c != 0 ? c < 0 : a < b;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    // The casts matter: std::tolower is undefined for negative values, which accented letters give
    // where char is signed. An empty prefix matches every text.
    for (size_t k = 0; k < prefix.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[k])) !=
            std::tolower(static_cast<unsigned char>(prefix[k])))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> ScreenFontFamilies()
{
    std::vector<std::string> names;
    if (!FcInit())
        return names;
    FcPattern* pattern = FcPatternCreate();
    // The list of a variadic call must end in a real pointer, so the null is cast to one.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
    if (pattern == nullptr || objects == nullptr) {
        if (pattern != nullptr)
            FcPatternDestroy(pattern);
        if (objects != nullptr)
            FcObjectSetDestroy(objects);
        return names;
    }
    // Bitmap fonts cannot be drawn at any size: scalable families only.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::set<std::string> seen;
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            // Only the first family name of a font is used, and several fonts may share it, so the
            // set lets each name through once. The string belongs to the font set and is copied
            // before that is destroyed.
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch &&
                family != nullptr && family[0] != 0 && seen.insert(reinterpret_cast<char*>(family)).second)
                names.emplace_back(reinterpret_cast<char*>(family));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return names;
}

std::vector<std::string> CadFontNames(const std::string& fontFolder)
{
    std::vector<std::string> names = GetCaoAppServices().GetProfile().EnumSubKeys("Fontes");
    std::error_code ec;
    if (fontFolder.empty())
        return names;
    std::vector<std::string> files;
    // The forms with an error code do not throw: a missing or unreadable folder just ends the
    // loop, and the names from the profile are still returned.
    std::filesystem::directory_iterator it(fontFolder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        std::string ext = p.extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".fnt" && !p.stem().empty())
            files.push_back(p.stem().string());
    }
    // Only the file names are sorted. The profile's names keep their order ahead of them, and a
    // name found in both places appears twice here.
    std::sort(files.begin(), files.end());
    names.insert(names.end(), files.begin(), files.end());
    return names;
}

// ---- The preview ----

namespace {
constexpr platform::gfx::COLORREF kInfoBackground = platform::gfx::RGB(255, 255, 225);
}  // namespace

// The constructor and destructor are defined here because the header only declares CTexte, and
// destroying its unique_ptr needs the full type.
CApercuPolice::CApercuPolice() = default;
CApercuPolice::~CApercuPolice() = default;

void CApercuPolice::Create(QWidget* owner)
{
    m_window = std::make_unique<ui::PaintedWindow>(owner);
    m_window->SetBackground(kInfoBackground);
    // The callback holds this object's address, so the object must not be moved once the window
    // exists.
    m_window->SetPaint([this](platform::gfx::DeviceContext& dc, const platform::gfx::RECT& client) {
        Paint(dc, client);
    });
}

void CApercuPolice::Hide()
{
    if (m_window)
        m_window->Show(false);
}

void CApercuPolice::ShowPreview(int x, int y, const std::string& name)
{
    // The timer calls this twice a second, so an unchanged name must not rebuild the text or
    // redraw the window.
    if (!m_window || name == m_name)
        return;
    m_name = name;
    // A CAD font only when its file is there and is a vector font: the text
    // entity then has outlines of its own.
    m_cad = 0;
    int width = 0, height = 0;
    std::string stored;
    if (CTexte::StoredFontName(name, stored) &&
        !CTexte::FindVectorFontFile(CTexte::GetFontFolder(), stored.c_str()).empty()) {
        auto text = std::make_unique<CTexte>();
        text->SetSize(kHeight);
        text->SetFontName(stored.c_str());
        text->SetText(static_cast<int>(stored.size()), stored.c_str());
        text->ComputeExtents();
        const CCacheAffichage* cache = text->GetDisplayCache();
        // Without outlines m_cad stays 0, and the name is drawn with a system font below.
        if (cache != nullptr && cache->GetGroupCount() > 0) {
            const double* box = text->GetExtents();
            // The cast drops the fraction and the added pixel makes up for it: a box from 2.0 to
            // 40.5 gives 39.
            width = static_cast<int>(box[1] - box[0]) + 1;
            height = static_cast<int>(box[3] - box[2]) + 1;
            m_text = std::move(text);
            m_cad = 1;
        }
    }
    if (m_cad == 0) {
        m_text.reset();
        m_font = platform::gfx::CreateFont(-kHeight, 0, 400, false, name);
        const platform::gfx::SIZE size = m_window->MeasureText(m_font, name);
        width = size.cx;
        height = size.cy;
    }
    // Shown first, so that the frame the system adds is known.
    m_window->Show();
    // The rectangle holds edges, not a size. The 8 extra pixels leave space for the frame and for
    // the margin of 3 that Paint keeps.
    m_window->MoveWindow({x, y, x + width + 8, y + height + 8});
    m_window->Redraw();
}

void CApercuPolice::Paint(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& client) const
{
    if (m_cad != 0 && m_text) {
        // (x, y) of the drawing to (x + 3, h - 3 + minimum y - y) of the window.
        const double minY = m_text->GetExtents()[2];
        const double h = client.bottom - client.top;
        const CCacheAffichage* cache = m_text->GetDisplayCache();
        platform::gfx::Pen pen = platform::gfx::CreatePen(platform::gfx::PS_SOLID, 1, platform::gfx::RGB(0, 0, 0));
        const platform::gfx::Pen old = dc.SelectPen(pen);
        for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g)
            for (const CachePolyline& pl : cache->GetGroup(g).polylines)
                for (int k = 0; k < pl.GetPointCount(); ++k) {
                    const double* p = pl.GetPoint(k);
                    const int x = static_cast<int>(std::lround(p[0] - m_text->GetExtents()[0] + 3.0));
                    // The drawing's y grows upwards and the window's downwards, so y is
                    // subtracted. With h = 26 and a minimum y of 0, a point at 0 goes to row 23
                    // and one at 18 to row 5.
                    const int y = static_cast<int>(std::lround(h - 3.0 + minY - p[1]));
                    // Each polyline starts with a move, so no stroke joins it to the one before.
                    if (k == 0)
                        dc.MoveTo(x, y);
                    else
                        dc.LineTo(x, y);
                }
        // The previous pen goes back before the local one leaves scope, so the context does not
        // keep a pen that is gone.
        dc.SelectPen(old);
        return;
    }
    const platform::gfx::Font old = dc.SelectFont(m_font);
    dc.SetBkMode(platform::gfx::TRANSPARENT);
    const platform::gfx::SIZE size = dc.GetTextExtent(m_name);
    dc.TextOut((client.left + client.right - size.cx) / 2, (client.top + client.bottom - size.cy) / 2, m_name);
    dc.SelectFont(old);
}

// ---- The font list ----

void CComboPolices::AddFont(const std::string& name)
{
    // A drawing names its font in Windows-1252: a font it cannot name is not offered,
    // rather than stored with '?' in its name, which finds another font.
    std::string stored;
    // emplace leaves an existing entry alone, so collecting the fonts again does not clear its
    // recent flag.
    if (!name.empty() && CTexte::StoredFontName(name, stored))
        m_fonts.emplace(name, CInfoPolice{});
}

int CComboPolices::CollectFonts()
{
    const std::vector<std::string> screen = screenFonts ? screenFonts() : std::vector<std::string>{};
    // The CAD fonts are not read either in this case, so nothing is added to the list.
    if (screen.empty())
        return 0;
    for (const std::string& name : screen)
        AddFont(name);
    const std::vector<std::string> cad = cadFonts ? cadFonts() : CadFontNames(CTexte::GetFontFolder());
    for (const std::string& name : cad)
        AddFont(name);
    return 1;
}

void CComboPolices::FillFontList(ui::ComboBox combo)
{
    m_combo = combo;
    CollectFonts();
    std::vector<std::string> names;
    names.reserve(m_fonts.size());
    for (const auto& entry : m_fonts)
        names.push_back(entry.first);
    // The map yields byte order, which puts all capitals before small letters and accented letters
    // last, so the names are sorted again for the user.
    std::sort(names.begin(), names.end(), CollatesBefore);
    for (const std::string& name : names)
        m_combo.AddString(name);
    m_combo.OnChosen([this](int index) {
        // The text is checked first, since MarkRecent changes the items and the selection. A
        // negative index means no item was chosen, and then only the check and the hiding remain.
        CheckText();
        if (index >= 0)
            MarkRecent(m_combo.GetLBText(index));
        m_preview.Hide();
    });
    m_preview.Create(m_combo.Widget());
    m_timer.Start(500, [this] { PreviewStep(); });
}

void CComboPolices::PreviewStep()
{
    const int highlighted = m_combo.GetHighlighted();
    if (!m_combo.GetDroppedState() || highlighted == ui::CB_ERR) {
        // A closed list hides the preview. An open list with nothing highlighted leaves the last
        // one standing.
        if (!m_combo.GetDroppedState())
            m_preview.Hide();
        return;
    }
    const platform::gfx::RECT r = m_combo.GetDroppedControlRect();
    m_preview.ShowPreview(r.right + 5, r.top, m_combo.GetLBText(highlighted));
}

void CComboPolices::MarkRecent(const std::string& name)
{
    auto font = m_fonts.find(name);
    if (font == m_fonts.end())
        return;
    // A recent font has two items: its copy in the top block and its regular place in the sorted
    // part. Only the copy is moved, so the number of items stays the same.
    if (font->second.recent != 0) {
        // The exact name, never a longer name that starts with it; the first
        // one lies in the recent block.
        for (int k = 0; k < m_combo.GetCount(); ++k) {
            if (m_combo.GetLBText(k) == name) {
                m_combo.DeleteString(k);
                break;
            }
        }
        m_combo.InsertString(0, name);
        m_combo.SetItemData(0, 1);
        m_combo.SetCurSel(0);
        return;
    }
    font->second.recent = 1;
    m_combo.InsertString(0, name);
    // The item data marks the copy as part of the recent block, which is how the length check
    // below tells it from a sorted item.
    m_combo.SetItemData(0, 1);
    m_combo.SetCurSel(0);
    // With six recent fonts at 0 to 5, the new one pushes them to 1 to 6, so a marked item at
    // index 6 is the oldest of seven and must go.
    if (m_combo.GetCount() > kMaxRecent && m_combo.GetItemData(kMaxRecent) > 0) {
        // The name has to be read before its item is deleted. If the flag stayed set, choosing
        // that font again would take the branch above and delete its only item, the one in the
        // sorted part.
        auto oldest = m_fonts.find(m_combo.GetLBText(kMaxRecent));
        if (oldest != m_fonts.end())
            oldest->second.recent = 0;
        m_combo.DeleteString(kMaxRecent);
    }
}

void CComboPolices::CheckText()
{
    // A selected item needs no check. Otherwise a typed text is accepted only if it equals an item
    // exactly, letter case included.
    if (m_combo.GetCurSel() != ui::CB_ERR)
        return;
    const std::string text = m_combo.GetWindowText();
    for (int k = 0; k < m_combo.GetCount(); ++k)
        if (m_combo.GetLBText(k) == text)
            return;
    m_combo.SetWindowText(m_keptText);
}

// ---- The dialog ----

void CDlgPolices::Declare(ui::Form& form)
{
    // The font has no variable bound to it, unlike the other fields, so OnInitDialog and OnOK
    // carry faceName to and from the list themselves.
    form.ComboControl(kIdFont).Label("Police");
    form.Check(kIdBold, bold).Label("Gras");
    form.Check(kIdItalic, italic).Label("Italique");
    form.Edit(kIdSize, size).Range(1, 100).Label("&Taille");
}

bool CDlgPolices::OnInitDialog()
{
    sizeSpin.Attach(GetEdit(kIdSize));
    sizeSpin.SetRange(1, 100);
    ui::ComboBox combo = GetComboBox(kIdFont);
    fontList.FillFontList(combo);
    // The first item that begins with the name, letter case aside; an
    // empty name selects nothing.
    int chosen = ui::CB_ERR;
    for (int k = 0; k < combo.GetCount() && !faceName.empty(); ++k) {
        // A prefix is enough, so the first match in list order wins: "arial" selects "Arial Black"
        // if no shorter match stands before it.
        if (StartsWithNoCase(combo.GetLBText(k), faceName)) {
            chosen = k;
            break;
        }
    }
    combo.SetCurSel(chosen);
    // Called after the selection is set, so that the kept text is the chosen font's name.
    fontList.KeepText();
    return true;
}

void CDlgPolices::OnOK()
{
    // A failed transfer keeps the dialog open and faceName unchanged.
    if (!UpdateData(true))
        return;
    ui::ComboBox combo = GetComboBox(kIdFont);
    const int sel = combo.GetCurSel();
    // Without a selected item the name given at the start is kept.
    if (sel != ui::CB_ERR)
        faceName = combo.GetLBText(sel);
    EndDialog(ui::IDOK);
}

bool RunFontDialog(FontChoice& font)
{
    CDlgPolices dlg;
    dlg.faceName = font.face;
    dlg.size = font.size;
    dlg.bold = font.bold;
    dlg.italic = font.italic;
    if (dlg.DoModal() != ui::IDOK)
        return false;
    font.face = dlg.faceName;
    font.size = dlg.size;
    font.bold = dlg.bold;
    font.italic = dlg.italic;
    return true;
}
