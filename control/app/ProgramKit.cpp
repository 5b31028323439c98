// The program's simulation kit: Rastor's calls forwarded to the kit's facade, drawing on a
// surface laid over the main form's drawing area.
#include <QWidget>

#include <memory>

#include "control/app/ProgramKit.h"
#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/render/KitViews.h"
#include "platform/base/Paths.h"
#include "platform/ui/DrawingSurface.h"

namespace rastor {

namespace sim = control::sim;

namespace {

class FacadeKit : public SimulationKit {
public:
    int KitInit(int red, int green, int blue, int shades, const std::string& machineFile) override
    {
        // The kit's data ships below the program's root folder, in the program's own folder.
        sim::KitSetBaseFolder(platform::JoinPath(platform::RootFolder(), "Rastor"));
        return sim::KitInit(uint8_t(red), uint8_t(green), uint8_t(blue), shades, machineFile.c_str());
    }
    int KitAttachWindow(void* window, int width, int height, int mode) override
    {
        auto* parent = static_cast<QWidget*>(window);
        if (parent == nullptr || sim::KitInitDone != 1)
            return -1;
        if (!surface_ || surface_->Widget() == nullptr || surface_->Widget()->parentWidget() != parent)
            surface_ = std::make_unique<ui::DrawingSurface>(parent, 0, platform::gfx::RECT{0, 0, width, height});
        surface_->MoveWindow({0, 0, width, height});
        surface_->Show(true);
        sim::KitAttachWindow(surface_.get(), width, height, mode);
        return 0;
    }
    void ViewFitAll(int view, int flags) override { sim::ViewFitAll(view, flags); }
    void KitRedraw(int, int) override
    {
        if (sim::KitInitDone == 1)
            sim::KitRedraw(nullptr, nullptr);
    }
    void KitDisplayMode(int mode) override { sim::KitDisplayMode = mode; }
    void BeginToolpath() override
    {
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
        if (sim::KitInitDone != 1)
            return;
        sim::ModelSlotClear(sim::KitModelSlots[0], 1);
        sim::KitSelectContext(0);
        sim::KitDrawnViewMode = -1;
        sim::KitRedraw(nullptr, nullptr);
    }
    int ToolpathAddMove(int tool, int kind, const float point[3], int block) override
    {
        return sim::ToolpathAddMove(tool, kind, point, block);
    }
    int ToolpathAddArc(int tool, const KitArc& arc, const float end[3], int block) override
    {
        sim::KitArcRecord record{};
        for (int i = 0; i < 3; ++i) {
            record.centre[i] = arc.centre[i];
            record.axis[i] = arc.axis[i];
        }
        record.radius = arc.radius;
        return sim::ToolpathAddArc(tool, record, end, block);
    }
    void KitEndToolpath() override { sim::KitEndToolpath(); }
    void KitToolDefineMill(int number, const float values[4]) override { sim::KitToolDefineMill(number, values, -1); }
    void KitToolDefineConical(int number, const float values[4]) override
    {
        sim::KitToolDefineConical(number, values, -1);
    }
    void KitSetToolColour(int tool, int r, int g, int b) override
    {
        sim::KitSetToolColour(tool, uint8_t(r), uint8_t(g), uint8_t(b));
    }
    void KitSetStockColour(int r, int g, int b) override { sim::KitSetStockColour(uint8_t(r), uint8_t(g), uint8_t(b)); }
    int ModelMakeBox(const float bounds[6]) override
    {
        sim::ModelSlotClear(sim::KitModelSlots[0], 1);
        return sim::ModelMakeBox(0, bounds);
    }
    void ViewCentreOnStock() override
    {
        sim::KitShowStock = 1;
        sim::ViewCentreOnStock();
        sim::KitShowStock = 0;
    }
    void KitMinSweepLength(float length) override { sim::KitMinSweepLength = length; }
    void KitSimStartLinkIndex(int index) override { sim::KitSimStartLinkIndex = index; }
    void KitBlit() override
    {
        if (sim::KitInitDone == 1)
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
    }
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
    void KitShowStock(bool on) override { sim::KitShowStock = on ? 1 : 0; }
    void KitMonochrome(bool on) override { sim::KitMonochrome = on ? 1 : 0; }
    void KitRefresh() override
    {
        if (sim::KitInitDone == 1)
            sim::KitRefresh();
    }
    void ViewStandard(int kind) override
    {
        if (sim::KitInitDone != 1)
            return;
        sim::KitLock lock(sim::KitMutex());
        sim::ViewSetStandard(sim::CurrentView(), kind);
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

private:
    std::unique_ptr<ui::DrawingSurface> surface_;
};

}  // namespace

SimulationKit& ProgramKit()
{
    static FacadeKit kit;
    return kit;
}

}  // namespace rastor
