#pragma once
// The document's property sheet: RebuildFromSelection chooses the pages for the selection
// (or the drawing defaults when nothing is selected) and fills them and the selection
// summary; ApplyToSelection shows the sheet and writes the pages back as one undo step, or
// into the drawing defaults. CDocPageDialogs shows the stock page and the stock dialog.
#include "editor/document/DocViews.h"
#include "editor/document/pages/AttributePages.h"
#include "editor/document/pages/StockPages.h"

#include <array>
#include <string>

class CDocPropertySheet : public IPropertySheet {
public:
    CDocPropertySheet();
    void RebuildFromSelection(CCaoDoc& doc) override;
    int ApplyToSelection(CCaoDoc& doc) override;
    // 0, or -1 when the machining module found no material (the sheet holds only CGeneral).
    int Rebuild(CCaoDoc& doc);

    enum PageIndex { kGeneral, kGeometry, kDessin, kTexte, kHachure, kCotation, kSurface,
                     kToolpath, kPageCount };
    bool IsShown(PageIndex page) const { return m_shown[page]; }

    CProps m_sheet;
    CGeneral m_general;
    CGeometry m_geometry;
    CDessin m_dessin;
    CPageTexte m_texte;
    CDlgHachure m_hachure;
    CDlgCotation m_cotation;
    CDlgSurface m_surface;
    CDlgToolpath m_toolpath;

private:
    void FillPages(CCaoDoc& doc);
    void Gather(CCaoDoc& doc);
    void ApplyToEntities(CCaoDoc& doc);
    void ApplyToDefaults(CCaoDoc& doc);
    std::array<bool, kPageCount> m_shown{};
    // Strings as the pages were filled: an untouched string is not written back (a long text
    // shown cut in its edit would otherwise be cut in the drawing).
    std::string m_filledText, m_filledValue, m_filledPrefix, m_filledSuffix;
};

// The document's stock editors: the sheet with the page "Brut et grille" alone (design
// module) and the stock dialog (machining module). Other dialogs go to `others`.
class CDocPageDialogs : public IDocDialogs {
public:
    explicit CDocPageDialogs(IDocDialogs* others = nullptr) : m_others(others) {}
    bool EditLayers(CCaoDoc& doc) override { return m_others != nullptr && m_others->EditLayers(doc); }
    bool EditStockInSheet(StockEditValues& values) override;
    bool EditStockAndMaterial(StockEditValues& values) override;
    bool AskAngle(double& degrees) override { return m_others != nullptr && m_others->AskAngle(degrees); }
    bool AskSaveFile(SaveFileRequest& request) override
    {
        return m_others != nullptr && m_others->AskSaveFile(request);
    }
    bool ChooseFont(FontChoice& font) override { return m_others != nullptr && m_others->ChooseFont(font); }

private:
    IDocDialogs* m_others;
};
