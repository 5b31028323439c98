/*
 * Finds French interface texts by numeric id and puts step counters into them. A lookup asks the
 * document class's loader first and falls back to a table held in the code, so a text it covers is
 * still there when the loader returns nothing. Step texts go through that same lookup before their
 * numbers are filled in, while machining kind labels come from a fixed array that the loader does
 * not affect.
 */
#include "editor/machining/MachiningTexts.h"

#include <map>

#include "editor/document/CaoDoc.h"

std::string MachiningText(int id)
{
    std::string text = CCaoDoc::LoadText(id);
    if (!text.empty())
        return text;
    // Built once, on the first lookup the loader leaves empty, then kept for later calls.
    static const std::map<int, const char*> builtIn = {
        {kMsgUnmachinable,
         "Certains éléments ne peuvent être usinés !\n\nVotre outil n'est pas adapté à la demande."},
        {kTextContourStep, "Calcul du contournage n°%i/%i"},
        {kTextPocketStep, "Calcul de la poche n°%i/%i"},
        {kTextToolCentreStep, "Calcul usinage n°%i/%i"},
        {kTextProgression, "Progression"},
        {154, "OUI"},
        {155, "NON"},
        {157, "Fichier liant usinages et plans CAO (*.upc)|*.upc||"},
        {30000, "Dessin"},
        {30001, "Texte"},
        {30002, "Cote"},
        {30003, "Hachure"},
        {30004, "Plan %d"},
        {156, "Erreur de lecture du fichier '%s' qui associe les usinages et les plans CAO."},
        {161, "Les usinages vont être générés automatiquement.\n\n\nRemarque : pour désactiver ce mode "
              "sélectionnez dans le menu \"Usinage\" puis  \"Usinages associés aux plans CAO\""},
        {30058, "Veuillez sélectionner un outil pour poursuivre !"},
        {30105, "Nouveau fichier"},
        {kMsgOtherMaterial,
         "Certaines trajectoires utilisent un materiau différent de celui sélectionné. Pour\n"
         "utiliser les nouvelles conditions de coupe, il faudra recalculer ces trajectoires\n"
         "      (Bouton droit de la souris -> Menu contextuel / Modifier l'usinage...)\n\n"
         "                   Souhaitez vous tout de même continuer ?\n"},
    };
    const auto it = builtIn.find(id);
    // An id in neither source gives an empty string, not an error.
    return it == builtIn.end() ? std::string() : std::string(it->second);
}

std::string MachiningStepText(int id, int index, int count)
{
    std::string text = MachiningText(id);
    // Each turn replaces the first "%i" still left, so index must come before count: 2 and 5 turn
    // "n°%i/%i" into "n°2/%i", then "n°2/5". A text with fewer markers drops the remaining values.
    for (int value : {index, count}) {
        const auto at = text.find("%i");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, std::to_string(value));
    }
    return text;
}

std::string MachiningKindLabel(int kind)
{
    static const char* const labels[] = {"",
                                         "Ebauche 3D",
                                         "Finition 3D",
                                         "Ebauche / Finition 3D",
                                         "Perçage simple",
                                         "Perçage avec débourrage",
                                         "Perçage brise copeaux",
                                         "Centre outil 2D ",
                                         "Centre outil 3D",
                                         "Contournage extérieur",
                                         "Contournage intérieur",
                                         "Cycle de poche extérieur",
                                         "Cycle de poche intérieur"};
    // The empty entry 0 keeps each label at its own number, so kind 4 gives "Perçage simple".
    return kind >= 1 && kind <= 12 ? labels[kind] : std::string();
}
