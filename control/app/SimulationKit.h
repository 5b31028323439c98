#pragma once
// What the program asks of the simulation kit. The program's default kit draws nothing until
// the kit's facade is linked in; tests install a kit that records the calls.
#include <string>

namespace rastor {

class SimulationKit {
public:
    virtual ~SimulationKit() = default;
    virtual int KitInit(int red, int green, int blue, int shades, const std::string& machineFile)
    {
        (void)red; (void)green; (void)blue; (void)shades; (void)machineFile;
        return 0;
    }
    virtual int KitAttachWindow(void* window, int width, int height, int mode)
    {
        (void)window; (void)width; (void)height; (void)mode;
        return 0;
    }
    virtual void ViewFitAll(int view, int flags) { (void)view; (void)flags; }
    virtual void KitRedraw(int view, int flags) { (void)view; (void)flags; }
    virtual void KitDisplayMode(int mode) { (void)mode; }

    // The dashboard's presentation: the travel box in model slot 1, the solid switch, the
    // model slots shown, the view turned and centred, the picture shown again.
    virtual void KitBlit() {}
    virtual int ModelMakeBox(int slot, const float bounds[6]) { (void)slot; (void)bounds; return 0; }
    virtual void ModelSlotClear(int slot) { (void)slot; }
    virtual void KitShowModelSlots(int on) { (void)on; }
    virtual void KitSolidMode(int on) { (void)on; }
    // The further display field of the dashboard: 0 while it is open, -1 after.
    virtual void KitDashboardField(int value) { (void)value; }
    // Axis 1 X, 2 Y, 3 Z.
    virtual void ViewRotate(double degrees, int axis) { (void)degrees; (void)axis; }
    virtual void ViewCentreOnStock() {}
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
};

SimulationKit& Kit();
// Installs a kit (nullptr: the default one). The caller keeps ownership.
void SetKit(SimulationKit* kit);

}  // namespace rastor
