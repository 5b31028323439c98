// Armatelier: the tool, material and cutting-data store editor, started by
// the editor's command Usinage > "Magasin d'outils et matériaux".
#include "editor/armatelier/Armatelier.h"
#include "editor/armatelier/ArmatelierDlg.h"
#include "platform/base/Paths.h"
#include "platform/ui/App.h"

namespace {

class CArmatelierApp : public ui::WinApp {
public:
    // The stores are the editor's: its settings name them.
    CArmatelierApp() : ui::WinApp("Velmar") {}
    bool InitInstance() override
    {
        armatelier::RegisterArmatelierStrings();
        ui::RegisterFrameworkStrings();
        SetRegistryKey("Ostrevia\\Zephan");
        SetExitCode(armatelier::RunArmatelier(GetProfile(), platform::RootFolder()));
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    CArmatelierApp app;
    return app.Run(argc, argv);
}
