/*
 * Checks the French controller messages along three routes: as a raw table, by lookup from a code,
 * and through the platform's string tables. A table id is the code plus NcErrorStringBase, so code
 * 3 is stored and loaded as 30003. A lookup for a code without an entry gives null, and
 * NcErrorMessage then builds a sentence from the number, so the tests cover both the stored texts
 * and this fallback.
 */
#include "control/core/NcErrors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "platform/base/StringTable.h"

namespace control {
namespace {

TEST(NcErrors, TableHoldsEveryCodeOnceInOrder) {
    size_t count = 0;
    // The call returns the array and writes its length to count. The length is asserted before any
    // entry is indexed, since the loop below trusts it as its bound.
    const NcErrorEntry* table = NcErrorTable(count);
    ASSERT_EQ(count, 205u);  // "Erreur" and 204 codes
    EXPECT_EQ(table[0].id, 30000);
    EXPECT_STREQ(table[0].text, "Erreur");
    // Starting at 1 gives each entry a predecessor. Strictly rising ids rule out duplicates as
    // well as disorder.
    for (size_t i = 1; i < count; ++i) {
        EXPECT_LT(table[i - 1].id, table[i].id);
        // Every text names its own number (apart from the two titles).
        const int code = table[i].id - NcErrorStringBase;
        if (code == 800 || code == 900) continue;
        const std::string text = table[i].text;
        EXPECT_TRUE(text.find(std::to_string(code)) != std::string::npos) << code;
    }
}

TEST(NcErrors, TextsOfCodes) {
    struct Case { int code; const char* text; };
    const Case cases[] = {
        {1, "Erreur N° 1 : le PCB chargé en mémoire contient des erreurs: trop de champs de bits."},
        {3, "Erreur N° 3 : le PCB chargé en mémoire contient des erreurs : Commande inconnue."},
        {221, "Erreur N° 221 : Problème d'accès au fichier spécifié."},
        {223, "Erreur N° 223 : Problème d'écriture fichier."},
        {285, "Erreur N° 285 : Défaut de mouvement.\nLes causes possibles sont les suivantes :\n\t"
              "Alimentation non présente\n\tPorte ouverte\n\tDéfaut de température pour les moteurs pas à pas\n\t"
              "Variateur en défaut ou alimentation en air non présente pour les brushless."},
        {295, "Erreur N° 295 : Défaut de mouvement.\n\tInfo de butée matériel positive atteinte"},
        {320, "Erreur N°320 : Problème d'accès au fichier %s."},
        {705, "Erreur N° 705 : Les fichiers de configuration ne sont pas accessibles."},
        {800, "Erreur CN"},
        {900, "Erreur Isel"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(NcErrorText(c.code), nullptr) << c.code;
        EXPECT_STREQ(NcErrorText(c.code), c.text);
    }
    // The five communication texts share their wording apart from the number.
    const std::string t304 = NcErrorText(304);
    // Everything from the first colon on is compared, which drops the number in front of it. A
    // text without a colon makes substr throw, and that fails the test too.
    for (int code : {313, 314, 315, 316}) {
        std::string t = NcErrorText(code);
        EXPECT_EQ(t.substr(t.find(':')), t304.substr(t304.find(':'))) << code;
    }
}

// The advice names the program the user runs, never one the user does not know.
TEST(NcErrors, AdviceNamesTheProgramTheUserRuns) {
    size_t count = 0;
    const NcErrorEntry* table = NcErrorTable(count);
    for (size_t i = 0; i < count; ++i) {
        std::string lower = table[i].text;
        // The texts hold accented letters, whose bytes are negative where char is signed. tolower
        // is undefined for such values, hence the cast to unsigned char.
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("ostrel"), std::string::npos) << table[i].text;
    }
    for (int code : {204, 240, 304, 306, 313, 314, 315, 316})
        EXPECT_NE(std::string(NcErrorText(code)).find("Rastor"), std::string::npos) << code;
}

TEST(NcErrors, MessagesOfTheErrorBox) {
    struct Case { int code; std::string message; };
    const Case cases[] = {
        {3, NcErrorText(3)},
        {1007, "Erreur N°1007."},  // framed-ASCII controller: no text of its own
        {2010, "Erreur N°2010."},  // Isel controller
        {227, "Erreur N°227."},    // a gap in the list
        {-2, "Erreur N°-2. La communication avec la machine a rencontré un problème."},
        {-299, "Erreur N°-299. La communication avec la machine a rencontré un problème."},
    };
    // A positive code without a text gets only its number, while a negative one also gets the
    // sentence about communication with the machine.
    for (const Case& c : cases) EXPECT_EQ(NcErrorMessage(c.code), c.message) << c.code;
    EXPECT_EQ(NcErrorText(0), nullptr);  // success has no text; 30000 is the word "Erreur"
    EXPECT_EQ(NcErrorText(-5), nullptr);
    // Adding the base to the largest int would overflow, so the lookup has to turn this code away
    // without matching an entry.
    EXPECT_EQ(NcErrorText(2147483647), nullptr);
}

TEST(NcErrors, RegisteredInTheStringTables) {
    // The string tables are shared by the whole process. Clearing them first makes sure the
    // answers come from this registration, and clearing them at the end keeps its texts out of
    // other tests.
    platform::ClearStringTables();
    RegisterNcErrorStrings();
    EXPECT_EQ(platform::LoadString(30003), NcErrorText(3));
    EXPECT_EQ(platform::LoadString(30000), "Erreur");
    platform::ClearStringTables();
}

}  // namespace
}  // namespace control
