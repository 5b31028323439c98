#pragma once
// The two dialogs of the labels command: the sheet layout, then the text
// layout and the text of every label (typed, or imported from a text file
// with the separator asked by a small dialog).
#include "editor/document/CaoDoc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/SpinButton.h"

#include <string>
#include <vector>

enum LabelDialogId : unsigned {
    kIddEtiquettes = 740,
    kIddEtiquettes2 = 741,
    kIddEtiquettesImport = 742,
};

// The text of one unit list: string 148 "mm" for 0, 149 "cm" for 1.
std::string LabelUnitText(int unit);

class CDlgEtiquettes : public ui::Dialog {
public:
    enum : unsigned {
        kIdRows = 1001,
        kIdColumns = 1002,
        kIdWidth = 1003,
        kIdSizeUnit = 1004,
        kIdHeight = 1005,
        kIdHeightUnit = 1006,
        kIdFrame = 1007,
        kIdRounded = 1008,
        kIdRadius = 1009,
        kIdRadiusUnit = 1010,
        kIdLeft = 1011,
        kIdMarginUnit = 1012,
        kIdBottom = 1013,
        kIdBottomUnit = 1014,
        kIdHorizontal = 1015,
        kIdGutterUnit = 1016,
        kIdVertical = 1017,
        kIdVerticalUnit = 1018,
    };
    // Fields 1 to 14 of the record, with its defaults.
    int rows = 5, columns = 2;
    int sizeUnit = 0, marginUnit = 0, gutterUnit = 0;
    int frame = 1, roundedCorners = 1;
    double width = 30.0, height = 15.0, cornerRadius = 2.0;
    double leftMargin = 5.0, bottomMargin = 5.0;
    double horizontalGutter = 5.0, verticalGutter = 5.0;

    ui::SpinButton rowsSpin, columnsSpin;  // beside the rows and the columns

    CDlgEtiquettes() : ui::Dialog(kIddEtiquettes, "Personnalisation des étiquettes") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void CopyFrom(const CParamEtiquettes& p);
    void CopyTo(CParamEtiquettes& p) const;

private:
    void ShowUnits();
    void EnableFrameControls();
};

class CEtiquettesImport : public ui::Dialog {
public:
    enum : unsigned { kIdSeparator = 1001 };  // radios 1001 tab, 1002 semicolon
    int separator = 0;
    CEtiquettesImport() : ui::Dialog(kIddEtiquettesImport, "Import étiquettes") {}
    void Declare(ui::Form& form) override;
};

class CDlgEtiquettes2 : public ui::Dialog {
public:
    enum : unsigned {
        kIdLineHeight = 1001,
        kIdTextUnit = 1002,
        kIdHorizontal = 1003,  // radios 1003 to 1005
        kIdVertical = 1006,    // radios 1006 to 1008
        kIdMarginLeft = 1009,
        kIdMarginRight = 1010,
        kIdMarginTop = 1011,
        kIdMarginBottom = 1012,
        kIdUnitLeft = 1013,
        kIdUnitRight = 1014,
        kIdUnitTop = 1015,
        kIdUnitBottom = 1016,
        kIdRow = 1017,
        kIdColumn = 1018,
        kIdText = 1019,
        kIdImport = 1020,
        kIdFont = 1021,
    };
    int rows = 1, columns = 1;
    double lineHeight = 5.0;
    int textUnit = 0;
    int horizontalAlignment = 0, verticalAlignment = 0;
    double textMarginLeft = 2.0, textMarginRight = 2.0, textMarginTop = 2.0, textMarginBottom = 2.0;
    int currentRow = 1, currentColumn = 1;
    // The record's texts, edited in place (not owned).
    std::vector<std::string>* texts = nullptr;
    std::uint8_t style[4] = {0, 0, 0, 0};
    std::string font = "Arial";
    double characterSize = 3.0;
    int importSeparator = 0;
    // The font dialog (the document's); without one "Police..." does nothing.
    IDocDialogs* dialogs = nullptr;

    ui::SpinButton rowSpin, columnSpin;  // beside the current label's row and column

    CDlgEtiquettes2();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void CopyFrom(const CParamEtiquettes& p);
    void CopyTo(CParamEtiquettes& p) const;

    void OnImport();
    void OnFont();

private:
    std::string* CurrentText();
    void StoreText();
    void ShowText();
    void ShowUnits();
    void EnableMargins();
    void OnRowColumnChanged(bool row);

    bool m_initialised = false;
    // The texts as they came in: Annuler puts them back, imports included.
    std::vector<std::string> m_savedTexts;
};
