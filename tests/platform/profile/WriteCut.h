#pragma once
// A program killed after its first `allowed` settings writes: every later write of a settings
// file in this process is refused (it fails and changes nothing) until the cut ends with this
// object. Other files are written as usual.
#include <atomic>
#include <string>

#include "platform/base/FileAccess.h"

namespace zephan_test_support {

class SettingsWriteCut {
public:
    explicit SettingsWriteCut(int allowed)
    {
        Left() = allowed;
        Refused() = 0;
        platform::SetWriteGate(&Gate);
    }
    ~SettingsWriteCut() { platform::SetWriteGate(nullptr); }
    SettingsWriteCut(const SettingsWriteCut&) = delete;
    SettingsWriteCut& operator=(const SettingsWriteCut&) = delete;

    // The writer had more to write than the cut let through.
    bool Cut() const { return Refused() > 0; }

private:
    static std::atomic<int>& Left()
    {
        static std::atomic<int> left{0};
        return left;
    }
    static std::atomic<int>& Refused()
    {
        static std::atomic<int> refused{0};
        return refused;
    }
    static bool Gate(const std::string& path)
    {
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".ini") != 0) return true;
        if (Left().fetch_sub(1) > 0) return true;
        ++Refused();
        return false;
    }
};

}  // namespace zephan_test_support
