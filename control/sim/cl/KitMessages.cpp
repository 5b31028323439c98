/*
 * Looks up message texts by group and number in a constant table, formats them with a value or a
 * name, and reports errors and warnings to the user. A lookup returns either a text of the table
 * or, when there is none, a placeholder written into the shared KitMessageBuffer, which the
 * formatting functions also fill. Such a pointer holds its text only until the next call that
 * writes the buffer. The error and warning reports also count on the current store slot before the
 * message is shown, while the fatal report only opens a message box.
 */
#include "control/sim/cl/KitMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

// The value 2 selects the English texts; any other value, such as the initial 1, selects the
// French ones.
std::int32_t KitLanguage = 1;
// Shared by Fallback and Format, whose results point into it. A caller that needs a text beyond
// the next lookup or formatting call must copy it, as KitReportError does.
char KitMessageBuffer[kKitMessageSize] = {};

namespace {

// Every text the kit shows or recognises. Many begin or end with a blank that belongs to the
// text. Group 6 numbers with an English text are the control file's keywords.
constexpr KitMessage kMessages[] = {
    {1, 1, "ERREUR d allocation TFILE ", nullptr},
    {1, 2, "ERREUR d allocation TFILE.nom ", nullptr},
    {1, 3, "ERREUR putlien TFILE non actif", nullptr},
    {1, 4, "ERREUR d allocation TLIEN ", nullptr},
    {1, 5, "ERREUR putrec TLIEN non actif", nullptr},
    {1, 6, "ERREUR d allocation TREC ", nullptr},
    {1, 7, "ERREUR d allocation DATA ", nullptr},
    {1, 8, "ERREUR d allocation LINE ", nullptr},
    {2, 9, "ERREUR le majeur existe", nullptr},
    {2, 10, "ERREUR d allocation MAJOR", nullptr},
    {2, 11, "ERREUR grammaire MAJOR non defini", nullptr},
    {2, 12, "ERREUR grammaire MINOR non defini", nullptr},
    {2, 13, "ERREUR d allocation MINOR", nullptr},
    {2, 14, "ERREUR d allocation MACRO", nullptr},
    {2, 15, "ERREUR d allocation LABEL", nullptr},
    {2, 16, "ERREUR d allocation MACRO data", nullptr},
    {2, 17, "ERREUR d allocation MACRO ligne", nullptr},
    {2, 18, "ERREUR le majeur n existe pas", nullptr},
    {2, 19, "ERREUR il faut une seule condition par ligne", nullptr},
    {2, 20, "ERREUR la parenthese n est pas autorisee", nullptr},
    {2, 21, "ERREUR de syntaxe numerique", nullptr},
    {2, 22, "ERREUR d allocation MACRO val", nullptr},
    {2, 24, "ERREUR trop de niveaux d actions", nullptr},
    {2, 25, "ERREUR de syntaxe mineur", nullptr},
    {2, 26, "ERREUR trop de valeur numerique avec le mineur", nullptr},
    {2, 27, "ERREUR le mineur est deja utilise", nullptr},
    {2, 28, "ERREUR macro LABEL  en double", nullptr},
    {2, 29, "ERREUR le mineur est interdit avec le majeur", nullptr},
    {2, 30, "com", nullptr},
    {2, 31, "apt", nullptr},
    {2, 32, "macro", nullptr},
    {2, 33, " LECTURE", nullptr},
    {2, 34, "iso", nullptr},
    {3, 1, "ERREUR trop de fichiers imbriques utilises", nullptr},
    {3, 2, "ERREUR a l ouverture", nullptr},
    {3, 4, "ERREUR les sauts conditionnels sont interdits", nullptr},
    {3, 5, "ERREUR il faut une etiquette sur JUMPTO", nullptr},
    {3, 6, "ERREUR l etiquette n existe pas", nullptr},
    {3, 7, "ERREUR il manque ENDIF dans la macro", nullptr},
    {3, 8, "ERREUR de syntaxe IF", nullptr},
    {3, 9, "ERREUR trop de IF ELSE ENDIF", nullptr},
    {3, 10, "ERREUR il manque IF () THEN", nullptr},
    {3, 11, "ERREUR de syntaxe : ENDIF inutil", nullptr},
    {3, 12, "ERREUR ligne trop longue", nullptr},
    {3, 13, "ERREUR de syntaxe GOCIR", nullptr},
    {3, 14, "ERREUR de syntaxe GOTO", nullptr},
    {3, 15, "ERREUR de syntaxe GOXX", nullptr},
    {3, 16, "ERREUR definition de cercle impossible", nullptr},
    {3, 17, "ERREUR majeur non decode", nullptr},
    {3, 18, "ERREUR il manque le numero d INDEX", nullptr},
    {3, 19, "ERREUR l index n existe pas", nullptr},
    {3, 20, "ERREUR l index existe deja", nullptr},
    {3, 21, "ERREUR il manque le numero d INDEX", nullptr},
    {3, 22, "ERREUR rayon de cercle trop grand", nullptr},
    {3, 26, "ERREUR prise de correction interdite sur cercle", nullptr},
    {3, 27, "ERREUR correction impossible : angle fermee", nullptr},
    {3, 28, "ERREUR correction impossible : rayon negatif", nullptr},
    {3, 29, "ERREUR correction impossible : inversion de sens", nullptr},
    {3, 30, "ERREUR trop d instructions executees", nullptr},
    {3, 31, "ERREUR trop de repetitions", nullptr},
    {4, 1, "ERREUR la clfile n est pas du type CATIA", nullptr},
    {4, 2, "ERREUR la clfile n est pas du type CADDS ou IBM", nullptr},
    {4, 3, "ERREUR bloc inconnu", nullptr},
    {4, 5, "ERREUR de numerotation de bloc", nullptr},
    {4, 6, "ERREUR bloc 9000 inconnu", nullptr},
    {4, 7, "ERREUR bloc 6000 inconnu", nullptr},
    {4, 8, "ERREUR bloc 3000 inconnu", nullptr},
    {4, 9, "ERREUR bloc 5000 inconnu", nullptr},
    {4, 11, "clf", nullptr},
    {4, 12, " ERREUR le majeur n existe pas", nullptr},
    {4, 13, " ERREUR le mineur n existe pas", nullptr},
    {4, 14, " ERREUR la clfile n est pas du type Controldata", nullptr},
    {4, 15, " ERREUR de format Controldata", nullptr},
    {5, 1, "ERREUR d allocation VARIABLE", nullptr},
    {5, 2, "ERREUR d allocation VARIABLE nom", nullptr},
    {5, 3, "ERREUR d allocation VARIABLE valeur", nullptr},
    {5, 4, "ERREUR le variable n est pas du type VALUE", nullptr},
    {5, 5, "ERREUR indice de variable trop grand", nullptr},
    {5, 6, "ERREUR d allocation VARIABLE string", nullptr},
    {5, 7, "ERREUR la variable n est pas du type STRING", nullptr},
    {5, 8, "ERREUR d allocation VARIABLE point", nullptr},
    {5, 9, "ERREUR d allocation VARIABLE ligne", nullptr},
    {5, 10, "ERREUR d allocation VARIABLE cercle", nullptr},
    {5, 11, "ERREUR d allocation VARIABLE matrice", nullptr},
    {5, 12, "ERREUR parenthese []", nullptr},
    {5, 13, "ERREUR trop d indices de tableau", nullptr},
    {5, 14, "ERREUR indice de tableau < 1", nullptr},
    {5, 15, "ERREUR indice de tableau 2 < 1", nullptr},
    {5, 16, "ERREUR ecart entre indices trop grand", nullptr},
    {5, 17, "ERREUR de syntaxe POINT", nullptr},
    {5, 18, "ERREUR de syntaxe LIGNE", nullptr},
    {5, 19, "ERREUR de syntaxe CERCLE", nullptr},
    {5, 20, "ERREUR de syntaxe MATRICE", nullptr},
    {5, 21, "ERREUR de syntaxe VARIABLE", nullptr},
    {5, 22, "ERREUR egalite impossible avec cette entite", nullptr},
    {5, 23, "ERREUR de definition LIGNE", nullptr},
    {5, 24, "ERREUR de definition CERCLE", nullptr},
    {5, 25, "ERREUR de definition MATRICE", nullptr},
    {5, 26, "ERREUR de syntaxe DECODE", nullptr},
    {5, 27, "ERREUR la variable n existe pas", nullptr},
    {5, 28, "ERREUR la fonction necessite 3 arguments", nullptr},
    {5, 29, "ERREUR trop de parenthese () ", nullptr},
    {5, 30, "ERREUR de syntaxe VECTOR", nullptr},
    {5, 31, "ERREUR de syntaxe PLANE", nullptr},
    {5, 32, "ERREUR de syntaxe CYLNDR", nullptr},
    {5, 33, "ERREUR de definition PLAN", nullptr},
    {5, 34, "ERREUR d allocation VARIABLE vecteur", nullptr},
    {5, 35, "ERREUR d allocation VARIABLE plan", nullptr},
    {5, 36, "ERREUR d allocation VARIABLE cylindre", nullptr},
    {5, 37, " GETENV doit avoir un ARGUMENT", nullptr},
    {5, 38, " ERREUR la variable est deja utilisee en pointeur", nullptr},
    {5, 39, " ERREUR la variable est deja utilisee en valeur", nullptr},
    {5, 40, " STRGET doit avoir 2 arguments", nullptr},
    {5, 41, "ERREUR division par ZERO", nullptr},
    {6, 2, "ERREUR a l ouverture", nullptr},
    {6, 3, "format", "format"},
    {6, 4, "code", "code"},
    {6, 5, "findebloc", "endofbloc"},
    {6, 6, "commentaire", "comment"},
    {6, 7, "debutdetexte", "startoftext"},
    {6, 8, "mcode", "mcode"},
    {6, 9, "gcode", "gcode"},
    {6, 10, "tempsdebloc", "timeofbloc"},
    {6, 11, " ERREUR de decodage : il manque des valeurs", nullptr},
    {6, 12, " ERREUR d allocation FORMAT", nullptr},
    {6, 13, " ERREUR le format n existe pas", nullptr},
    {6, 14, " ERREUR le majeur n existe pas", nullptr},
    {6, 15, " ERREUR d allocation CODE", nullptr},
    {6, 16, " ERREUR nom de contexte CTXn incorrect", nullptr},
    {6, 17, "findetexte", "endofext"},
    {6, 19, " ERREUR data non decodee", nullptr},
    {6, 20, "modeinverse", "inversemode"},
    {6, 21, "modecirculaire", "circularmodee"},
    {6, 22, "modecoordonnee", "coordinatemode"},
    {6, 23, "avancemaximum", "maximumfeedrate"},
    {6, 24, "coursemaximum", "maximumlimit"},
    {6, 25, "courseminimum", "minimumlimit"},
    {6, 26, "plateau", "plate"},
    {6, 27, "tete", "head"},
    {6, 28, "rotation", "rotary"},
    {6, 30, " ERREUR nom d axe incorrect X-WCODE", nullptr},
    {6, 31, "axe", "axis"},
    {6, 32, " ERREUR orientation d axe incorrecte", nullptr},
    {6, 33, "modeoptimum", "optimummode"},
    {6, 34, "compensation", "compensation"},
    {6, 35, "axeoutil", "toolaxis"},
    {6, 36, "axepiece", "workpiecetool"},
    {6, 37, "bati", "bed"},
    {6, 38, " ERREUR d allocation AXE", nullptr},
    {6, 39, " ERREUR d allocation LIEN", nullptr},
    {6, 40, "lien", "link"},
    {6, 41, "piece", "workpiece"},
    {6, 42, "outil", "tool"},
    {6, 43, "orient", "orient"},
    {6, 44, " ERREUR d allocation TETE", nullptr},
    {6, 45, " ERREUR d allocation TABLE", nullptr},
    {6, 46, "machine", "machine"},
    {6, 47, "Fraiseuse", "mill"},
    {6, 48, "Tour", "Lathe"},
    {6, 49, "Robot1", "Robot1"},
    {6, 50, "Robot2", "Robot2"},
    {6, 51, "Robot3", "Robot3"},
    {6, 52, "position", "position"},
    {6, 53, "collision", "collision"},
    {6, 54, "origine", "origine"},
    {6, 55, "majeur", "major"},
    {8, 1, "ERREUR d allocation ECRAN", nullptr},
    {9, 1, " ERREUR d allocation BUF", nullptr},
    {9, 2, " ATTENTION instructions non decodees ", nullptr},
    {9, 3, " CERCLE impossible", nullptr},
    {9, 4, " CERCLE impossible , ecart de rayon", nullptr},
    {9, 5, " ERREUR d alloction NCODE", nullptr},
    {9, 6, " ERREUR le bloc n existe pas", nullptr},
    {9, 7, " ERREUR avance en inverse du temps (G93) non lue", nullptr},
    {9, 8, " ERREUR fonction non executable (rotation, echelle, miroir, macro) non lue", nullptr},
    {9, 9, " ERREUR temporisation avec deplacement non lue", nullptr},
    {9, 10, " ERREUR nombre non decimal (exposant) non lu", nullptr},
    {9, 11, " ATTENTION temporisation de plus d une minute (P en millisecondes ?)", nullptr},
    {9, 12, " ERREUR G53 hors de l origine machine non lu", nullptr},
    {9, 13, " ERREUR ligne de plus de 256 caracteres non lue", nullptr},
    {9, 14, " ERREUR appel de sous-programme (M98, M99) : sous-programme non execute, non lu", nullptr},
    {9, 15, " ERREUR caractere de controle dans un mot non lu", nullptr},
    {9, 16, " ERREUR deplacement en avance sans vitesse (F0 ou aucun F) non lu", nullptr},
    {9, 17, " ERREUR axes sans mode de deplacement (G80 annule G0 a G3) non lu", nullptr},
    {9, 18, " ERREUR G53 sur un axe autre que X, Y, Z (sans origine machine ou se garer) non lu", nullptr},
    {10, 1, " ATTENTION positionnement impossible", nullptr},
    {11, 3, " Aucun outil defini", nullptr},
    {11, 5, " le fichier outil n existe pas", nullptr},
    {11, 28, "Non defini", nullptr},
    {11, 29, "Creation", nullptr},
    {13, 1, " ERREUR d allocation ENTITE", nullptr},
    {13, 2, " ERREUR d allocation ENTITE type ", nullptr},
    {13, 3, " CREATION des facettes ..... patience ", nullptr},
    {13, 4, " ERREUR d allocation SOLDEF", nullptr},
    {13, 5, " ERREUR d allocation FACETTE", nullptr},
    {13, 6, " ERREUR de reallocation FACETTE", nullptr},
    {13, 7, " ERREUR d allocation FILAIRE", nullptr},
    {13, 8, " ERREUR de reallocation FILAIRE", nullptr},
    {13, 9, " ERREUR d allocation POINT", nullptr},
    {13, 10, " ERREUR de reallocation POINT", nullptr},
    {13, 11, " ERREUR d allocation NORMAL", nullptr},
    {13, 12, " ERREUR de reallocation NORMAL", nullptr},
    {13, 13, " ERREUR de reallocation SOLDEF", nullptr},
    {13, 14, " ERREUR d allocation COL", nullptr},
    {13, 15, " ERREUR de reallocation COL", nullptr},
    {13, 16, " ERREUR d allocation COL fct", nullptr},
    {13, 17, " ERREUR de reallocation COL fct", nullptr},
    {14, 1, " LECTURE ", nullptr},
    {14, 2, " IMPOSSIBLE de lire ", nullptr},
    {16, 1, " Impossible d allouer ENT.uv", nullptr},
    {16, 2, " Impossible d allouer ENT.cont", nullptr},
    {16, 3, " Impossible d allouer ENT.isov", nullptr},
    {16, 5, " Impossible d allouer ISOV.u", nullptr},
    {16, 6, " Erreur de facetisation", nullptr},
    {16, 7, " Impossible d allouer ENT.liste", nullptr},
    {18, 1, "ERREUR d'allocation BLOC", nullptr},
    {18, 3, "ERREUR d'allocation RECORD", nullptr},
    {18, 7, "ERREUR d'allocation OUTIL BLOC", nullptr},
};

// The number a text names (its first run of digits), -1 when it names none.
constexpr long FirstNumberIn(const char* text) {
    long n = -1;
    // Digits build the number from left to right, and the first other character after them ends
    // it: "plus de 256 caracteres" gives 2, 25, 256 and stops at the blank. A later number in the
    // text is not read.
    for (; *text != 0; ++text) {
        if (*text >= '0' && *text <= '9')
            n = (n < 0 ? 0 : n * 10) + (*text - '0');
        else if (n >= 0)
            break;
    }
    return n;
}
constexpr const char* FrenchText(std::int32_t group, std::int32_t number) {
    // A plain walk is enough here because the search runs at compile time for the assertion below.
    // A missing message gives an empty text, FirstNumberIn then gives -1, and the build stops just
    // as it does when the number in the text differs from the limit.
    for (const KitMessage& m : kMessages)
        if (m.group == group && m.number == number) return m.french;
    return "";
}
// The message of a line too long for the reader names the reader's own limit.
static_assert(FirstNumberIn(FrenchText(9, 13)) == kIsoLineBytes);

// Binary search, so the table must stay sorted by group and then by number. A new message goes in
// at its place in that order; an entry out of order may no longer be found, and may hide its
// neighbours too. Of two entries with the same key only the first would be returned.
const KitMessage* Find(std::int32_t group, std::int32_t number) {
    const auto* end = std::end(kMessages);
    const auto* it = std::lower_bound(std::begin(kMessages), end, std::pair{group, number},
                                      [](const KitMessage& m, const std::pair<std::int32_t, std::int32_t>& key) {
                                          return m.group < key.first || (m.group == key.first && m.number < key.second);
                                      });
    // The search yields the first entry not below the key, which may be a neighbour or the end.
    // For group 2, number 23 it stops at number 24, so the key is compared again and the result is
    // null.
    return (it != end && it->group == group && it->number == number) ? it : nullptr;
}

// Gives a visible placeholder instead of null, so callers can pass the result straight on to a
// format. Group 2, number 23 reads "? 2 23 ?".
const char* Fallback(std::int32_t group, std::int32_t number) {
    std::snprintf(KitMessageBuffer, sizeof KitMessageBuffer, "? %d %d ?", group, number);
    return KitMessageBuffer;
}

// The formatting helpers may be handed the message buffer itself (a text looked up just
// before); format from a copy so that the result never reads what it overwrites.
template <class... Args>
const char* Format(const char* format, Args... args) {
    // MsgFormatLong(2, 23, 7) shows the case: MsgText finds no entry and returns KitMessageBuffer,
    // which arrives here as an argument, and the result is "? 2 23 ? : 7". The local array has the
    // buffer's size, so the copy below fills it exactly.
    char out[kKitMessageSize];
    std::snprintf(out, sizeof out, format, args...);
    std::memcpy(KitMessageBuffer, out, sizeof out);
    return KitMessageBuffer;
}

// Taking the array by reference keeps its size, so sizeof gives the whole buffer and not a
// pointer's size. A longer text is cut to fit, and a null one becomes empty.
void CopyText(char (&out)[kKitMessageSize], const char* text) {
    std::snprintf(out, sizeof out, "%s", text != nullptr ? text : "");
}

}  // namespace

