#pragma once
// The machinings linked to the CAD layers: one row per layer, whether a
// machining is linked to it and with which tool; buttons that link, show or
// change, unlink and link again the layer's machining; the switch that makes
// the machining of linked layers automatic. OK writes the link file and the
// switch; Annuler changes neither.
#include <string>

#include "editor/machining/MaListCtrl.h"
#include "editor/machining/MachiningOrder.h"
#include "platform/ui/Dialog.h"

class CCaoDoc;

class CUSINAGEAUTO : public ui::Dialog {
public:
    static constexpr unsigned kDialogId = 147;
    static constexpr unsigned kList = 1037, kActive = 1040;
    static constexpr unsigned kLink = 1038, kEdit = 1039, kUnlink = 1041, kRelink = 1042;

    explicit CUSINAGEAUTO(CCaoDoc& doc);

    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    // The table named in the settings (all zeros when it cannot be read).
    void ReadLinkTable();
    // Asks for a path when none is valid; false when nothing was written.
    bool WriteLinkTable();
    void RefreshRow(int row);
    void UpdateControls();

    const UpcLinkTable& Table() const { return m_table; }
    int CurrentRow() const { return m_currentRow; }

private:
    void DefineForCurrentLayer(bool fromTable);

    UpcLinkTable m_table;
    CCaoDoc& m_doc;
    CMaListCtrl m_list;
    bool m_active = false;
    int m_currentRow = 0;
    std::string m_linkFilePath;
};

// "Usinages associés aux plans CAO": the dialog, shown modally.
void OnLayerLinkedMachinings(CCaoDoc& doc);
