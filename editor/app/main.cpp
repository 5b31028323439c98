// Velmar3d: the CAD/CAM editor.
#include "editor/app/CaoApp.h"
#include "platform/base/HeapTuning.h"

int main(int argc, char** argv)
{
    platform::KeepFreedHeapMemory();
    velmar::CCaoApp app;
    const int code = app.Run(argc, argv);
    // A start that handed its file over tells whether the running editor took it.
    return app.HandedOver() ? app.HandOverExitCode() : code;
}
