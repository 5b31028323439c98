#pragma once
// The filtered selection's modeless sheet: the entity page (colour,
// thickness, line type, layer, kind of entity) and the machining page (tool
// numbers and kinds, depth, feed speed, kind of machining). While it is open
// the main frame's selection reads both pages; closing it ends filtering.
#include "editor/document/CaoDoc.h"
#include "platform/ui/Dialog.h"

#include <functional>
#include <string>
#include <vector>

enum SelectionFilterDialogId : unsigned { kIddFilters = 750, kIddEntityFilter = 751, kIddToolPathFilter = 752 };

class EntityFilter : public ui::PropertyPage {
public:
    enum : unsigned { kIdColour = 1001, kIdThickness = 1002, kIdLayer = 1003, kIdLineType = 1004, kIdKind = 1005 };
    // Item 0 of each list is "any"; item i asks for the value i - 1.
    CCaoDoc* document = nullptr;
    int colour = -1, thickness = -1, layer = -1, lineType = -1, kind = -1;

    EntityFilter() : ui::PropertyPage(kIddEntityFilter, "Filtre entités") {}
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    // Keeps the document (null: none) and lists its layers.
    void SetDocument(CCaoDoc* doc);

private:
    void FillLayers();
};

class ToolPathFilter : public ui::PropertyPage {
public:
    enum : unsigned {
        kIdFirstTool = 1010, kIdLastTool, kIdDepthFrom, kIdDepthTo, kIdSpeedFrom, kIdSpeedTo, kIdKind,
        kIdEngraving, kIdMilling, kIdDrilling, kIdCutFrom, kIdCutTo, kIdAllDepths, kIdAllSpeeds, kIdAllTools
    };
    static constexpr double kMaxSpeed = 10000.0;

    CCaoDoc* document = nullptr;
    int firstTool = 1, lastTool = 20;
    double depthFrom = 0.0, depthTo = 0.0;
    double speedFrom = 0.0, speedTo = kMaxSpeed;
    int machiningKind = 0;  // 0 any, else the kind 1 to 12
    int engraving = 1, milling = 1, drilling = 1;
    int allDepths = 1, allSpeeds = 1, allTools = 1;

    ToolPathFilter();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    // Keeps the document (null: none). Until the page is shown its depth
    // range follows the document's stock: the whole range stays selected.
    void SetDocument(CCaoDoc* doc);
    // The stock's thickness, 0 without a document.
    double StockThickness() const;
    // The controls into the fields (once the page is shown), with the depth range of the
    // document as it is now: its stock may have changed since the page was made; "Toutes"
    // (depth) then selects the new whole range. False when a field refuses its text.
    bool Read();
    bool OnKillActive() override;

private:
    void FollowDocument();
    void Write();
    void AllDepths();
    void AllSpeeds();
    void AllTools();
    void Uncheck(unsigned id);
    bool m_writing = false;
};

class CFilters : public ui::PropertySheet {
public:
    EntityFilter entities;
    ToolPathFilter toolPaths;

    // `onClose` runs when the user closes the sheet.
    CFilters(const std::string& caption, std::function<void()> onClose);
    // The window goes before the pages it shows.
    ~CFilters() override { DestroyWindow(); }
    // The pages follow the active document (null: none, or closed).
    void SetFilterMode(CCaoDoc* doc);
};
