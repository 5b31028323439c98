#pragma once
// A stand-in for the desktop's opener (xdg-open) while it lives: put first on PATH, it writes
// what it was asked to open into a file, whole (by a rename), and opens nothing. With an exit
// code it answers as an opener that found nothing to open with (xdg-open's 3: a desktop
// without a browser).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace zephan_test_support {

class DesktopOpenerStub {
public:
    explicit DesktopOpenerStub(int exitCode = 0)
        : m_dir(std::filesystem::temp_directory_path() /
                ("opener-stub-" + std::to_string(::getpid()) + "-" + std::to_string(Serial()++)))
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        const std::string out = (m_dir / "opened").string();
        {
            std::ofstream script(m_dir / "xdg-open");
            script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out << ".tmp' && mv '" << out << ".tmp' '" << out
                   << "'\nexit " << exitCode << "\n";
        }
        std::filesystem::permissions(m_dir / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_oldPath = path != nullptr ? path : "";
        ::setenv("PATH", (m_dir.string() + ":" + m_oldPath).c_str(), 1);
    }
    ~DesktopOpenerStub()
    {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    DesktopOpenerStub(const DesktopOpenerStub&) = delete;
    DesktopOpenerStub& operator=(const DesktopOpenerStub&) = delete;

    // What the last start was given, once it is there (bounded, generous wait for a loaded
    // machine); empty when nothing was opened. The record is consumed.
    std::string Opened(std::chrono::seconds wait = std::chrono::seconds(30))
    {
        const std::filesystem::path out = m_dir / "opened";
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::error_code ec;
        std::filesystem::remove(out, ec);
        return text;
    }

private:
    // Stubs live side by side (one inside another's lifetime), each in its own folder.
    static int& Serial()
    {
        static int serial = 0;
        return serial;
    }
    std::filesystem::path m_dir;
    std::string m_oldPath;
};

// The desktops a file handed to the desktop meets, for tables of cases.
enum class Desktop { Opens, FindsNothing, HasNoOpener };
struct DesktopCase {
    const char* name;
    Desktop desktop;
};
inline const DesktopCase kDesktopCases[] = {
    {"a viewer opens it", Desktop::Opens},
    {"the opener finds nothing to open it with", Desktop::FindsNothing},
    {"the desktop has no opener at all", Desktop::HasNoOpener},
};

// One of them while it lives: a stand-in opener first on PATH, or PATH reduced to a folder
// without any opener.
class DesktopUnderTest {
public:
    DesktopUnderTest(Desktop desktop, const std::string& folderWithoutOpener)
    {
        if (desktop == Desktop::HasNoOpener) {
            const char* path = std::getenv("PATH");
            m_oldPath = path != nullptr ? path : "";
            m_bare = true;
            ::setenv("PATH", folderWithoutOpener.c_str(), 1);
        } else {
            m_stub = std::make_unique<DesktopOpenerStub>(desktop == Desktop::Opens ? 0 : 3);
        }
    }
    ~DesktopUnderTest()
    {
        if (m_bare)
            ::setenv("PATH", m_oldPath.c_str(), 1);
    }
    DesktopUnderTest(const DesktopUnderTest&) = delete;
    DesktopUnderTest& operator=(const DesktopUnderTest&) = delete;
    // What the opener was handed ("" on a desktop without one).
    std::string Opened() { return m_stub ? m_stub->Opened() : std::string(); }

private:
    std::unique_ptr<DesktopOpenerStub> m_stub;
    bool m_bare = false;
    std::string m_oldPath;
};

}  // namespace zephan_test_support
