#pragma once
// What the program asks of the simulation kit. The program installs a kit that forwards to the
// kit's facade (ProgramKit, control_app_ui); until then, and in tests of the logic, a kit that
// draws nothing answers; tests install a kit that records the calls.
#include <string>

namespace ui {
class DrawingSurface;
}

namespace rastor {

// An arc of the toolpath: swept counter-clockwise seen from the tip of its unit axis.
struct KitArc {
    float centre[3] = {0, 0, 0};
    float axis[3] = {0, 0, 1};
    float radius = 0;
};

class SimulationKit {
public:
    virtual ~SimulationKit() = default;
    virtual int KitInit(int red, int green, int blue, int shades, const std::string& machineFile)
    {
        (void)red; (void)green; (void)blue; (void)shades; (void)machineFile;
        return 0;
    }
    // window: the QWidget the kit draws into.
    virtual int KitAttachWindow(void* window, int width, int height, int mode)
    {
        (void)window; (void)width; (void)height; (void)mode;
        return 0;
    }
    // The kit drawn straight into a drawing surface of the program (the dashboard's), which
    // paints its own drawing over the kit's picture.
    virtual int KitAttachSurface(ui::DrawingSurface* surface, int width, int height, int mode)
    {
        (void)surface; (void)width; (void)height; (void)mode;
        return 0;
    }
    virtual void ViewFitAll(int view, int flags) { (void)view; (void)flags; }
    virtual void KitRedraw(int view, int flags) { (void)view; (void)flags; }
    virtual void KitDisplayMode(int mode) { (void)mode; }

    // A new toolpath: the loaded program's store and stock cleared, context 0 current, the
    // store opened for writing.
    virtual void BeginToolpath() {}
    // The loaded program cleared away (unload): nothing left to draw.
    virtual void ClearToolpath() {}
    // Move kinds: 0 rapid, 1 feed. 0, or -1 when the store refused it.
    virtual int ToolpathAddMove(int tool, int kind, const float point[3], int block)
    {
        (void)tool; (void)kind; (void)point; (void)block;
        return 0;
    }
    virtual int ToolpathAddArc(int tool, const KitArc& arc, const float end[3], int block)
    {
        (void)tool; (void)arc; (void)end; (void)block;
        return 0;
    }
    virtual void KitEndToolpath() {}
    // values: diameter, corner radius (conical: point angle in degrees), cutting length,
    // total length.
    virtual void KitToolDefineMill(int number, const float values[4]) { (void)number; (void)values; }
    virtual void KitToolDefineConical(int number, const float values[4]) { (void)number; (void)values; }
    virtual void KitSetToolColour(int tool, int red, int green, int blue)
    {
        (void)tool; (void)red; (void)green; (void)blue;
    }
    virtual void KitSetStockColour(int red, int green, int blue) { (void)red; (void)green; (void)blue; }
    // The stock box: x y z minima then maxima.
    virtual int ModelMakeBox(const float bounds[6]) { (void)bounds; return 0; }
    virtual void ViewCentreOnStock() {}
    virtual void KitMinSweepLength(float length) { (void)length; }
    virtual void KitSimStartLinkIndex(int index) { (void)index; }
    // The kit's image copied to the screen again (removes what was drawn over it).
    virtual void KitBlit() {}
    // The dashboard's presentation: the travel box in model slot 1, the solid switch, the
    // model slots shown, the view turned and centred, the picture shown again.
    virtual int ModelMakeBox(int slot, const float bounds[6]) { (void)slot; (void)bounds; return 0; }
    virtual void ModelSlotClear(int slot) { (void)slot; }
    virtual void KitShowModelSlots(int on) { (void)on; }
    virtual void KitSolidMode(int on) { (void)on; }
    // The further display field of the dashboard: 0 while it is open, -1 after.
    virtual void KitDashboardField(int value) { (void)value; }
    // A colour by its text ("#RRGGBB") with the kit's shades; its index.
    virtual int KitColorAlloc(const std::string& colour) { (void)colour; return 0; }
    virtual void KitOutlineColour(int index) { (void)index; }
    // The current view's projection of model millimetres to the window's pixels: screen
    // x = offsetX + scale * (axisX . p), y = offsetY - scale * (axisY . p).
    virtual bool ViewProjection(double axisX[3], double axisY[3], double& scale, double& offsetX,
                                double& offsetY)
    {
        (void)axisX; (void)axisY; (void)scale; (void)offsetX; (void)offsetY;
        return false;
    }
    // The on-screen simulation of the run window (kit context 0) and its view.
    // 1 when the display position moved past `distance` toward `block`.
    virtual int KitSimAdvanceByDistance(int block, float distance) { (void)block; (void)distance; return 0; }
    // The simulation put back at the first stored move.
    virtual void KitSimGotoFirstLink() {}
    virtual void KitSimSetStartLink(int flag) { (void)flag; }
    virtual void KitGetToolPosition(float out[3]) { out[0] = out[1] = out[2] = 0; }
    // The material removal of the run window (stock of model slot 0, context 0): started again
    // from the first link with all material back.
    virtual void KitSimRestart() {}
    // The machine state put back where the removal stands (after the wireframe was shown).
    virtual void KitSimResume() {}
    // Material removed by the moves up to `block`; 1 when the next motion is a rapid (the tool
    // is placed there and the caller draws it), else 0.
    virtual int KitSimCutLink(int block) { (void)block; return 0; }
    virtual void KitSimDrawTool() {}
    // The part of the toolpath already run drawn apart.
    virtual void KitShowDone(bool on) { (void)on; }
    // 0 machine, 1 toolpath, 2 material removal.
    virtual void KitSetViewMode(int mode) { (void)mode; }
    virtual bool KitHasMachineModel() { return false; }
    // The program ends: the kit gives back what it holds and draws nothing more.
    virtual void KitShutdown() {}
    virtual void KitShowStock(bool on) { (void)on; }
    virtual void KitMonochrome(bool on) { (void)on; }
    virtual void KitRefresh() {}
    // 0 top, 1 side, 2 front, 3 isometric.
    virtual void ViewStandard(int kind) { (void)kind; }
    // Axis 1 X, 2 Y, 3 Z of the screen.
    virtual void ViewRotate(int axis, double degrees) { (void)axis; (void)degrees; }
    virtual void ViewRotateInt(int degrees, int axis) { (void)degrees; (void)axis; }
    virtual void ViewZoomWindow(int x0, int y0, int x1, int y1) { (void)x0; (void)y0; (void)x1; (void)y1; }
    virtual void ViewZoomCentre(float factor) { (void)factor; }
    virtual void ViewPan(int dx, int dy) { (void)dx; (void)dy; }
};

SimulationKit& Kit();
// Installs a kit (nullptr: the default one). The caller keeps ownership.
void SetKit(SimulationKit* kit);

}  // namespace rastor
