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
};

SimulationKit& Kit();
// Installs a kit (nullptr: the default one). The caller keeps ownership.
void SetKit(SimulationKit* kit);

}  // namespace rastor
