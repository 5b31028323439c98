#pragma once
// The 2D cutting-parameters step of the machining wizard: spindle speed,
// feeds, depth per pass and, for a drilling tool, the drilling cycle. Its
// values can be reloaded from the cutting-data store ("Valeurs par défaut")
// and saved into it for the current tool and material, a save the settings
// password may guard.
#include <cstdint>
#include <string>

#include "editor/machining/MachiningRecord.h"
#include "editor/machining/StepDialogSupport.h"

// The cutting-data store as the settings name it: the tool store's path with
// its last three characters replaced by "prm", an existing file of that name
// in any case first; empty when no name can be formed.
std::string CuttingDataStoreFile();

class CDlgParametresCoupe : public CWizardStepDialog {
public:
    static constexpr unsigned kDialogId = 307;
    static constexpr unsigned kSpindle = 1132, kFeed = 1107, kPlunge = 1108, kPass = 1109;
    static constexpr unsigned kNoCycle = 1113, kPeckCycle = 1114, kChipBreakCycle = 1115;
    static constexpr unsigned kPeck = 1040, kDescent = 1116, kRetract = 1117;
    static constexpr unsigned kFeedUnit = 1111, kPlungeUnit = 1112;
    static constexpr unsigned kExpertBanner = 1041, kWarningBanner = 1043;
    static constexpr unsigned kSave = 1100, kDefaults = 1101, kHelp = 9, kPrevious = 1099, kCancel = 3;
    // Labels, units and arrows of the rows that a drilling tool changes.
    static constexpr unsigned kFeedLabel = 1141, kPassLabel = 1143, kPassUnit = 1144;
    static constexpr unsigned kPeckUnit = 1145, kDescentArrow = 1146, kDescentUnit = 1147;
    static constexpr unsigned kRetractArrow = 1148, kRetractUnit = 1149;
    static constexpr unsigned kPeckLabel = 1150, kDescentLabel = 1151, kRetractLabel = 1152;
    // The store cannot be read or is shorter than its layout; it cannot be written.
    static constexpr int kMsgStoreUnusable = 30170, kMsgStoreNotWritten = 30171;

    CDlgParametresCoupe(int mode, int materialIndex, MachiningRecord* record);
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    // The record's values into the members (the controls are not touched).
    void FromRecord();
    // Both directions; saving with the depth-check flag runs the questions
    // and checks of "Terminé". The record changes only when the exchange
    // succeeds.
    bool Exchange(bool save);
    void OnSaveCuttingData();
    void OnDefaultValues();

    double m_feedRatio = 1.0;
    bool m_checkDepth = false;
    int m_materialIndex = -1;
    MachiningRecord* m_record;

private:
    bool Drilling() const { return IsDrilling(*m_record); }
    bool HasTool() const { return m_record->finishingTool.slot != -1; }
    void ShowCycleFields();
    bool Checks(double spindle);
    // The spindle field named with the speeds a machining file holds; the focus goes to it.
    void RefuseSpindle();
    // A speed not given (asked for) or outside what a spindle turns (the field named with its
    // range) is told; true when it was.
    bool SpindleRefusal(double spindle);

    CuttingDataValues m_values;
    std::string m_spindleText;
    int m_cycle = 0;  // 0 none, 1 peck, 2 chip break
};
