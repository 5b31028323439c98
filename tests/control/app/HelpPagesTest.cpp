// What the help pages say of the machines the suite ships, against those machines' own set-up:
// a page that speaks of a shipped machine says what that machine does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "control/core/ParameterFiles.h"
#include "platform/base/Numeric.h"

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

// The text of the element `id` of a page whatever its tag, its tags dropped and its lines joined.
std::string Element(const std::string& page, const std::string& id)
{
    const size_t at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return {};
    const size_t tagStart = page.rfind('<', at);
    const std::string tag = page.substr(tagStart + 1, page.find_first_of(" >", tagStart) - tagStart - 1);
    const size_t from = page.find('>', at) + 1;
    const size_t to = page.find("</" + tag + ">", from);
    std::string text = std::regex_replace(page.substr(from, to - from), std::regex("<[^>]*>"), "");
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// Each page where numbers are typed tells that a comma or a point is taken, with two examples
// that the one reader of typed numbers really reads as the same number.
TEST(HelpPages, EveryPageWhereNumbersAreTypedTellsTheCommaRule)
{
    for (const char* name : {"index.html", "dessin.html", "usinage.html", "magasins.html", "fichiers.html", "rastor.html"}) {
        SCOPED_TRACE(name);
        const std::string page = ReadText(kResources.parent_path() / "Aide" / name);
        ASSERT_FALSE(page.empty());
        const std::string rule = Element(page, "virgule");
        EXPECT_NE(rule.find("la virgule"), std::string::npos) << rule;
        EXPECT_NE(rule.find("le point"), std::string::npos) << rule;
        std::smatch m;
        const std::string raw = page.substr(page.find("id=\"virgule\""));
        ASSERT_TRUE(std::regex_search(raw, m, std::regex("<code>([^<]*,[^<]*)</code>[^<]*<code>([^<]*\\.[^<]*)</code>")))
            << rule;
        double comma = 0, point = 0;
        EXPECT_TRUE(platform::ReadTypedNumber(m[1].str(), &comma)) << m[1];
        EXPECT_TRUE(platform::ReadTypedNumber(m[2].str(), &point)) << m[2];
        EXPECT_EQ(comma, point);
    }
}

// Rastor's page covers the three controller families as the suite ships them, the emulated
// machines by the names of their shipped set-ups, and how to go on without a machine.
TEST(HelpPages, RastorPageCoversTheThreeFamiliesAndTheStartWithoutAMachine)
{
    const std::string page = ReadText(kResources.parent_path() / "Aide" / "rastor.html");
    ASSERT_FALSE(page.empty());
    for (const char* family : {"la commande à trames ASCII", "la commande Isel", "la carte CN récente"})
        EXPECT_NE(page.find(family), std::string::npos) << family;
    for (const char* machine : {"EMUL3X", "EMULISEL"}) {
        EXPECT_TRUE(fs::is_directory(kResources / machine)) << machine;
        EXPECT_NE(page.find(std::string("« ") + machine + " »"), std::string::npos) << machine;
    }
    EXPECT_NE(page.find("board-emulator"), std::string::npos);
    EXPECT_NE(page.find("« Rastor(Aucune machine) »"), std::string::npos);
    EXPECT_NE(page.find("id=\"sans-machine\""), std::string::npos);
}

// Rastor's page sends the user only to what the installed suite holds: no script of the source
// tree, the emulators the suite installs into its "bin" folder, and files of Rastor's installed
// data ("PILOTE/DONNEES") that are shipped.
TEST(HelpPages, RastorPageSpeaksOfTheInstalledSuite)
{
    const std::string page = ReadText(kResources.parent_path() / "Aide" / "rastor.html");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find("scripts/"), std::string::npos);
    const std::string installRules = ReadText(kResources.parent_path().parent_path() / "devices" / "CMakeLists.txt");
    for (const char* emulator : {"framed-emulator", "isel-emulator", "board-emulator"}) {
        EXPECT_NE(page.find(std::string("<code>") + emulator + "</code>"), std::string::npos) << emulator;
        EXPECT_NE(installRules.find(std::string(" ") + emulator), std::string::npos) << emulator;
    }
    const std::regex shipped("PILOTE/DONNEES/([A-Za-z0-9_./]+)");
    int named = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), shipped); it != std::sregex_iterator(); ++it, ++named)
        EXPECT_TRUE(fs::exists(kResources / (*it)[1].str())) << (*it)[0];
    EXPECT_GT(named, 0);
}

// The settings menu: the page names the windows that ask for the password and says that
// "Modes d'usinages" opens without one, as the menu's commands do.
TEST(HelpPages, RastorPageSaysWhichSettingsAskForThePassword)
{
    const std::string page = ReadText(kResources.parent_path() / "Aide" / "rastor.html");
    EXPECT_EQ(page.find("sont protégés par un mot de passe"), std::string::npos);
    const std::string said = Statement(page, "mot-de-passe");
    for (const char* asks : {"« Paramètres de la machine »", "« Paramètres du changeur d'outils » demandent"})
        EXPECT_NE(said.find(asks), std::string::npos) << said;
    EXPECT_NE(said.find("« Modes d'usinages » s'ouvre sans mot de passe"), std::string::npos) << said;
}

}  // namespace
}  // namespace rastor
