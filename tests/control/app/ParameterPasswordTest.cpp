// The parameter password: the built-in default, a clear value turned into its hash, the check.
#include "RastorTestSupport.h"
#include "control/app/ParameterPassword.h"

namespace rastor::testing {
namespace {

class ParameterPassword : public RastorFixture {
protected:
    std::string Stored() { return platform::Profile("Rastor").GetString(kPasswordSection, kPasswordEntry, "?"); }
};

TEST_F(ParameterPassword, DefaultWithoutValue)
{
    const struct {
        const char* typed;
        bool opens;
    } table[] = {{"rabot", true}, {"RABOT", false}, {"Rabot", false}, {"", false}, {"rabot ", false}, {"rabo", false}};
    for (const auto& row : table)
        EXPECT_EQ(CheckParameterPassword(*profile_, row.typed), row.opens) << row.typed;
    // The program never writes the default into the settings.
    EXPECT_FALSE(profile_->HasValue(kPasswordSection, kPasswordEntry));
}

TEST_F(ParameterPassword, ClearValueIsReplacedByItsHash)
{
    const struct {
        const char* clear;
        const char* wrong;
    } table[] = {{"Secret9", "secret9"}, {"", "rabot"}};
    for (const auto& row : table) {
        profile_->WriteString(kPasswordSection, kPasswordEntry, row.clear);
        // The first read, even by a wrong entry, leaves only the hash in the settings.
        EXPECT_FALSE(CheckParameterPassword(*profile_, row.wrong));
        const std::string stored = Stored();
        EXPECT_EQ(stored.rfind("$argon2", 0), 0u) << stored;
        EXPECT_TRUE(CheckParameterPassword(*profile_, row.clear));
        EXPECT_FALSE(CheckParameterPassword(*profile_, row.wrong));
        EXPECT_EQ(Stored(), stored);   // hashed once, not again at every read
        std::ifstream file(profile_->FilePath());
        const std::string text(std::istreambuf_iterator<char>(file), {});
        if (*row.clear != 0) {
            EXPECT_EQ(text.find(row.clear), std::string::npos) << "the clear password is still stored";
        }
    }
}

}  // namespace
}  // namespace rastor::testing
