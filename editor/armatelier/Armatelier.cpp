#include "editor/armatelier/Armatelier.h"

#include "editor/armatelier/ArmatelierDlg.h"
#include "editor/armatelier/StoreSet.h"
#include "platform/base/StringTable.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/MessageBox.h"

namespace armatelier {

namespace {

// The part of the stores' page that tells about a window's fields.
std::string HelpPageForWindow(unsigned windowId)
{
    switch (windowId) {
    case kToolDialog: return "magasins.html#outil";
    case kMaterialDialog: return "magasins.html#materiau";
    case kCuttingDialog: return "magasins.html#coupe";
    default: return "magasins.html#fenetre";
    }
}

// F1 in any of the program's windows: the guide's page on the stores, at that window's fields,
// from the guide below the suite's root folder; a guide that is not there is told, naming it.
void ShowStoreHelp(const std::string& rootFolder, unsigned windowId)
{
    const std::string page = HelpPageForWindow(windowId);
    if (ui::ShowHelpPage(rootFolder, page))
        return;
    const std::string file = rootFolder + "/AIDE/" + page.substr(0, page.find('#'));
    ui::AfxMessageBox(ui::FormatText(platform::LoadString(685), {file}), ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

}  // namespace

int RunArmatelier(platform::Profile& profile, const std::string& rootFolder)
{
    StoreSet stores;
    stores.Load(StoreSettingPath(profile, rootFolder, "OutPath"), StoreSettingPath(profile, rootFolder, "MatPath"));
    const std::pair<const StoreFile*, const char*> files[] = {
        {&stores.Tools(), "OutPath"}, {&stores.Materials(), "MatPath"}, {&stores.CuttingData(), "OutPath"}};
    for (const auto& [file, setting] : files) {
        if (file->Usable())
            continue;
        // The cutting data of a tool store that is not named is the same fault, told once.
        if (file == &stores.CuttingData() && stores.Tools().path.empty())
            continue;
        // The reason goes on a line of its own: what the user has to mend.
        const std::string text = file->path.empty()
                                     ? ui::FormatText(platform::LoadString(684), {setting})
                                     : ui::FormatText(platform::LoadString(680), {file->path}) +
                                           (file->reason.empty() ? std::string() : "\n" + file->reason);
        ui::AfxMessageBox(text, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    ui::SetWindowHelpHandler([rootFolder](unsigned id) { ShowStoreHelp(rootFolder, id); });
    CArmatelierDlg dlg(stores);
    const int result = dlg.DoModal();
    ui::SetWindowHelpHandler(nullptr);
    return result == -1 ? 1 : 0;
}

}  // namespace armatelier
