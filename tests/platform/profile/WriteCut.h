#pragma once
// A program killed after its first `allowed` settings writes: every later write of this process
// is refused (it fails and changes nothing) until the cut ends with this object.
#include <atomic>
#include <memory>

#include "platform/profile/Profile.h"

namespace zephan_test_support {

class SettingsWriteCut {
public:
    explicit SettingsWriteCut(int allowed) : state_(std::make_shared<State>())
    {
        state_->left = allowed;
        platform::Profile::SetWriteGate([s = state_] {
            if (s->left > 0) {
                --s->left;
                return true;
            }
            ++s->refused;
            return false;
        });
    }
    ~SettingsWriteCut() { platform::Profile::SetWriteGate(nullptr); }
    SettingsWriteCut(const SettingsWriteCut&) = delete;
    SettingsWriteCut& operator=(const SettingsWriteCut&) = delete;

    // The writer had more to write than the cut let through.
    bool Cut() const { return state_->refused > 0; }

private:
    struct State {
        std::atomic<int> left{0};
        std::atomic<int> refused{0};
    };
    std::shared_ptr<State> state_;
};

}  // namespace zephan_test_support
