#include "editor/armatelier/Armatelier.h"

#include "editor/armatelier/ArmatelierDlg.h"
#include "editor/armatelier/StoreSet.h"
#include "platform/base/StringTable.h"
#include "platform/ui/MessageBox.h"

namespace armatelier {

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
    CArmatelierDlg dlg(stores);
    return dlg.DoModal() == -1 ? 1 : 0;
}

}  // namespace armatelier
