#pragma once
// The pages that only the settings sheet "Paramètres par défaut." shows: "Général" (speed
// unit, folders, the password entry), "Couleurs environnement" and "Avancés" (3D machining
// defaults with their three dialogs), and the folder chooser. "Général" and "Avancés" read
// their settings when they are made; the settings command writes the values back after OK.
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

class CDlgCouleur : public ui::PropertyPage {
public:
    // Windows colour values (red in the low byte).
    std::uint32_t m_backgroundCao = 0, m_backgroundFao = 0, m_grid = 0, m_selection = 0,
                  m_selectionBox = 0, m_squareHandles = 0, m_roundHandles = 0;
    CDlgCouleur();
    void Declare(ui::Form& form) override;
};

// The folder chooser: file-system folders only.
class CChoixDossier {
public:
    explicit CChoixDossier(ui::Dialog* owner) : m_owner(owner) {}
    // 1 with the chosen path set, or 0.
    int Browse();
    ui::Dialog* m_owner;
    int m_imageIndex = 0;
    std::string m_path;
    std::string m_root;
    std::string m_initial;
    std::string m_title;
};

class CDlgFao2DAdv : public ui::PropertyPage {
public:
    int m_speedUnit = 0;
    std::string m_cfaoDir;
    std::string m_usinageDir;
    // Reads "UniteVitesse", "CfaoDir" and "UsinageDir".
    CDlgFao2DAdv();
    void Declare(ui::Form& form) override;

private:
    void BrowseFolder(unsigned editId, unsigned labelId);
};

class CDlgEbaucheAvancee : public ui::Dialog {
public:
    double m_tolerance = 0, m_stepover = 0, m_stock = 0;
    CDlgEbaucheAvancee();
    void Declare(ui::Form& form) override;
};

class CDlgFinitionAvancee : public ui::Dialog {
public:
    double m_tolerance[3] = {0, 0, 0};   // fine, medium, fast
    double m_crest[3] = {0, 0, 0};
    CDlgFinitionAvancee();
    void Declare(ui::Form& form) override;
};

class CDlgAutresParamAvances : public ui::Dialog {
public:
    double m_timeCoefficient = 0;
    int m_meshOriented = 0;
    int m_showAdvanced = 0;
    CDlgAutresParamAvances();
    void Declare(ui::Form& form) override;
};

// The ten advanced values, in their stored order.
struct AdvancedValues {
    double roughTolerance, roughStepover, roughStock;
    double fineTolerance[3];
    double crest[3];
    double timeCoefficient;
};

class CDlgFaoAdv : public ui::PropertyPage {
public:
    double m_defaultRetract = 1.0, m_defaultSafety = 1.0, m_defaultSegmentation = 0.0025;
    double m_retract = 0, m_safety = 0, m_segmentation = 0;
    double m_defaultArcRadius = 100.0, m_defaultLength = 3.0;
    int m_defaultUseArc = 0, m_defaultUseNormal = 0;
    AdvancedValues m_values{};
    int m_meshOriented = 0, m_showAdvanced = 0;
    AdvancedValues m_defaultValues{0.1, 50.0, 0.5, {0.01, 0.05, 0.1}, {0.01, 0.05, 0.1}, 1.0};
    int m_defaultMeshOriented = 0, m_defaultShowAdvanced = 0;
    double m_arcRadius = 0, m_length = 0;
    int m_useArc = 0, m_useNormal = 0;
    // Reads the nineteen values of "Preferences\Avances" and "Preferences\Approche".
    CDlgFaoAdv();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

private:
    void ApproachClicked();
};
