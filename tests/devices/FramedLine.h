#pragma once
// The computer's end of a line to the framed emulator, written from the protocol rather than
// with the controller library, so that the emulator is checked on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/serial/SerialPort.h"

namespace framedtest {

class Line {
public:
    explicit Line(const std::string& device) { open_ = port_.Open(device); }
    bool IsOpen() const { return open_; }

    // Sends a frame; the reply text (empty when the controller only acknowledges). The reply
    // is acknowledged as the library does. Raw() keeps every byte that came back. The check
    // bytes follow the text after `pause`, as the library's do while it waits for the previous
    // frame's acknowledgement.
    std::string Send(const std::string& text, std::chrono::milliseconds pause = {})
    {
        std::string frame = "\x02" + text + "\x03";
        uint8_t sum = 0, x = 0;
        for (char c : text) {
            sum = uint8_t(sum + uint8_t(c));
            x ^= uint8_t(c);
        }
        frame.push_back(char(sum));
        frame.push_back(char(x));
        const size_t body = frame.size() - 2;
        EXPECT_EQ(port_.Write(frame.data(), body, 2000), long(body));
        std::this_thread::sleep_for(pause);
        EXPECT_EQ(port_.Write(frame.data() + body, 2, 2000), 2L);
        std::string in;
        // An acknowledgement, then a reply frame when there is one (STX, text, then ETX and the
        // check bytes the controller sends, or EOT): the exchange is over once the line falls
        // quiet after the acknowledgement or the reply's end; a generous bound for a loaded
        // machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            char buf[64];
            const long n = port_.Read(buf, sizeof buf, 50);
            if (n < 0)
                break;
            in.append(buf, size_t(n));
            if (n == 0 && (in == "\x06" || in.find_first_of("\x03\x04") != std::string::npos))
                break;
        }
        raw_ = in;
        EXPECT_FALSE(in.empty() || in[0] != '\x06') << text;
        const size_t stx = in.find('\x02'), etx = in.find('\x03');
        if (stx == std::string::npos || etx == std::string::npos)
            return {};
        const char ack = '\x06';
        port_.Write(&ack, 1, 1000);
        return in.substr(stx + 1, etx - stx - 1);
    }
    const std::string& Raw() const { return raw_; }
    // Bytes outside any frame (the reset sequence), as they are.
    void Write(const std::string& bytes) { EXPECT_EQ(port_.Write(bytes.data(), bytes.size(), 2000), long(bytes.size())); }

private:
    platform::serial::SerialPort port_;
    bool open_ = false;
    std::string raw_;
};

}  // namespace framedtest
