// What the help pages say of the machines the suite ships, against those machines' own set-up:
// a page that speaks of a shipped machine says what that machine does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "control/core/ParameterFiles.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

const fs::path kResources = fs::path(RASTOR_RESOURCES);

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the element `id` of a page, its tags dropped and its lines joined.
std::string Statement(const std::string& page, const std::string& id)
{
    const std::string open = "id=\"" + id + "\"";
    const size_t at = page.find(open);
    if (at == std::string::npos)
        return {};
    const size_t from = page.find('>', at) + 1;
    const size_t to = page.find("</span>", from);
    std::string text = std::regex_replace(page.substr(from, to - from), std::regex("<[^>]*>"), "");
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The part origin's Z of a shipped machining set-up, in mm above the bottom of the Z travel.
float ShippedPartOriginZ(const fs::path& file)
{
    control::MachiningParameters m;
    EXPECT_EQ(control::ReadMachiningFile(file.string(), m), 0) << file;
    return m.axes[2].partOrigin;
}

// Rastor's page: the emulated machines come with the part origin of their emulated stock (the
// sample's run on them, nothing typed, is ShippedSample.RunsToItsEndOnEachShippedMachineByTheReadmesSteps);
// a real machine's set-up, as Rastor seeds it, has its Z zero at the bottom of the travel (what
// the default machine then refuses is DefaultMachineEmulator's).
TEST(HelpPages, RastorPageSaysWhatTheShippedMachinesDo)
{
    const std::string page = ReadText(kResources.parent_path() / "Aide" / "rastor.html");
    ASSERT_FALSE(page.empty());

    const std::string emulated = Statement(page, "origine-emulee");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(emulated, m, std::regex("le Z 0 est le dessus du brut, à (\\d+) mm au-dessus du bas "
                                                          "de la course Z")))
        << emulated;
    const float stated = std::stof(m[1].str());
    for (const char* machine : {"EMUL3X", "EMULISEL"}) {
        SCOPED_TRACE(machine);
        EXPECT_NE(emulated.find(std::string("« ") + machine + " »"), std::string::npos) << emulated;
        EXPECT_FLOAT_EQ(ShippedPartOriginZ(kResources / machine / "CfgUsina.fpu"), stated);
    }

    const std::string real = Statement(page, "origine-reelle");
    EXPECT_NE(real.find("met le Z 0 en bas de la course Z"), std::string::npos) << real;
    EXPECT_FLOAT_EQ(ShippedPartOriginZ(kResources / "CfgUsina.fpu"), 0.0f);
}

}  // namespace
}  // namespace rastor
