#pragma once
// The machining report window: the machinings of the order that can be
// output, one per row; the report of the row the user points at; buttons
// that move the row, reorder the list automatically, and save and open the
// report. OK hands the final list back to the document.
#include <vector>

#include "platform/ui/Dialog.h"

class CCaoDoc;

class CDlgCompteRendu : public ui::Dialog {
public:
    static constexpr unsigned kDialogId = 10002;
    static constexpr unsigned kList = 1182, kReport = 1298;
    static constexpr unsigned kUp = 1184, kDown = 1185, kTop = 1186, kBottom = 1187;
    static constexpr unsigned kOptimise = 10, kSave = 1295;

    CDlgCompteRendu(CCaoDoc& doc, std::vector<int> machinings);

    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;

    const std::vector<int>& Machinings() const { return m_machinings; }
    int CurrentRow() const { return m_currentRow; }

    // Runs the window modally on the list: true on OK with the final order.
    static bool Run(CCaoDoc& doc, std::vector<int>& list);

private:
    void FillList();
    void ShowReport();
    void Move(unsigned button);
    void Optimise();

    CCaoDoc& m_doc;
    std::vector<int> m_machinings;
    int m_currentRow = -1;
};

// Makes the report window the one the document's report shows.
void InstallMachiningReportWindow();
