#include "devices/FramedEmulator.h"

#include <chrono>

namespace devices {

namespace {
constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kDc1 = 0x11;
// A frame interrupted for longer than this is abandoned, as a controller's receiver would.
constexpr int kInterByteTimeoutMs = 60;

void Checks(const std::string& text, uint8_t& sum, uint8_t& x) {
    sum = 0;
    x = 0;
    for (char c : text) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        x ^= static_cast<uint8_t>(c);
    }
}
}  // namespace

FramedEmulator::FramedEmulator() = default;
FramedEmulator::~FramedEmulator() { Stop(); }

bool FramedEmulator::Start() {
    Stop();
    if (!pty_.Open()) return false;
    stop_ = false;
    hungUp_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void FramedEmulator::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.Close();
}

std::string FramedEmulator::DevicePath() const { return pty_.SlavePath(); }

void FramedEmulator::SetReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mutex_);
    replies_[command] = reply;
}
void FramedEmulator::SetReplyHandler(std::function<bool(const std::string&, std::string&)> handler) {
    std::lock_guard<std::mutex> l(mutex_);
    handler_ = std::move(handler);
}
void FramedEmulator::SetReplyWithEot(bool eot) {
    std::lock_guard<std::mutex> l(mutex_);
    replyEot_ = eot;
}
void FramedEmulator::SetStateLetter(char letter) {
    std::lock_guard<std::mutex> l(mutex_);
    stateLetter_ = letter;
}
void FramedEmulator::SetHoldExecution(bool hold) {
    std::lock_guard<std::mutex> l(mutex_);
    holdExecution_ = hold;
}
void FramedEmulator::ExecuteMotions(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    executed_ = std::min(queued_, executed_ + n);
}
void FramedEmulator::RefuseNextFrames(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    refuse_ = n;
}
void FramedEmulator::AnswerEotNextFrames(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    answerEot_ = n;
}
void FramedEmulator::DropNextAcks(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    dropAcks_ = n;
}
void FramedEmulator::CorruptNextReplies(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    corruptReplies_ = n;
}
void FramedEmulator::CorruptNextIncoming(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    corruptIncoming_ = n;
}
void FramedEmulator::SetAnswerDelayMs(int ms) {
    std::lock_guard<std::mutex> l(mutex_);
    delayMs_ = ms;
}
void FramedEmulator::SetStalled(bool stalled) {
    std::lock_guard<std::mutex> l(mutex_);
    stalled_ = stalled;
}
void FramedEmulator::HangUp() {
    std::lock_guard<std::mutex> l(mutex_);
    hungUp_ = true;
}
void FramedEmulator::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> l(mutex_);
    sent_ += bytes;
    pty_.Write(bytes.data(), bytes.size(), 500);
}

std::string FramedEmulator::ReceivedBytes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
}
std::string FramedEmulator::SentBytes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return sent_;
}
void FramedEmulator::ClearLogs() {
    std::lock_guard<std::mutex> l(mutex_);
    received_.clear();
    sent_.clear();
    accepted_.clear();
    acks_ = 0;
}
std::vector<std::string> FramedEmulator::AcceptedFrames() const {
    std::lock_guard<std::mutex> l(mutex_);
    return accepted_;
}
int FramedEmulator::MotionsQueued() const {
    std::lock_guard<std::mutex> l(mutex_);
    return queued_;
}
int FramedEmulator::MotionsExecuted() const {
    std::lock_guard<std::mutex> l(mutex_);
    return executed_;
}
int FramedEmulator::AcksReceived() const {
    std::lock_guard<std::mutex> l(mutex_);
    return acks_;
}
bool FramedEmulator::WaitAccepted(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return accepted_.size() >= count; });
}

void FramedEmulator::Run() {
    using Clock = std::chrono::steady_clock;
    auto lastByte = Clock::now();
    while (!stop_) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (hungUp_) {
                pty_.Close();
                return;
            }
        }
        uint8_t buf[256];
        long n = pty_.Read(buf, sizeof buf, 10);
        if (n < 0) return;
        auto now = Clock::now();
        if (n == 0) {
            if (rx_ != Rx::Idle &&
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastByte).count() > kInterByteTimeoutMs) {
                rx_ = Rx::Idle;
                text_.clear();
            }
            continue;
        }
        lastByte = now;
        for (long i = 0; i < n; ++i) OnByte(buf[i]);
    }
}

void FramedEmulator::OnByte(uint8_t b) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        received_.push_back(static_cast<char>(b));
    }
    switch (rx_) {
    case Rx::Idle:
        if (b == kStx) {
            text_.clear();
            rx_ = Rx::Text;
        } else if (b == kAck) {
            std::lock_guard<std::mutex> l(mutex_);
            ++acks_;
        }
        break;
    case Rx::Text:
        if (b == kEtx) {
            rx_ = Rx::Check1;
        } else if (b == kStx) {
            text_.clear();
        } else {
            std::lock_guard<std::mutex> l(mutex_);
            if (corruptIncoming_ > 0) {
                --corruptIncoming_;
                b ^= 0x20;
            }
            text_.push_back(static_cast<char>(b));
        }
        break;
    case Rx::Check1:
        check1_ = b;
        rx_ = Rx::Check2;
        break;
    case Rx::Check2:
        rx_ = Rx::Idle;
        OnFrame(text_, check1_, b);
        text_.clear();
        break;
    }
}

void FramedEmulator::OnFrame(const std::string& text, uint8_t c1, uint8_t c2) {
    uint8_t sum = 0, x = 0;
    Checks(text, sum, x);
    std::string answer;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (stalled_) return;
        if (sum != c1 || x != c2) {
            answer.push_back(static_cast<char>(kDc1));
        } else if (refuse_ > 0) {
            --refuse_;
            answer.push_back(static_cast<char>(kDc1));
        } else if (answerEot_ > 0) {
            --answerEot_;
            answer.push_back(static_cast<char>(kEot));
        } else {
            accepted_.push_back(text);
            if (text.rfind("R/", 0) == 0) {
                ++queued_;
                if (!holdExecution_) ++executed_;
            }
            if (dropAcks_ > 0)
                --dropAcks_;
            else
                answer.push_back(static_cast<char>(kAck));
            std::string reply;
            bool hasReply = false;
            if (handler_) hasReply = handler_(text, reply);
            if (!hasReply) {
                auto it = replies_.find(text);
                if (it != replies_.end()) {
                    reply = it->second;
                    hasReply = true;
                } else if (text == "R?") {
                    reply = std::string("S") + stateLetter_ + std::to_string(executed_);
                    hasReply = true;
                }
            }
            if (hasReply) {
                answer.push_back(static_cast<char>(kStx));
                answer += reply;
                if (replyEot_) {
                    answer.push_back(static_cast<char>(kEot));
                } else {
                    uint8_t rs = 0, rx = 0;
                    Checks(reply, rs, rx);
                    if (corruptReplies_ > 0) {
                        --corruptReplies_;
                        rs = static_cast<uint8_t>(rs + 1);
                    }
                    answer.push_back(static_cast<char>(kEtx));
                    answer.push_back(static_cast<char>(rs));
                    answer.push_back(static_cast<char>(rx));
                }
            }
            changed_.notify_all();
        }
    }
    Answer(answer);
}

void FramedEmulator::Answer(const std::string& bytes) {
    int delay;
    {
        std::lock_guard<std::mutex> l(mutex_);
        delay = delayMs_;
    }
    for (char c : bytes) {
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> l(mutex_);
        sent_.push_back(c);
        pty_.Write(&c, 1, 500);
    }
}

}  // namespace devices
