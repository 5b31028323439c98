#pragma once
// The store editor's windows: the main window lists the tool and material
// slots and starts the editing dialogs of a tool, a material and the cutting
// data of a tool in a material. Each dialog refuses what the stores cannot
// hold, with a message, and stays open; a change confirmed by OK is written
// at once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/armatelier/StoreSet.h"
#include "platform/ui/Dialog.h"

namespace armatelier {

enum : unsigned {
    kMainDialog = 100,
    kToolDialog = 200,
    kMaterialDialog = 300,
    kCuttingDialog = 400,
    // Main window
    kToolStorePath = 1000,
    kToolCombo = 1001,
    kToolAdd = 1002,
    kToolEdit = 1003,
    kToolRemove = 1004,
    kMaterialStorePath = 1010,
    kMaterialCombo = 1011,
    kMaterialAdd = 1012,
    kMaterialEdit = 1013,
    kMaterialRemove = 1014,
    kCuttingStorePath = 1020,
    kCuttingEdit = 1021,
    // Tool dialog
    kToolName = 2001,
    kToolKind = 2002,
    kToolShape = 2003,
    kToolDiameter = 2004,
    kToolAngle = 2005,
    kToolCuttingLength = 2006,
    kToolUsefulLength = 2007,
    // Material dialog
    kMaterialName = 3001,
    kMaterialColour = 3002,
    kMaterialColourText = 3003,
    // Cutting-data dialog
    kCuttingPair = 4000,
    kCuttingSpindle = 4001,
    kCuttingPlunge = 4002,
    kCuttingFeed = 4003,
    kCuttingDepth = 4004,
    kCuttingPeck = 4005,
    kCuttingDescent = 4006,
    kCuttingRetract = 4007,
};

// The user's text for a refusal (string table).
std::string RefusalText(StoreRefusal refusal);
// Registers the program's texts in the string registry.
void RegisterArmatelierStrings();

class CDlgOutil : public ui::Dialog {
public:
    CDlgOutil();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    // After OK: whether the user changed anything the window showed.
    bool Changed() const;

    // In and out: the tool of slot `tool.slot` and its name (UTF-8).
    ToolStoreEntry tool;
    std::string name;
    // A new tool for a free slot: nothing shown is in the store yet.
    bool adding = false;

private:
    ToolStoreEntry Typed() const;
    int m_kind = 1;   // combo index: kind - 1
    int m_shape = 0;
    ToolStoreEntry m_shown{};
    std::string m_shownName;
};

class CDlgMatiere : public ui::Dialog {
public:
    // The store is read to refuse a name another slot already has.
    CDlgMatiere(const StoreSet& stores, int slot);
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    std::string name;
    std::uint32_t colour = 0x00C0C0C0;

private:
    void ShowColour();
    const StoreSet& m_stores;
    int m_slot;
};

class CDlgDonneesCoupe : public ui::Dialog {
public:
    CDlgDonneesCoupe(int toolKind, std::string pair);
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    // The fields, then a changed pair checked whole.
    void OnOK() override;
    // After OK: whether the user changed a value the window showed.
    bool Changed() const;

    CuttingDataValues values;

private:
    // The texts of the seven fields, spindle first.
    std::vector<std::string> FieldTexts() const;

    CuttingDataValues m_shown{};
    std::vector<std::string> m_shownTexts;
    int m_toolKind;
    std::string m_pair;
};

class CArmatelierDlg : public ui::Dialog {
public:
    explicit CArmatelierDlg(StoreSet& stores);
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

private:
    int SelectedTool() const;
    int SelectedMaterial() const;
    void Fill();
    void UpdateButtons();
    void EditTool(bool adding);
    void RemoveTool();
    void EditMaterial(bool adding);
    void RemoveMaterial();
    void EditCuttingData();
    // Runs a change of the stores, shows the file it could not write, and
    // shows the stores as they now are.
    void Apply(const std::function<bool(std::string* failed)>& change);

    StoreSet& m_stores;
    int m_tool = 0;
    int m_material = 0;
};

}  // namespace armatelier
