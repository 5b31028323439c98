// Armatelier: the tool, material and cutting-data store editor, started by
// the editor's command Usinage > "Magasin d'outils et matériaux".
#include "editor/armatelier/Armatelier.h"
#include "editor/armatelier/ArmatelierDlg.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"
#include "platform/ui/App.h"

namespace {

class CArmatelierApp : public ui::WinApp {
public:
    // The program's own name titles its messages; the stores are the editor's, named by the
    // editor's settings.
    CArmatelierApp() : ui::WinApp("Armatelier") {}
    bool InitInstance() override
    {
        armatelier::RegisterArmatelierStrings();
        ui::RegisterFrameworkStrings();
        SetRegistryKey("Ostrevia\\Zephan");
        platform::Profile editorSettings("Velmar");
        SetExitCode(armatelier::RunArmatelier(editorSettings, platform::RootFolder()));
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    CArmatelierApp app;
    return app.Run(argc, argv);
}
