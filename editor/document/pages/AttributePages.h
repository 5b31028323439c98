#pragma once
// The property sheet and its drawing attribute pages. Each page is a parameter record: the
// caller fills its fields, shows the sheet, and after OK reads the fields back and applies
// them itself; a page never writes the document or the settings.
//
// An attribute block is four list indices: colour (palette index), thickness (index of the
// line-width table), layer, line type; -1 shows no selection and a list left without one
// reads back -1. "Défaut" copies a page's default fields into its current ones.
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

class CCaoDoc;

// The framework's property sheet, without an Apply button; the caption and the page shown
// first are given at construction.
class CProps : public ui::PropertySheet {
public:
    CProps(unsigned captionId, int firstPage = 0);
    CProps(unsigned sheetId, const std::string& caption, int firstPage = 0);
};

struct AttributeBlock {
    int colour = -1;
    int thickness = -1;
    int layer = -1;
    int lineType = -1;
};

// Controls of one page's attribute lists (0: the page has no such list).
struct AttributeIds {
    unsigned colour, thickness, layer, lineType;
};

// The part every attribute page shares: the document (null in the settings sheet), the
// default and current blocks, and the lists.
class CAttributePage : public ui::PropertyPage {
public:
    CCaoDoc* m_pDoc = nullptr;
    AttributeBlock m_default;
    AttributeBlock m_current;

protected:
    CAttributePage(unsigned id, const char* title, AttributeBlock defaults, AttributeIds ids,
                   unsigned defaultButton);
    // The four lists under "Trait" (or another heading) and the "Défaut" button.
    void DeclareAttributes(ui::Form& form, const char* heading = "Trait",
                           bool typeDisabled = false);
    // "Défaut": the page's own fields beyond the block.
    virtual void RestoreDefaults() {}
    void Redisplay() { UpdateData(false); }

private:
    AttributeIds m_ids;
    unsigned m_defaultButton;
};

class CDessin : public CAttributePage {
public:
    CDessin();
    void Declare(ui::Form& form) override;
};

class CDlgSurface : public CAttributePage {
public:
    CDlgSurface();
    void Declare(ui::Form& form) override;
};

// "Couleurs / trajectoire": the three pass colours of a toolpath.
class CDlgCouleursTrajectoire : public ui::Dialog {
public:
    int m_finishing = -1;
    int m_roughing = -1;
    int m_rest = -1;
    CDlgCouleursTrajectoire();
    void Declare(ui::Form& form) override;
};

class CDlgToolpath : public CAttributePage {
public:
    // Roughing, finishing, rest machining (palette indices).
    int m_defaultPass[3] = {1, 2, 3};
    int m_pass[3] = {1, 2, 3};
    CDlgToolpath();
    void Declare(ui::Form& form) override;

protected:
    void RestoreDefaults() override;

private:
    void OnPassColours();
};

class CDlgHachure : public CAttributePage {
public:
    // The value of an empty edit.
    static constexpr double kEmpty = -1000000.0;
    double m_defaultAngle = 45.0;
    double m_defaultSpacing = 1.0;
    double m_angle = kEmpty;
    double m_spacing = kEmpty;
    CDlgHachure();
    void Declare(ui::Form& form) override;

protected:
    void RestoreDefaults() override;
};

// Bold, italic, underline, strike-out.
using StyleFlags = std::uint8_t[4];

class CPageTexte : public CAttributePage {
public:
    int m_textEditable = 0;
    std::string m_defaultText;
    StyleFlags m_defaultStyle = {0, 0, 0, 0};
    std::string m_defaultFont = "Arial";
    double m_defaultSize = 24.0;
    StyleFlags m_style = {0, 0, 0, 0};
    std::string m_font;
    double m_size = 0.0;
    std::string m_text;
    // Set when "Police..." or "Défaut" gave the style flags (the caller writes them only then).
    bool m_styleChanged = false;
    CPageTexte();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

protected:
    void RestoreDefaults() override;
};

// "cotation / Textes": the replacing value, prefix and suffix of a dimension.
class CDlgCotationTextes : public ui::Dialog {
public:
    int m_valueEditable = 0;
    std::string m_prefix;
    std::string m_suffix;
    std::string m_value;
    CDlgCotationTextes();
    void Declare(ui::Form& form) override;
    // Refuses, and stays open on, a text the drawing's code page cannot hold.
    void OnOK() override;
};

class CDlgCotation : public CAttributePage {
public:
    int m_valueEditable = 0;
    int m_defaultDecimals = 2;
    StyleFlags m_defaultStyle = {0, 0, 0, 0};
    std::string m_defaultFont = "Arial";
    double m_defaultSize = 8.0;
    std::string m_defaultValue, m_defaultPrefix, m_defaultSuffix;
    StyleFlags m_style = {0, 0, 0, 0};
    std::string m_font;
    double m_size = 0.0;
    std::string m_value, m_prefix, m_suffix;
    // 0 to 6; negative: the selected dimensions differ (shown empty, not read back).
    int m_decimals = 0;
    bool m_styleChanged = false;
    CDlgCotation();
    void Declare(ui::Form& form) override;

protected:
    void RestoreDefaults() override;
};

// "Police..." of the text and dimension pages: the font dialog with the face name, the size
// truncated to a whole number, bold and italic; OK takes them back (underline and
// strike-out untouched). True on OK.
bool ChooseFontFor(const CCaoDoc* doc, std::string& face, double& size, StyleFlags& style);
