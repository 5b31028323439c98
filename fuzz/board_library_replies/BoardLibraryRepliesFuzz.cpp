// What the board sends the board library stand-in: the answer to a status request, to an
// ASCII command and to the immediate frames, as any bytes. The library never reads past its
// reply buffer, ends every reply it stores and reports a status only from a reply that holds
// one; every call returns within its time limits (the fuzzer's time-out catches a hang).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz/FuzzPtyPort.h"

extern "C" {
int SetTimeOutFactor(int32_t* factor);
int so_InitCom(int32_t* port);
int so_SendWait(const char* command, char* reply);
int so_GetDynamic_Status(int32_t* status);
int so_Imm_Kill();
int so_Imm_Pos(int32_t* x, int32_t* y, int32_t* z);
}

namespace {

enum Entry { kStatus, kCommand, kPosition, kKill, kEntries };

fuzzsupport::PtyPort& Port() {
    static fuzzsupport::PtyPort port("board_library_replies", "Rastor");
    return port;
}

bool Open() {
    static const bool open = [] {
        // Built with the library's short limits: 2 ms per command reply, so that an answer
        // without its prompt costs little.
        int32_t factor = 2, com = 1;
        return Port().Mapped() && SetTimeOutFactor(&factor) == 0 && so_InitCom(&com) == 0;
    }();
    return open;
}

// The board: waits for the end of the request (a carriage return for an ASCII command, the two
// bytes of an immediate frame), then sends `reply`.
void Answer(Entry entry, const uint8_t* reply, size_t size) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    char buf[256];
    while (std::chrono::steady_clock::now() < end) {
        const long n = Port().Pty().Read(buf, sizeof buf, 10);
        if (n > 0) seen.append(buf, size_t(n));
        if (entry == kStatus || entry == kCommand ? seen.find('\r') != std::string::npos : seen.size() >= 2) break;
    }
    Port().Send(reply, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !Open()) return 0;
    const Entry entry = Entry(data[0] % kEntries);
    std::thread board(Answer, entry, data + 1, size - 1);
    switch (entry) {
    case kStatus: {
        int32_t status = -1;
        if (so_GetDynamic_Status(&status) == 0 &&
            std::string(reinterpret_cast<const char*>(data + 1), size - 1).find("STATUS:") == std::string::npos)
            std::abort();
        break;
    }
    case kCommand: {
        char reply[1024 + 16];
        std::memset(reply, 0x7F, sizeof reply);
        const int r = so_SendWait("RVR\r", reply);
        // Whatever came, what is stored is ended inside the library's 1024 bytes.
        if (r == 0 && std::memchr(reply, 0, 1024) == nullptr) std::abort();
        for (size_t i = 1024; i < sizeof reply; ++i)
            if (reply[i] != 0x7F) std::abort();
        break;
    }
    case kPosition: {
        int32_t x = 0, y = 0, z = 0;
        so_Imm_Pos(&x, &y, &z);
        break;
    }
    default: so_Imm_Kill(); break;
    }
    board.join();
    Port().DrainOutput();
    return 0;
}
