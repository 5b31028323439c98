/*
 * Finds the page of the user guide that belongs to a command or a window and opens it. Two tables
 * pair lists of ids with a page, and both public look-ups run the same linear search over their
 * own table, falling back to the module's page, so a look-up never comes back empty. Showing is a
 * separate step that takes a page name, from a look-up or written out by the caller, and ends in a
 * message box when the help window cannot open it.
 */
#include "editor/app/Help.h"

#include "editor/app/CaoApp.h"
#include "editor/app/EditorResources.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/MessageBox.h"

#include <initializer_list>
#include <iterator>

namespace velmar {

namespace {

// "Le guide de l'utilisateur ne peut pas être ouvert :\n%s"
constexpr int kMsgHelpMissing = 30180;

struct Topic {
    // The list does not own its array. The array lives as long as the tables because their rows
    // are brace-initialised in place at namespace scope; a Topic assigned from a temporary list
    // would be left dangling.
    std::initializer_list<unsigned> ids;
    const char* page;
};

const Topic kTopics[] = {
    {{57600, 57601, 57602, 57616}, "fichiers.html#ouvrir"},
    {{57603, 57604}, "fichiers.html#enregistrer"},
    {{57606, 57607, 57609}, "fichiers.html#imprimer"},
    {{32828}, "fichiers.html#options"},
    {{32927}, "magasins.html"},
    {{32887, 32894, 32893, 32891, 32907}, "dessin.html#surfaces"},
    {{32780, 32781, 32782, 32832, 32784, 32785, 32786, 32881, 32788, 32783, 32829, 32830, 32833, 32834,
      32835, 32865, 32866, 32882, 32883, 32876, 32877, 32878, 32880, 32911, 32789, 32790, 32791, 32792,
      32793, 32794, 32795, 32796, 32797, 32813, 32814, 32816, 32874, 32875, 297},
     "dessin.html#outils"},
    {{32922, 32808, 32822, 32823, 32825, 32826, 32888, 32889, 32890, 32892, 57632, 57634, 57635, 57637, 32805,
      32806},
     "dessin.html#selection"},
    {{32772, 32773, 32774, 32775, 32776, 32809, 32810, 32811, 32812, 32886, 32918, 32919, 32885, 32827, 32930},
     "dessin.html#vues"},
    {{32818, 32854}, "dessin.html#proprietes"},
    {{32779}, "usinage.html#brut"},
    {{32954}, "usinage.html#assistant"},
    {{32906}, "usinage.html#compte-rendu"},
    {{32900, 32901, 32902}, "usinage.html#fichier"},
    {{32817, 32897}, "parcours.html"},
    {{ID_HELP_FINDER, ID_CONTEXT_HELP, ID_HELP, ID_DEFAULT_HELP}, "index.html#touches"},
};

// The windows that have a page of their own, by dialog or sheet id.
const Topic kWindowTopics[] = {
    {{235}, "usinage.html#brut"},
    {{150}, "fichiers.html#options"},
    {{30090, 743}, "dessin.html#proprietes"},
    {{744}, "fichiers.html#imprimer"},
    {{10002}, "usinage.html#compte-rendu"},
    {{306, 307, 167, 170, 147, 225, 227, 228, 229, 230, 231, 271, 272}, "usinage.html#assistant"},
};

std::string Lookup(const Topic* begin, const Topic* end, unsigned id, int module)
{
    // The first row that holds the id wins, so an id entered twice opens the earlier page. Id
    // 32779 gives "usinage.html#brut"; id 0 is in no row and gives the module's page.
    for (const Topic* t = begin; t != end; ++t)
        for (unsigned candidate : t->ids)
            if (candidate == id)
                return t->page;
    return module == 1 ? "usinage.html" : "dessin.html";
}

}  // namespace

std::string HelpPageForWindow(unsigned windowId, int module)
{
    return Lookup(std::begin(kWindowTopics), std::end(kWindowTopics), windowId, module);
}

std::string HelpPageFor(unsigned commandId, int module)
{
    return Lookup(std::begin(kTopics), std::end(kTopics), commandId, module);
}

bool ShowHelpPage(const std::string& page)
{
    const std::string root = GetCaoAppServices().rootFolder;
    if (ui::ShowHelpPage(root, page))
        return true;
    std::string text = LoadResString(kMsgHelpMissing);
    // The message names the file without its anchor: "dessin.html#vues" becomes
    // "/AIDE/dessin.html" below the root. A page without '#' is kept whole, since substr then runs
    // to the end.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, root + "/AIDE/" + page.substr(0, page.find('#')));
    ui::AfxMessageBox(text, ui::MB_ICONEXCLAMATION);
    return false;
}

}  // namespace velmar
