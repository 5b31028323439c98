#pragma once
// The dialogs of the transformation and follow-object commands. The calling
// command sets the members from the values the document keeps, runs DoModal
// and reads the members back after OK.
#include "platform/ui/Dialog.h"

// Dialog ids (the scripted tests answer them by id).
enum TransformDialogId : unsigned {
    kIddTranslation = 150,
    kIddEchelle = 151,
    kIddSymetrie = 152,
    kIddRotation = 153,
    kIddAlignement = 154,
    kIddDeformation = 155,
};

class CDlgTranslation : public ui::Dialog {
public:
    enum : unsigned {
        kIdCopies = 1001,
        kIdDeltaX = 1002,
        kIdDeltaY = 1003,
        kIdDeltaZ = 1004,
        kIdCopy = 1005,
        kIdUnitX = 1006,
        kIdUnitY = 1007,
        kIdUnitZ = 1008,
    };
    int zEnabled = 0;  // the document's 3D mode
    int copies = 0;
    double deltaX = 0.0, deltaY = 0.0, deltaZ = 0.0;
    int copy = 0;

    CDlgTranslation() : ui::Dialog(kIddTranslation, "Translation") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
};

class CDlgEchelle : public ui::Dialog {
public:
    enum : unsigned { kIdCopy = 1001, kIdScaleX = 1002, kIdScaleY = 1003, kIdScaleZ = 1004, kIdKeep = 1005 };
    int zEnabled = 0;
    int copy = 0;
    double scaleX = 0.0, scaleY = 0.0, scaleZ = 0.0;
    int keepProportions = 0;

    CDlgEchelle() : ui::Dialog(kIddEchelle, "Echelle") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

private:
    // The factor edit just left gives its text to the two others.
    void OnScaleLeft(unsigned id);
    void OnKeepClicked();
};

class CDlgSymetrie : public ui::Dialog {
public:
    enum : unsigned {
        kIdCopy = 1001,
        kIdHorizontal = 1002,
        kIdVertical = 1003,
        kIdOrigin = 1004,
        kIdShowCentre = 1005,
        kIdType = 1010,  // radios 1010 standards, 1011 any axis, 1012 any plane
    };
    int copy = 0;
    int horizontal = 0, vertical = 0, origin = 0;
    int showCentre = 0;
    int type = -1;

    CDlgSymetrie() : ui::Dialog(kIddSymetrie, "Symétries") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

private:
    void EnableStandards(bool on);
    // Without duplication one standard symmetry at most: the one just checked.
    void OnSymmetryChecked(unsigned id);
    void OnCopyClicked();
    void OnTypeChosen();
};

class CDlgRotation : public ui::Dialog {
public:
    enum : unsigned {
        kIdAngle = 1001,
        kIdShowCentre = 1002,
        kIdCopy = 1003,
        kIdCopies = 1004,
        kIdCircular = 1005,
        kIdUnit = 1006,
    };
    double angle = 0.0;
    int showCentre = 0;
    int copy = 0;
    int copies = 0;
    int circular = 0;

    CDlgRotation() : ui::Dialog(kIddRotation, "Rotation") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

private:
    void OnShowCentreClicked();
};

class CDlgAlignement : public ui::Dialog {
public:
    enum : unsigned { kIdHorizontal = 1001, kIdVertical = 1011 };  // three radios each
    int horizontal = -1;
    int vertical = -1;

    CDlgAlignement() : ui::Dialog(kIddAlignement, "Alignement") {}
    void Declare(ui::Form& form) override;
};

class CDlgDeformation : public ui::Dialog {
public:
    enum : unsigned { kIdCopy = 1001, kIdMethod = 1002 };  // radios 1002 one guide, 1003 two
    int copy = 0;
    int method = -1;  // 0 follow one curve, 1 between two curves

    CDlgDeformation() : ui::Dialog(kIddDeformation, "Déformation") {}
    void Declare(ui::Form& form) override;
};
