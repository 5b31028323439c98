#pragma once
// The 2D toolpath step of the machining wizard: how the toolpath follows the
// selected drawing (tool centre line, contouring or pocket, outside or
// inside) and how deep it cuts; and its "Avancé..." page of 2D options
// (direction of travel, welding, roughing and finishing passes, overlap).
// Both edit the wizard's current record in place.
#include "editor/machining/MachiningRecord.h"
#include "editor/machining/StepDialogSupport.h"

class CDlgTrajectoireUsinage : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 167;
    static constexpr unsigned kDepth = 1089, kCentre = 1094, kContour = 1090, kPocket = 1093;
    static constexpr unsigned k3D = 1045, kOutside = 1091, kInside = 1092, kAutoClose = 1027;
    static constexpr unsigned kFrame = 1026, kDescription = 1366, kPicture = 1028, kDepthPicture = 1030;
    static constexpr unsigned kHelp = 9, kPrevious = 1099, kNext = 1098, kCut = 1174, kAdvanced = 1052;
    static constexpr unsigned kMsgDeeperThanStock = 195, kMsgDeeperThanTool = 196;

    CDlgTrajectoireUsinage(int mode, double stockHeight, MachiningRecord* record);
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    // One routine for both directions (true: controls to record); false when
    // a number is refused or a depth question is answered No.
    bool Exchange(bool save);

    bool m_checkDepth = false;
    double m_stockHeight = 0.0;
    MachiningRecord* m_record;
    // What the description and the picture show (string and picture ids).
    int m_descriptionId = 0;
    int m_pictureId = 0;

private:
    void OnNext();
    void ApplyKindRules();
    bool DrillingTool() const { return m_record->finishingTool.toolKind == 3; }
    int m_radio = 1;        // 0 "Extérieur", 1 "Intérieur"
    int m_3d = 0;
    int m_autoClose = 0;
};

class CDlgFonctionsAvancees : public ui::Dialog {
public:
    static constexpr unsigned kDialogId = 170;
    static constexpr unsigned kSinglePass = 1123, kRoughFinish = 1118, kAutoWeld = 1136, kRoughClimb = 1121;
    static constexpr unsigned kNormal = 1134, kReverse = 1135, kClimb = 1132, kConventional = 1133;
    static constexpr unsigned kOverlap = 1124, kWeldDistance = 1137, kAllowance = 1119, kCoefficient = 1120;
    static constexpr unsigned kDirectionLabel = 1138;

    explicit CDlgFonctionsAvancees(MachiningRecord* record);
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    // Controls to the dialog's copy; unset values are replaced with their
    // message, and the exchange then fails (the values shown again).
    bool Exchange();

    MachiningRecord* m_record;
    double m_coefficient = 1.0;

private:
    MachiningRecord m_copy;     // what the controls show; the record changes only on "Valider"
    int m_contourDirection = 0;  // radio index: 0 the first of the pair
    int m_centreDirection = 0;
    int m_unused = 0;
    int m_unusedPosition = 0;
    double m_unusedWidth = 0.0;
};
