#pragma once
// Small windows of the document and the view: the layers shown, the print
// scale, and the numeric entry of a point (absolute, relative, polar).
#include "editor/document/CaoDoc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/SpinButton.h"

#include <functional>
#include <string>

enum ViewDialogId : unsigned {
    kIddCalques = 743,
    kIddEchelleImpression = 744,
    kIddAccro = 745,
    kIddAbsolu = 746,
    kIddRelatif = 747,
    kIddPolaire = 748,
};

class CDlgCalques : public ui::Dialog {
public:
    enum : unsigned { kIdList = 1001, kIdAll = 1002, kIdNone = 1003 };
    CCaoDoc* document = nullptr;

    CDlgCalques();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void SelectAll(bool select);
};

class CDlgEchelleImpression : public ui::Dialog {
public:
    enum : unsigned { kIdScale = 1001, kIdFit = 1002, kIdShowText = 1003 };
    int scale = 0;     // percent, 10 to 1000
    int fitToPage = 0;
    int showText = 0;

    CDlgEchelleImpression() : ui::Dialog(kIddEchelleImpression, "Echelle d'impression") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

    ui::SpinButton spin;  // beside the scale, faster the longer it is held

private:
    void OnFitClicked();
};

// The empty coordinate: a field at or below it is left empty.
constexpr double kEmptyCoordinate = -1000000.0;

// The exchange of a coordinate with its edit: "%.3lf", or an empty edit for
// the empty value; reading takes the leading number of at most 18
// characters, commas read as points, and an empty edit gives the empty
// value. A text with no leading number, or a value at or below the empty
// one, is refused with the framework's number message.
ui::Field DDX_Coordinate(ui::Form& form, unsigned id, double& value);

class CAbsolu : public ui::PropertyPage {
public:
    enum : unsigned { kIdX = 1001, kIdY = 1002, kIdZ = 1003 };
    std::uint8_t is3D = 0;
    double y = kEmptyCoordinate, z = kEmptyCoordinate, x = kEmptyCoordinate;
    CAbsolu() : ui::PropertyPage(kIddAbsolu, "Absolu") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
};

class CRelatif : public ui::PropertyPage {
public:
    enum : unsigned { kIdDeltaX = 1001, kIdDeltaY = 1002, kIdDeltaZ = 1003 };
    std::uint8_t is3D = 0;
    double deltaX = kEmptyCoordinate, deltaY = kEmptyCoordinate, deltaZ = kEmptyCoordinate;
    CRelatif() : ui::PropertyPage(kIddRelatif, "Relatif") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
};

class CPolaire : public ui::PropertyPage {
public:
    enum : unsigned { kIdAngle = 1001, kIdDistance = 1002 };
    double angle = kEmptyCoordinate, distance = kEmptyCoordinate;
    CPolaire() : ui::PropertyPage(kIddPolaire, "Polaire") {}
    void Declare(ui::Form& form) override;
};

// The numeric entry sheet (caption string 30115 "Saisie numérique" by
// default); the caller adds the pages.
class CAccro : public ui::PropertySheet {
public:
    explicit CAccro(const std::string& caption) : ui::PropertySheet(kIddAccro, caption) {}
};

// The view's numeric entry: the sheet with its three pages filled from
// `values` (X, Y, Z, dX, dY, dZ, angle, distance), opened on `page` (0
// absolute, 1 relative, 2 polar); the fields are written back on OK only.
bool RunNumericEntrySheet(NumericEntryValues& values, int page);
