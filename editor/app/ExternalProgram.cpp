#include "editor/app/ExternalProgram.h"

#include "editor/machining/DlgProgression.h"
#include "platform/system/Process.h"
#include "platform/ui/EventPump.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace velmar {

int RunExternalProgram(const std::vector<std::string>& argv, bool stoppable)
{
    platform::ChildProcess child;
    if (!child.Start(argv)) {
        std::fprintf(stderr, "Velmar3d : %s ne peut pas être lancé.\n", argv.empty() ? "" : argv[0].c_str());
        return kProgramCannotStart;
    }
    int code = 0;
    if (!stoppable) {
        while (!child.Poll(code)) {
            ui::PumpPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return code;
    }
    CDlgProgression progress;
    progress.Create("");
    progress.Show();
    while (!child.Poll(code)) {
        progress.PumpMessages();
        if (progress.IsCancelled()) {
            child.Terminate();
            code = kProgramStopped;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    progress.Destroy();
    return code;
}

}  // namespace velmar