// The caller gets the constant table itself, not a copy, and must not free it. The entries come in
// the sorted order that Find relies on.
const KitMessage* KitMessageTable(std::int32_t& count) {
    count = static_cast<std::int32_t>(std::size(kMessages));
    return kMessages;
}

// The French text is the base of an entry: unlike the English one, it is returned here without a
// test for null, so an entry must have it.
const char* MsgTextFr(std::int32_t group, std::int32_t number) {
    const KitMessage* m = Find(group, number);
    return m != nullptr ? m->french : Fallback(group, number);
}

// An entry without an English text gives the placeholder, not the French text: group 2, number 18
// reads "? 2 18 ?", while group 6, number 31 gives "axis".
const char* MsgTextEn(std::int32_t group, std::int32_t number) {
    const KitMessage* m = Find(group, number);
    return (m != nullptr && m->english != nullptr) ? m->english : Fallback(group, number);
}

// The language is read at each call, so a change of KitLanguage takes effect with the next lookup.
// Texts already copied or formatted stay as they are.
const char* MsgText(std::int32_t group, std::int32_t number) {
    return KitLanguage == 2 ? MsgTextEn(group, number) : MsgTextFr(group, number);
}

// Accepts the word in either language, whatever KitLanguage says, so a control file may use both.
// The comparison is exact in case and blanks: for group 6, number 48 "Tour" and "Lathe" match,
// "tour" does not. A null word or an unknown message matches nothing.
std::int32_t MsgWordMatches(const char* word, std::int32_t group, std::int32_t number) {
    const KitMessage* m = Find(group, number);
    if (word == nullptr || m == nullptr) return 0;
    if (m->english != nullptr && std::strcmp(word, m->english) == 0) return 1;
    return std::strcmp(word, m->french) == 0 ? 1 : 0;
}

