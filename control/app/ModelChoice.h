#pragma once
// The choice of an older-controller machine model: families, model keys, pictures, and the
// installation of the chosen model's configuration as the main configuration file.
#include <string>

namespace platform { class Profile; }

namespace rastor {

// Family (0 none, 1..9) and type (0, 1, 2; -1 when the family has none) of a model key.
struct FamilyAndType {
    int family = 0;
    int type = -1;
};
FamilyAndType FamilyOfKey(const std::string& key);

// The family under a point of the strip picture (limits excluded), 0 outside every zone.
int FamilyAtStripPoint(int x, int y);
// Picture of a family's models ("RES/...jpg"), empty for families without one.
const char* FamilyPicture(int family);

// Model key of a choice. `mzvBelow500` answers question 614 for family 5. Returns false
// (message 613) when family 3 has a type other than 0 or 1; a family 1 or 2 type outside
// 0..2 keeps `key` as it was.
bool KeyOfChoice(int family, int type, bool mzvBelow500, std::string& key);

// Whether question 616 (configure the machine) follows the installation of a key.
bool AsksForConfiguration(int family, const std::string& key);

// OK of the full choice: copies "<key>/ostravel.cfg" of the data folder (found without regard
// to case) beside its main configuration file "Ostravel.cfg", stores the model as not installed
// with "VerifMod", puts the copy in place by one rename, and only then stores "ModeleInstalle"
// 1 ("Aucune" is one write of 0 with "VerifMod"). Interrupted or refused at any step, the stored
// model is never "installed" over a configuration that is not the chosen one. Returns false
// when the installation failed or the choice could not be stored; `stored`, when given, tells
// the latter apart.
bool ApplyModelChoice(platform::Profile& profile, const std::string& dataFolder,
                      const std::string& key, bool verifyAtNextStart, bool* stored = nullptr);

}  // namespace rastor
