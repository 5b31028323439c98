// The program's simulation kit: Rastor's calls forwarded to the kit's facade, drawing on a
// surface laid over the main form's drawing area.
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "control/app/ProgramKit.h"
#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitSweep.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"
#include "control/app/Helpers.h"
#include "platform/ui/Commands.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"

namespace rastor {

namespace sim = control::sim;

namespace {

// A kit that did not start (its data not found) draws nothing and stores nothing, as the
// program's default kit: the load and the run go on without the picture.
bool Started() { return sim::KitInitDone == 1; }

// The kit's own messages (a control file it cannot open or read, a colour it does not know, a
// fatal error) shown to Rastor's user as boxes. The kit may report while it holds its lock on a
// thread of the run: such a box is queued to the UI thread rather than waited for. While the
// kit starts, its messages are gathered and each told once (it reads its control file for each
// of its contexts).
std::vector<std::string>* g_startMessages = nullptr;

void ShowKitMessage(const std::string& text, const std::string& caption)
{
    auto show = [text, caption] { ui::MessageBox(text, caption, ui::MB_OK | ui::MB_ICONEXCLAMATION); };
    if (ui::IsUiThread())
        show();
    else
        QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
}

void InstallKitMessageBoxes()
{
    sim::KitSetMessageBoxHook([](const std::string& text, const std::string& caption, unsigned) {
        if (g_startMessages == nullptr)
            ShowKitMessage(text, caption);
        else if (std::find(g_startMessages->begin(), g_startMessages->end(), text) == g_startMessages->end())
            g_startMessages->push_back(text);
        return ui::IDOK;
    });
}

class FacadeKit : public SimulationKit {
public:
    int KitInit(int red, int green, int blue, int shades, const std::string& machineFile) override
    {
        InstallKitMessageBoxes();
        sim::KitSetBaseFolder(ShippedDataFolder());
        std::vector<std::string> told;
        g_startMessages = &told;
        const int result = sim::KitInit(uint8_t(red), uint8_t(green), uint8_t(blue), shades, machineFile.c_str());
        g_startMessages = nullptr;
        for (const std::string& text : told)
            ShowKitMessage(text, "");
        return result;
    }
    int KitAttachWindow(void* window, int width, int height, int mode) override
    {
        auto* parent = static_cast<QWidget*>(window);
        if (parent == nullptr || !Started())
            return -1;
        if (!surface_ || surface_->Widget() == nullptr || surface_->Widget()->parentWidget() != parent)
            surface_ = std::make_unique<ui::DrawingSurface>(parent, 0, platform::gfx::RECT{0, 0, width, height});
        surface_->MoveWindow({0, 0, width, height});
        surface_->Show(true);
        sim::KitLock lock(sim::KitMutex());
        // A new size of the run window's picture brings back only a view of the part: a machine
        // shown stays shown, refitted with the others.
        const bool machineShown = sim::KitViewMode == 0 && sim::KitAttachMode == 2 && mode == 2;
        sim::KitAttachWindow(surface_.get(), width, height, mode);
        if (machineShown)
            sim::KitViewMode = 0;
        return 0;
    }
    int KitAttachSurface(ui::DrawingSurface* surface, int width, int height, int mode) override
    {
        sim::KitLock lock(sim::KitMutex());
        if (surface == nullptr || !Started())
            return -1;
        sim::KitAttachWindow(surface, width, height, mode);
        return 0;
    }
    void ViewFitAll(int view, int flags) override
    {
        if (Started())
            sim::ViewFitAll(view, flags);
    }
    void KitRedraw(int, int) override
    {
        if (Started())
            sim::KitRedraw(nullptr, nullptr);
    }
    void KitDisplayMode(int mode) override { sim::KitDisplayMode = mode; }
    void BeginToolpath() override
    {
        if (!Started())
            return;
        ClearToolpath();
        sim::KitRedraw(nullptr, nullptr);
        sim::KitSelectContext(0);
        sim::KitEtats[0].dual = 1;
        sim::KitFileSlots[0].active = 1;
        sim::KitCurrentFileSlot = 0;
        sim::putfile(4, nullptr);
    }
    void ClearToolpath() override
    {
        if (!Started())
            return;
        sim::ModelSlotClear(sim::KitModelSlots[0], 1);
        sim::KitSelectContext(0);
        sim::KitDrawnViewMode = -1;
        sim::KitRedraw(nullptr, nullptr);
    }
    int ToolpathAddMove(int tool, int kind, const float point[3], int block) override
    {
        return Started() ? sim::ToolpathAddMove(tool, kind, point, block) : 0;
    }
    int ToolpathAddArc(int tool, const KitArc& arc, const float end[3], int block) override
    {
        if (!Started())
            return 0;
        sim::KitArcRecord record{};
        for (int i = 0; i < 3; ++i) {
            record.centre[i] = arc.centre[i];
            record.axis[i] = arc.axis[i];
        }
        record.radius = arc.radius;
        return sim::ToolpathAddArc(tool, record, end, block);
    }
    void KitEndToolpath() override
    {
        if (Started())
            sim::KitEndToolpath();
    }
    void KitToolDefineMill(int number, const float values[4]) override
    {
        if (Started())
            sim::KitToolDefineMill(number, values, -1);
    }
    void KitToolDefineConical(int number, const float values[4]) override
    {
        if (Started())
            sim::KitToolDefineConical(number, values, -1);
    }
    void KitSetToolColour(int tool, int r, int g, int b) override
    {
        if (Started())
            sim::KitSetToolColour(tool, uint8_t(r), uint8_t(g), uint8_t(b));
    }
    void KitSetStockColour(int r, int g, int b) override
    {
        if (Started())
            sim::KitSetStockColour(uint8_t(r), uint8_t(g), uint8_t(b));
    }
    int ModelMakeBox(const float bounds[6]) override
    {
        if (!Started())
            return 0;
        sim::ModelSlotClear(sim::KitModelSlots[0], 1);
        return sim::ModelMakeBox(0, bounds);
    }
    void ViewCentreOnStock() override
    {
        // The model slots are shown while the view is centred; a dashboard that shows them
        // keeps them shown.
        sim::KitLock lock(sim::KitMutex());
        if (!Started())
            return;
        const std::int32_t shown = sim::KitShowStock;
        sim::KitShowStock = 1;
        sim::ViewCentreOnStock();
        sim::KitShowStock = shown;
    }
    void KitMinSweepLength(float length) override { sim::KitMinSweepLength = length; }
    void KitSimStartLinkIndex(int index) override { sim::KitSimStartLinkIndex = index; }
    void KitBlit() override
    {
        if (Started())
            sim::KitBlit();
    }