// The value is cast because %ld needs a long, which may be wider than the 32-bit type. In French,
// group 3, number 19 with the value 7 gives "ERREUR l index n existe pas : 7".
const char* MsgFormatLong(std::int32_t group, std::int32_t number, std::int32_t value) {
    return Format("%s : %ld", MsgText(group, number), static_cast<long>(value));
}

// Four decimals are printed in each case, so 2.5 ends the text as "2.5000" and 0.00001 as
// "0.0000".
const char* MsgFormatReal(std::int32_t group, std::int32_t number, double value) {
    return Format("%s : %.4f", MsgText(group, number), value);
}

// Cuts the caller's own text at its first carriage return or newline, so it must be writable: a
// line read as "abc" with its line end is "abc" afterwards. Without a line end strcspn gives the
// length, and the terminator is merely written again.
const char* MsgFormatText(std::int32_t group, std::int32_t number, char* text) {
    if (text != nullptr) text[std::strcspn(text, "\r\n")] = '\0';
    return Format("%s : %s", MsgText(group, number), text != nullptr ? text : "");
}

// Builds the same form as the loading faults of a macro: in French, group 2, number 18 with "ABC"
// and "DEF" gives "ERREUR le majeur n existe pas : ABC macro DEF". A null name leaves its place
// empty.
const char* MsgFormatMacro(std::int32_t group, std::int32_t number, const char* first, const char* second) {
    return Format("%s : %s macro %s", MsgText(group, number), first != nullptr ? first : "",
                  second != nullptr ? second : "");
}

