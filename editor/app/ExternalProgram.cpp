/*
 * Starts another program and polls it until it ends, while the editor goes on handling its own
 * events. RunExternalProgram returns the code delivered by Poll, or a special value when the
 * program cannot start or the user stops it. Error output goes through ErrorCapture, whose
 * destructor fills the caller's string, so that text is ready only once the function has returned.
 */
#include "editor/app/ExternalProgram.h"

#include "editor/machining/DlgProgression.h"
#include "platform/system/Process.h"
#include "platform/ui/EventPump.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace velmar {

namespace {

// An unnamed file the program's error output goes to, read once the program has ended: a file
// never fills up as a pipe would while the editor is busy elsewhere.
class ErrorCapture {
public:
    explicit ErrorCapture(std::string* text) : text_(text)
    {
        if (text_ != nullptr)
            file_ = std::tmpfile();
    }
    ~ErrorCapture()
    {
        if (file_ == nullptr)
            return;
        std::rewind(file_);
        char buffer[4096];
        size_t n = 0;
        // At most 65536 bytes are kept: the size is tested before each read, and the last block is
        // cut to the room left.
        while (text_->size() < kMaxBytes && (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_->append(buffer, std::min(n, kMaxBytes - text_->size()));
        std::fclose(file_);
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    int Fd() const { return file_ != nullptr ? ::fileno(file_) : -1; }

private:
    static constexpr size_t kMaxBytes = 64 * 1024;
    std::string* text_;
    std::FILE* file_ = nullptr;
};

}  // namespace

int RunExternalProgram(const std::vector<std::string>& argv, bool stoppable, std::string* errorText)
{
    if (errorText != nullptr)
        errorText->clear();
    // Declared before child and therefore destroyed after it, so the file is read when the process
    // object is already gone.
    ErrorCapture capture(errorText);
    platform::ChildProcess child;
    if (!child.Start(argv, "", capture.Fd())) {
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
