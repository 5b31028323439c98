/*
 * Supplies the texts, choice lists and small lookups that the property pages share. Text is the
 * base: it asks the document's string table first, then a built-in map, and the colour names, the
 * fixed layer names and the messages go through it. The colour, thickness and line type lists are
 * built once, on first use, and handed out by reference, so a later change of the string table no
 * longer reaches the colour names. Without a document, layer names and dialogs come from fixed or
 * application-wide sources.
 */
#include "editor/document/pages/PageSupport.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/base/Numeric.h"
#include "platform/ui/MessageBox.h"

#include <map>

namespace pages {

std::string Text(int id)
{
    // An empty answer counts as not found, so a blank entry in the table also gets the built-in
    // text.
    std::string text = CCaoDoc::LoadText(id);
    if (!text.empty())
        return text;
    static const std::map<int, const char*> builtIn = {
        {150, "Paramètres par défaut."},
        {191, "Confirmez-vous la suppression du mot de passe ?"},
        {192, "Vous n'avez pas confirmé correctement le mot de passe !"},
        {193, "Mot de passe invalide !"},
        {20000, "Noir"},
        {20001, "Blanc"},
        {20002, "Jaune"},
        {20003, "Rouge"},
        {20004, "Verte"},
        {20005, "Bleu"},
        {20006, "Cyan"},
        {20007, "Magenta"},
        {20008, "Grey"},
        // The palette draws entry 14 dark yellow and entry 13 dark magenta: the names say so.
        {20009, "Magenta Foncé"},
        {20010, "Bleu foncé"},
        {20011, "Rouge Foncé"},
        {20012, "Vert Foncé"},
        {20013, "Jaune Foncé"},
        {20014, "Cyan Foncé"},
        {30000, "Dessin"},
        {30001, "Texte"},
        {30002, "Cote"},
        {30003, "Hachure"},
        {30004, "Plan %d"},
        {30059, "mot de passe invalide !"},
        {30088, "Dimension du Brut"},
        {30089,
         "Certaines trajectoires utilisent un materiau différent de celui sélectionné. Pour\n"
         " utiliser les nouvelles conditions de coupe, il faudra recalculer ces trajectoires\n"
         "      (Bouton droit de la souris -> Menu contextuel / Modifier l'usinage...)"},
        {30090, "propriétés"},
    };
    // An id that neither source knows gives an empty string, not an error.
    const auto it = builtIn.find(id);
    return it == builtIn.end() ? std::string() : std::string(it->second);
}

const std::vector<std::string>& ColourNames()
{
    static const std::vector<std::string> names = [] {
        // The position in this array is the colour index, not the id: index 1 is id 20003.
        // Reordering it would shift the names against the colour numbers the pages use.
        static const int ids[15] = {20000, 20003, 20004, 20005, 20006, 20007, 20002, 20001,
                                    20008, 20011, 20012, 20010, 20014, 20013, 20009};
        std::vector<std::string> v;
        for (int id : ids)
            v.push_back(Text(id));
        return v;
    }();
    return names;
}

const std::vector<std::string>& ThicknessLabels()
{
    // The widths the entities are drawn with, index by index.
    static const std::vector<std::string> labels = {"0,25 mm", "0,50 mm", "0,75 mm", "1,00 mm",
                                                    "1,25 mm", "1,50 mm", "2,00 mm", "2,50 mm"};
    return labels;
}

const std::vector<std::string>& LineTypeLabels()
{
    static const std::vector<std::string> labels = {"continu", "pointillé", "mixte"};
    return labels;
}

std::vector<std::string> LayerNames(const CCaoDoc* doc)
{
    std::vector<std::string> names;
    if (doc != nullptr) {
        for (int i = 0; i < doc->GetLayerCount(); ++i)
            names.push_back(doc->GetLayerName(i));
        return names;
    }
    for (int id = 30000; id <= 30003; ++id)
        names.push_back(Text(id));
    // Only the first "%d" is replaced: "Plan %d" gives "Plan 1" to "Plan 4". A format without it
    // gives the same name four times, so the list still has eight entries.
    const std::string format = Text(30004);
    for (int n = 1; n <= 4; ++n) {
        const auto at = format.find("%d");
        names.push_back(at == std::string::npos
                            ? format
                            : format.substr(0, at) + std::to_string(n) + format.substr(at + 2));
    }
    return names;
}

double LeadingNumber(const std::string& text)
{
    // The one reader of the numbers stored in the settings.
    return platform::SettingNumber(text);
}

bool MachiningModule() { return GetCaoAppServices().moduleFlag == 1; }

IDocDialogs* DialogsOf(const CCaoDoc* doc)
{
    return doc != nullptr ? doc->GetDialogs() : CCaoDoc::GetDefaultDialogs();
}

int Message(int id, unsigned buttons) { return ui::AfxMessageBox(Text(id), buttons); }

}  // namespace pages
