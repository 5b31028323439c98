#pragma once
// The step dialogs of the 3D machinings: the type (roughing, finishing or
// both), the roughing and finishing strategies with their advanced pages,
// the offer and the page of complementary parameters, and the cutting values
// shown after the computation with the estimated times. Each step copies the
// record's fields into its dialog and back only when the dialog ended with
// OK.
#include <string>

#include "editor/machining/MachiningRecord.h"
#include "editor/machining/StepDialogSupport.h"

// The time text of a step: "%dh\t%dmn %ds", "%dmn %ds", "%ds" or empty.
std::string StepTimeText(double seconds);

class CDlgTypeUsinage3D : public ui::Dialog {
public:
    static constexpr unsigned kDialogId = 225, kRoughing = 1292, kFinishing = 1293;
    CDlgTypeUsinage3D();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    int m_kind = 0;

private:
    void TakeKind();
    int m_roughing = 0, m_finishing = 0;
};

// "Précédent" of the strategy and complementary pages.
inline constexpr unsigned kStepPrevious = 1099;

class CDlgStrategieEbauche : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 227, kAutomatic = 1201, kManual = 1202, kMaxDepth = 1025,
                              kAdvice = 1302;
    CDlgStrategieEbauche();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    double m_recommendedDepth = 0.0;
    int m_strategy = 0;
    double m_maxDepth = 0.0;
};

class CDlgStrategieEbaucheAvancee : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 228, kTolerance = 1215, kContourFinish = 1212, kAngle = 1210,
                              kAlongX = 1207, kAlongY = 1208, kAtAngle = 1209, kStepOver = 1211,
                              kStock = 1213, kZLevels = 1205, kPlunging = 1206;
    CDlgStrategieEbaucheAvancee();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    double m_toolDiameter = 0.0;  // bounds the tolerance
    double m_tolerance = 0.0;
    int m_contourFinish = 0;
    double m_angle = 0.0;
    int m_direction = 0;
    double m_stepOver = 0.0;
    double m_stock = 0.0;
    int m_method = 0;

private:
    void Enable();
};

class CDlgStrategieFinition : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 229, kAutomatic = 1220, kManual = 1221, kFine = 1216,
                              kMedium = 1217, kRapid = 1218;
    CDlgStrategieFinition();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    int m_strategy = 0;
    int m_quality = 0;

private:
    void Enable();
};

class CDlgStrategieFinitionAvancee : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 230, kTolerance = 1221, kAngle = 1226, kScallop = 1228,
                              kVariableStep = 1227, kRecutAngle = 1219, kCrossRecut = 1236, kStock = 1289;
    // "Balayage Suivant X", "Balayage Suivant Y", "Balayage Angle de :", "Concentrique".
    static constexpr unsigned kMethodFirst = 1240;
    // "Auto.", "Suivant X", "Suivant Y", "Angle de :".
    static constexpr unsigned kRecutFirst = 1244;
    CDlgStrategieFinitionAvancee();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    double m_toolDiameter = 0.0;  // bounds the tolerance
    double m_tolerance = 0.0;
    double m_angle = 0.0;
    int m_method = 0;
    double m_scallop = 0.0;
    int m_variableStep = 0;
    int m_recutDirection = 0;
    double m_recutAngle = 0.0;
    int m_crossRecut = 0;
    double m_stock = 0.0;

private:
    void Enable();
};

class CDlgChoixParamComplementaires : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 272, kShow = 1284;
    CDlgChoixParamComplementaires();
    void Declare(ui::Form& form) override;
    int m_shown = 0;
};

class CDlgParamComplementaires : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 271, kZone = 1281, kCentre = 1199, kInside = 1200, kAvoid = 1290;
    CDlgParamComplementaires();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    int m_zoneActive = 0;
    int m_toolInside = 0;
    int m_avoid = 0;

private:
    void Enable();
};

class CDlgParametresCoupe3D : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 231;
    static constexpr unsigned kRoughSpindle = 1233, kRoughFeed = 1234, kRoughPlunge = 1024, kRoughTime = 1026,
                              kRoughRecompute = 1231;
    static constexpr unsigned kFinishSpindle = 1027, kFinishFeed = 1028, kFinishPlunge = 1029,
                              kFinishTime = 1031, kFinishRecompute = 1232;
    static constexpr unsigned kPrevious = 1230;
    CDlgParametresCoupe3D();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    // "Terminer": the values, then the speed and feeds of each column in use.
    void OnOK() override;

    int m_kind = 0;
    double m_roughFeed = 0.0, m_roughPlunge = 0.0, m_roughSpindle = 0.0;
    double m_finishFeed = 0.0, m_finishPlunge = 0.0, m_finishSpindle = 0.0;
    std::string m_roughTime, m_finishTime;

private:
    bool Roughing() const { return m_kind == 1 || m_kind == 3; }
    bool Finishing() const { return m_kind == 2 || m_kind == 3; }
    // False, with the value asked for and its field focused, while a column in use has no speed
    // or no feed the machining file can hold.
    bool ValuesGiven();
};
