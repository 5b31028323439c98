#pragma once
// The tool choice of the machining wizard: the store's tools of one kind
// (engraving, milling or drilling), each row showing the tool's number and
// name on its colour and a side view drawn from its dimensions. Switching
// to or from the drilling tools changes the kind of the machining being
// defined.
#include "editor/machining/MachiningRecord.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/ui/Dialog.h"

// Where the side view of a tool lies in its picture rectangle (already
// shrunk by its margin): the tool horizontal, shank left, tip right.
struct ToolPictureLayout {
    int left = 0, top = 0, length = 0, height = 0;
    int cutStart = 0;    // x where the cutting part begins
    double scale = 0.0;  // pixels per millimetre of useful length
};
ToolPictureLayout LayoutToolPicture(const platform::gfx::RECT& rect, const ToolStoreEntry& tool);
// The side view in the rectangle of a row's picture part.
void DrawToolPicture(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& rect,
                     const ToolStoreEntry& tool);
// One row of the list: number and name on the tool's colour, and the picture.
void DrawToolRow(platform::gfx::DeviceContext& dc, const platform::gfx::RECT& rect,
                 const ToolStoreEntry& tool, bool selected);
// White on a dark colour (30 R + 59 G + 11 B below 12801), else black.
platform::gfx::COLORREF ToolRowTextColour(platform::gfx::COLORREF colour);

class CDlgChoixOutil : public ui::Dialog {
public:
    static constexpr unsigned kDialogId = 306;
    static constexpr unsigned kEngraving = 1101, kMilling = 1102, kDrilling = 1103, kList = 1104;
    static constexpr unsigned kHelp = 9, kPrevious = 1107, kNext = 1098;
    static constexpr int kNoTool = 30058;
    enum Action { kActionNext = 0, kActionPrevious = 1, kActionFinish = 5 };

    CDlgChoixOutil();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    int mode = 0;      // 0 create, 1 modify ("Terminé" offered), 2 layer links (all kinds)
    int category = 0;  // 1 engraving, 2 milling, 3 drilling, 4 3D roughing, 5 3D finishing
    MachiningRecord* record = nullptr;
    int action = 0;
    int toolCount = 0;
    const ToolStoreEntry* tools = nullptr;
    int selection = -1;  // index in tools

private:
    // The tools of one kind (1 engraving, 2 milling, 3 drilling), and the
    // record's kind adjusted to it.
    void FillList(int toolKind);
    // The selection from the list; false when none (message 30058 when one
    // is required).
    bool TakeSelection(bool required = true);
    int m_radio = -1;
};