// The text is copied before anything else is called, because it may lie in KitMessageBuffer, which
// another lookup would overwrite. The copy also leaves the caller's text unchanged when the
// macro's word is added.
void KitReportError(const char* text) {
    char local[kKitMessageSize];
    CopyText(local, text);
    // Both tests are needed: the service may not be installed, and when it is, it may answer null.
    // The message then goes out without a macro's word.
    if (const auto word = CurrentKitServices().runningMacroWord; word != nullptr) {
        if (const char* major = word(); major != nullptr) {
            const std::size_t used = std::strlen(local);
            // CopyText leaves used at most one less than the buffer's size, so there is room for
            // the terminator at least. A word that does not fit is cut.
            std::snprintf(local + used, sizeof local - used, " : %s", major);
        }
    }
    // An error counts only on an active slot, and the message is shown in either case.
    // KitReportWarning counts without asking whether the slot is active.
    if (FICHIER* slot = StoreCurrentSlot(); slot != nullptr && slot->active != 0) ++slot->errors;
    KitShowMessage(local);
}

// Passes the text on as it stands, without the running macro's word, so a warning does not say
// which macro it came from.
void KitReportWarning(const char* text) {
    if (FICHIER* slot = StoreCurrentSlot(); slot != nullptr) ++slot->warnings;
    KitShowMessage(text);
}

// Uses the message box and leaves the error and warning counts alone. Returning to the caller is
// part of the contract: MacroLoad, for example, still has to free its half-built macro after this
// call.
void KitFatalError(const char* text) {
    // The program keeps running: its window and the kit's window layer stay as they are, and
    // the caller returns its failure.
    char local[kKitMessageSize];
    CopyText(local, text);
    KitMessageBox(local, "", 0);
}

}  // namespace control::sim
