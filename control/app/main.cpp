// Rastor: the machine-control program.
#include "control/app/ProgramKit.h"
#include "control/app/RastorUi.h"

int main(int argc, char** argv)
{
    // The kit is set before the application object is built, so its constructor can already use
    // it.
    rastor::SetKit(&rastor::ProgramKit());
    rastor::CModulePilotageApp app;
    const int code = app.Run(argc, argv);
    return app.HandedOver() ? 0 : code;
}
