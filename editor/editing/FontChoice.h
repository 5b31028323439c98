#pragma once
// Choosing a font: the font list shared by the font dialog and the property
// bar, and the small "Polices" dialog (font, bold, italic, size in mm).
//
// The list offers the system's scalable font families and the CAD fonts (the
// "Fontes" subkeys of the profile and the vector font files of the font
// folder). Fonts chosen recently are repeated at the top, newest first.
#include "editor/document/DocViews.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/PaintedWindow.h"
#include "platform/ui/SpinButton.h"

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

class CTexte;

// The scalable font families the system offers (fontconfig), each once.
std::vector<std::string> ScreenFontFamilies();
// The CAD font names: the "Fontes" subkeys of the profile, then the names of
// the vector font files of `fontFolder`.
std::vector<std::string> CadFontNames(const std::string& fontFolder);

// The popup beside the dropped font list that shows the highlighted font's
// name drawn in that font: a CAD font through the text entity's outlines,
// any other as the system draws it.
class CApercuPolice {
public:
    static constexpr int kHeight = 18;  // pixels of the preview's characters

    CApercuPolice();
    ~CApercuPolice();
    void Create(QWidget* owner);
    // Shows the name at (x, y) of the screen; nothing when it is the name
    // shown last.
    void ShowPreview(int x, int y, const std::string& name);
    void Hide();
    const std::string& Shown() const { return m_name; }
    bool IsCadFont() const { return m_cad != 0; }
    ui::PaintedWindow* Window() const { return m_window.get(); }

private:
    void Paint(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& client) const;

    platform::gfx::Font m_font;
    std::unique_ptr<CTexte> m_text;
    std::string m_name;
    int m_cad = 0;
    std::unique_ptr<ui::PaintedWindow> m_window;
};

struct CInfoPolice {
    int recent = 0;  // 1 while the font is in the recently-used block
};

class CComboPolices {
public:
    // At most this many recently used fonts head the list.
    static constexpr int kMaxRecent = 6;

    // Where the names come from; tests replace them.
    std::function<std::vector<std::string>()> screenFonts = ScreenFontFamilies;
    std::function<std::vector<std::string>()> cadFonts;  // default: CadFontNames of the font folder

    // Takes the combo box the list lives in and fills it: every font once,
    // in the locale's collation order. A user's choice from the list then
    // marks the font recent.
    void FillFontList(ui::ComboBox combo);
    // 1 when every source was read, 0 when the system gave no font at all.
    int CollectFonts();
    // Adds a font unless its name is known already (the first entry stays).
    void AddFont(const std::string& name);
    // Moves or inserts the name at the top of the recently used block.
    void MarkRecent(const std::string& name);
    // Keeps the text the list shows when it gets the focus.
    void KeepText() { m_keptText = m_combo.GetWindowText(); }
    // A text that is no item of the list goes back to the kept text.
    void CheckText();
    bool IsKnown(const std::string& name) const { return m_fonts.count(name) != 0; }
    ui::ComboBox Combo() const { return m_combo; }
    const CApercuPolice& Preview() const { return m_preview; }
    // The step of the 500 ms timer: the highlighted font of the dropped list
    // is previewed to the right of the list, level with its top.
    void PreviewStep();

private:
    CApercuPolice m_preview;
    ui::Timer m_timer;
    ui::ComboBox m_combo;
    std::string m_keptText;
    std::map<std::string, CInfoPolice> m_fonts;
};

enum FontDialogId : unsigned { kIddPolices = 749 };

class CDlgPolices : public ui::Dialog {
public:
    enum : unsigned { kIdFont = 1001, kIdBold = 1002, kIdItalic = 1003, kIdSize = 1004 };
    CComboPolices fontList;
    std::string faceName;
    int size = 0;  // mm, 1 to 100
    int bold = 0;
    int italic = 0;
    ui::SpinButton sizeSpin;  // beside the size

    CDlgPolices() : ui::Dialog(kIddPolices, "Polices") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
};

// The font dialog for a caller's choice; the choice is changed on OK only.
bool RunFontDialog(FontChoice& font);
