#pragma once
// The small dialogs that ask a drawing tool or an editing command for its
// one value. The caller sets the member from the value the document keeps,
// runs DoModal and reads the member back after OK.
#include "platform/ui/Dialog.h"

#include <string>

enum SmallDialogId : unsigned {
    kIddAngle = 160,
    kIddSaisieTexte = 161,
    kIddChanfrein = 162,
    kIddConge = 163,
    kIddPolygone = 164,
    kIddSpirale = 165,
    kIddExtrusion = 166,
    kIddRevolution = 167,
    kIddOrientationProfil = 168,
    kIddIncision = 169,
};

// The answer "&Non" of the profile orientation question.
inline constexpr int kOrientationNo = 7;

class CDlgAngle : public ui::Dialog {
public:
    enum : unsigned { kIdAngle = 1001 };
    double angle = 0.0;
    CDlgAngle() : ui::Dialog(kIddAngle, "Angle") {}
    void Declare(ui::Form& form) override;
};

class CDlgSaisieTexte : public ui::Dialog {
public:
    enum : unsigned { kIdText = 1001 };
    std::string text;
    CDlgSaisieTexte() : ui::Dialog(kIddSaisieTexte, "inserer un texte ") {}
    void Declare(ui::Form& form) override;
};

class CDlgChanfrein : public ui::Dialog {
public:
    enum : unsigned { kIdSide = 1001 };
    double side = 0.0;
    CDlgChanfrein() : ui::Dialog(kIddChanfrein, "Chamfrein") {}
    void Declare(ui::Form& form) override;
};

class CDlgConge : public ui::Dialog {
public:
    enum : unsigned { kIdRadius = 1001 };
    double radius = 0.0;
    CDlgConge() : ui::Dialog(kIddConge, "Congé") {}
    void Declare(ui::Form& form) override;
};

class CDlgPolygone : public ui::Dialog {
public:
    enum : unsigned { kIdSides = 1001 };
    int sides = 0;
    CDlgPolygone() : ui::Dialog(kIddPolygone, "Polygone") {}
    void Declare(ui::Form& form) override;
};

class CDlgSpirale : public ui::Dialog {
public:
    enum : unsigned { kIdTurns = 1001 };
    int turns = 0;
    CDlgSpirale() : ui::Dialog(kIddSpirale, "Spirale") {}
    void Declare(ui::Form& form) override;
};

class CDlgExtrusion : public ui::Dialog {
public:
    enum : unsigned { kIdMethod = 1001 };  // radios 1001 linear, 1002 guide curve
    int method = -1;
    CDlgExtrusion() : ui::Dialog(kIddExtrusion, "Surface extrudée") {}
    void Declare(ui::Form& form) override;
};

class CDlgRevolution : public ui::Dialog {
public:
    enum : unsigned { kIdAngle = 1001 };
    double angle = 0.0;
    CDlgRevolution() : ui::Dialog(kIddRevolution, "Surface de révolution") {}
    void Declare(ui::Form& form) override;
};

// "&Oui" gives IDOK, "Annuler" IDCANCEL and "&Non" kOrientationNo.
class CDlgOrientationProfil : public ui::Dialog {
public:
    CDlgOrientationProfil();
    void Declare(ui::Form& form) override;
};

class CDlgIncision : public ui::Dialog {
public:
    enum : unsigned { kIdMode = 1001 };  // radios 1001 all, 1002 selected, 1003 unselected
    int mode = -1;
    CDlgIncision() : ui::Dialog(kIddIncision, "Incision") {}
    void Declare(ui::Form& form) override;
};