    int KitSimAdvanceByDistance(int block, float distance) override
    {
        if (sim::KitInitDone != 1)
            return 0;
        return sim::KitSimAdvanceByDistance(0, block, distance);
    }
    void KitSimGotoFirstLink() override
    {
        if (sim::KitInitDone != 1)
            return;
        sim::KitLock lock(sim::KitMutex());
        const int first = sim::StoreSeekLink(0, -1, 0, 1);
        if (first >= 0)
            sim::KitSimGotoLink(0, first);
        // A run starts here: from now on the pixels a cut changes are drawn as it cuts.
        sim::KitSimRunFlag = 1;
    }
    void KitSimRestart() override
    {
        if (sim::KitInitDone == 1)
            sim::KitSimRestart();
    }
    void KitSimResume() override
    {
        if (sim::KitInitDone == 1)
            sim::KitSimResume();
    }
    int KitSimCutLink(int block) override
    {
        if (sim::KitInitDone != 1)
            return 0;
        sim::KitLock lock(sim::KitMutex());
        return sim::KitSimCutLink(0, block);
    }
    void KitSimDrawTool() override
    {
        if (sim::KitInitDone == 1)
            sim::KitSimDrawTool();
    }
    void KitShowDone(bool on) override { sim::KitShowDone = on ? 1 : 0; }
    void KitSimSetStartLink(int flag) override
    {
        if (sim::KitInitDone == 1)
            sim::KitSimSetStartLink(flag);
    }
    void KitGetToolPosition(float out[3]) override
    {
        out[0] = out[1] = out[2] = 0;
        if (sim::KitInitDone == 1)
            sim::KitGetToolPosition(out);
    }
    void KitSetViewMode(int mode) override { sim::KitViewMode = mode; }
    bool KitHasMachineModel() override { return sim::KitHasMachineModel(); }
    void KitShutdown() override
    {
        sim::KitLock lock(sim::KitMutex());
        sim::KitShutdown();
        surface_.reset();
    }
    void KitShowStock(bool on) override { sim::KitShowStock = on ? 1 : 0; }
    void KitMonochrome(bool on) override { sim::KitMonochrome = on ? 1 : 0; }
    void KitRefresh() override
    {
        if (sim::KitInitDone == 1)
            sim::KitRefresh();
    }
    void ViewStandard(int kind) override
    {
        if (sim::KitInitDone == 1)
            sim::ViewShowStandard(kind);
    }
    void ViewRotate(int axis, double degrees) override
    {
        if (sim::KitInitDone == 1)
            sim::ViewRotate(axis, degrees);
    }
    void ViewRotateInt(int degrees, int axis) override
    {
        if (sim::KitInitDone == 1)
            sim::ViewRotateInt(degrees, axis);
    }
    void ViewZoomWindow(int x0, int y0, int x1, int y1) override
    {
        if (sim::KitInitDone == 1)
            sim::ViewZoomWindow(x0, y0, x1, y1);
    }
    void ViewZoomCentre(float factor) override
    {
        if (sim::KitInitDone == 1)
            sim::ViewZoomCentre(&factor);
    }
    void ViewPan(int dx, int dy) override
    {
        if (sim::KitInitDone != 1)
            return;
        sim::KitLock lock(sim::KitMutex());
        sim::CurrentView().offsetX += float(dx);
        sim::CurrentView().offsetY += float(dy);
    }
    int ModelMakeBox(int slot, const float bounds[6]) override
    {
        sim::KitLock lock(sim::KitMutex());
        if (!Started())
            return 0;
        if (slot < 0 || slot >= sim::kModelSlots || sim::ModelMakeBox(slot, bounds) != 0)
            return -1;
        // A box of its own (the dashboard's travel) is drawn as its edges, in the outline
        // colour once one was chosen, whatever the solid switch says of the other bodies.
        sim::ENT& body = sim::KitModelSlots[slot].body;
        body.displayMode = 0;
        if (outline_ >= 0)
            for (std::int32_t i = 0; i < body.elementCount; ++i)
                body.elements[i].colour = std::int16_t(outline_);
        return 0;
    }
    void ModelSlotClear(int slot) override
    {
        sim::KitLock lock(sim::KitMutex());
        if (Started() && slot >= 0 && slot < sim::kModelSlots)
            sim::ModelSlotClear(sim::KitModelSlots[slot], 1);
    }
    void KitShowModelSlots(int on) override
    {
        sim::KitLock lock(sim::KitMutex());
        sim::KitShowStock = on != 0 ? 1 : 0;
    }
    void KitSolidMode(int on) override
    {
        sim::KitLock lock(sim::KitMutex());
        sim::KitRenderMode = on == 1 || on == 2 ? on : 0;
    }
    // Nothing in our kit depends on the dashboard being open: the field has no effect here.
    void KitDashboardField(int) override {}
    int KitColorAlloc(const std::string& colour) override
    {
        sim::KitLock lock(sim::KitMutex());
        return sim::KitColorAlloc(colour.c_str(), sim::KitShades);
    }
    void KitOutlineColour(int index) override
    {
        sim::KitLock lock(sim::KitMutex());
        outline_ = index;
    }
    bool ViewProjection(double axisX[3], double axisY[3], double& scale, double& offsetX, double& offsetY) override
    {
        sim::KitLock lock(sim::KitMutex());
        // Only a kit bound to a window has a picture to draw over.
        if (!Started() || sim::KitCurrentWindow < 0)
            return false;
        const sim::KitView& view = sim::CurrentView();
        for (int i = 0; i < 3; ++i) {
            axisX[i] = view.rotation.m[i];
            axisY[i] = view.rotation.m[3 + i];
        }
        scale = view.scale;
        offsetX = view.offsetX;
        offsetY = view.offsetY;
        return true;
    }

private:
    std::unique_ptr<ui::DrawingSurface> surface_;
    std::int32_t outline_ = -1;
};

}  // namespace

SimulationKit& ProgramKit()
{
    static FacadeKit kit;
    return kit;
}

}  // namespace rastor
