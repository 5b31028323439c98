#pragma once
// What the drawing entities and the document use of the editor's application
// object: the module flag, the root folder and the profile of "Velmar".
// One process-wide object; the application (CCaoApp) sets its fields at
// start-up and on the module commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class Profile;
}

class CaoAppServices {
public:
    // 0 while the design module runs ("Module de CAO"), 1 while the machining
    // module runs ("Module de FAO"). Toolpaths are drawn only in the latter.
    std::int32_t moduleFlag = 0;
    // Folder of the program file less its last folder component, without a
    // trailing separator.
    std::string rootFolder;

    // The editor's settings, HKEY_CURRENT_USER "Software\Ostrevia\Zephan\Velmar".
    // Made on first use; a read never writes.
    platform::Profile& GetProfile();

    std::string GetProfileString(const std::string& section, const std::string& entry,
                                 const std::string& def = "");
    std::int32_t GetProfileInt(const std::string& section, const std::string& entry,
                               std::int32_t def = 0);
    bool WriteProfileString(const std::string& section, const std::string& entry,
                            const std::string& value);
    bool WriteProfileInt(const std::string& section, const std::string& entry,
                         std::int32_t value);

    // A file the drawing needs (a text's vector font) is there but refused: `reason` says
    // why, in French. The editor shows it once the current work is done; without a teller
    // (tests, tools) it goes to the standard error.
    std::function<void(const std::string& reason)> refusalTeller;
    void TellRefusal(const std::string& reason);

    CaoAppServices();
    ~CaoAppServices();
    CaoAppServices(const CaoAppServices&) = delete;
    CaoAppServices& operator=(const CaoAppServices&) = delete;

private:
    std::unique_ptr<platform::Profile> m_profile;
};

// The process-wide instance.
CaoAppServices& GetCaoAppServices();
