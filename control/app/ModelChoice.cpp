#include "control/app/ModelChoice.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {

struct KeyRow {
    const char* key;
    int family;
    int type;
};
const KeyRow kKeys[] = {
    {"ZT300", 7, -1},   {"ZT400_B1", 8, -1}, {"ZT400_B2", 9, -1}, {"QVA4_1", 1, 0},
    {"QVA4_2", 1, 1},   {"QVA4_3", 1, 2},    {"QVA2_1", 2, 0},    {"QVA2_2", 2, 1},
    {"QVA2_3", 2, 2},   {"QVM", 6, -1},      {"MZV", 5, -1},      {"MZV400", 5, -1},
    {"SORBEL_1", 3, 0}, {"SORBEL_2", 3, 1},  {"RACKW7W8", 4, -1},
};

struct Zone {
    int left, right;
};
const Zone kZones[] = {{6, 74}, {84, 178}, {187, 241}, {252, 346}, {355, 474}, {484, 591}};

const char* const kPictures[] = {"",
                                 "RES/QVA4-2.jpg",
                                 "RES/QVA2-1.jpg",
                                 "RES/Sorbel3.jpg",
                                 "RES/Rack_K20_1.jpg",
                                 "RES/MZV2.jpg",
                                 "RES/QVM2.jpg"};

}  // namespace

FamilyAndType FamilyOfKey(const std::string& key)
{
    for (const KeyRow& row : kKeys)
        if (key == row.key)
            return {row.family, row.type};
    return {};
}

int FamilyAtStripPoint(int x, int y)
{
    if (y <= 2 || y >= 70)
        return 0;
    for (int i = 0; i < 6; ++i)
        if (x > kZones[i].left && x < kZones[i].right)
            return i + 1;
    return 0;
}

const char* FamilyPicture(int family)
{
    return family >= 1 && family <= 6 ? kPictures[family] : "";
}

bool KeyOfChoice(int family, int type, bool mzvBelow500, std::string& key)
{
    static const char* const family1[] = {"QVA4_1", "QVA4_2", "QVA4_3"};
    static const char* const family2[] = {"QVA2_1", "QVA2_2", "QVA2_3"};
    switch (family) {
    case 0: key = "Aucune"; return true;
    case 1:
    case 2:
        if (type >= 0 && type <= 2)
            key = family == 1 ? family1[type] : family2[type];
        return true;
    case 3:
        if (type != 0 && type != 1)
            return false;
        key = type == 0 ? "SORBEL_1" : "SORBEL_2";
        return true;
    case 4: key = "RACKW7W8"; return true;
    case 5: key = mzvBelow500 ? "MZV400" : "MZV"; return true;
    case 6: key = "QVM"; return true;
    case 7: key = "ZT300"; return true;
    case 8: key = "ZT400_B1"; return true;
    case 9: key = "ZT400_B2"; return true;
    default: return true;
    }
}

bool AsksForConfiguration(int family, const std::string& key)
{
    return family > 3 && key != "MZV400";
}

namespace {
// The model's configuration written beside the main configuration file, whole and synced, to be
// put in its place by one rename: the choice is stored between the two, so that a choice the
// settings refuse leaves the main configuration as it was.
struct StagedConfiguration {
    std::string temp, target;
    bool Ok() const { return !temp.empty(); }
    bool PutInPlace()
    {
        const bool ok = platform::WriteAllowed(target) && std::rename(temp.c_str(), target.c_str()) == 0;
        if (ok)
            temp.clear();
        Discard();
        return ok;
    }
    void Discard()
    {
        if (!temp.empty())
            std::remove(temp.c_str());
        temp.clear();
    }
};

StagedConfiguration StageModelConfiguration(const std::string& dataFolder, const std::string& key)
{
    StagedConfiguration staged;
    if (key.empty() || key.find('/') != std::string::npos || key.find("..") != std::string::npos)
        return staged;
    const std::string modelFolder = platform::FindFileNoCase(dataFolder, key);
    if (modelFolder.empty())
        return staged;
    const std::string source = platform::FindFileNoCase(modelFolder, "ostravel.cfg");
    std::vector<uint8_t> bytes;
    if (source.empty() ||
        platform::ReadWholeFile(source, 1 << 20, bytes) != platform::OpenStatus::Ok)
        return staged;
    std::string target = platform::FindFileNoCase(dataFolder, "Ostravel.cfg");
    if (target.empty())
        target = platform::JoinPath(dataFolder, "Ostravel.cfg");
    std::string temp = platform::AtomicTempTemplate(target);
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return staged;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::remove(name.data());
        return staged;
    }
    staged.temp = name.data();
    staged.target = target;
    return staged;
}
}  // namespace

bool ApplyModelChoice(platform::Profile& profile, const std::string& dataFolder,
                      const std::string& key, bool verifyAtNextStart, bool* stored)
{
    const char section[] = "Preferences\\Machine";
    if (stored != nullptr)
        *stored = true;
    const auto notStored = [&] {
        if (stored != nullptr)
            *stored = false;
        return false;
    };
    if (key == "Aucune") {
        if (!profile.Write(platform::Profile::Batch()
                               .Int(section, "ModeleInstalle", 0)
                               .Int(section, "VerifMod", verifyAtNextStart ? 1 : 0)))
            return notStored();
        return true;
    }
    StagedConfiguration staged = StageModelConfiguration(dataFolder, key);
    // The main configuration and the stored model go together, yet they are two files: the model
    // is first stored as not installed (with whether it is verified at the next start), then the
    // configuration is put in place, then the model is stored as installed. Stopped anywhere
    // between, the next start finds no model installed and asks for one: it never runs the
    // former configuration as if it were the chosen one, nor the chosen one unasked.
    if (!profile.Write(platform::Profile::Batch()
                           .Int(section, "ModeleInstalle", 0)
                           .Int(section, "VerifMod", verifyAtNextStart ? 1 : 0))) {
        staged.Discard();
        return notStored();
    }
    if (!staged.Ok())
        return false;
    // A rename in the same folder needs no room. Should it fail all the same, the choice is told
    // as not installed, as a copy that failed is.
    if (!staged.PutInPlace())
        return false;
    if (!profile.WriteInt(section, "ModeleInstalle", 1))
        return notStored();
    return true;
}

}  // namespace rastor
