// French texts of the error numbers of the machine-control core (string 30000 + code).
#include "control/core/NcErrors.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/base/StringTable.h"

namespace control {

namespace {

// Sorted by id. Control characters are kept exactly as the messages show them.
const NcErrorEntry kErrorTable[] = {
    {30000, "Erreur"},
    {30001, "Erreur N° 1 : le PCB chargé en mémoire contient des erreurs: trop de champs de bits."},
    {30002, "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs."},
    {30003, "Erreur N° 3 : le PCB chargé en mémoire contient des erreurs : Commande inconnue."},
    {30004, "Erreur N° 4 : le PCB chargé en mémoire contient des erreurs."},
    {30005, "Erreur N° 5 : la série de points hors mode coulé a provoqué une erreur lors de l'optimisation."},
    {30100, "Erreur N° 100 : définition incorrecte du nombre de chiffres après la virgule (0 à 4)."},
    {30101, "Erreur N° 101 : lecture des paramètres sur la commande numérique : problème au controle à la lecture."},
    {30102, "Erreur N° 102 : Erreur dans le paramétrage de la géométrie d'un axe."},
    {30103, "Erreur N° 103 : Numéro d'entrée/sortie hors plage."},
    {30104, "Erreur N° 104 : port d'Entrées/Sorties non disponible."},
    {30105, "Erreur N° 105 : CN non compatible."},
    {30106, "Erreur N° 106 : Problème de la manivelle."},
    {30107, "Erreur N° 107 : Le numéro d'outil demandé  est invalide."},
    {30108, "Erreur N° 108 : Le râtelier pour la prise de l'outil est inactif."},
    {30109, "Erreur N° 109 : Il n'y a pas d'outil dans le râtelier."},
    {30110, "Erreur N° 110 : Le râtelier pour la dépose de l'outil est inactif."},
    {30111, "Erreur N° 111 : Il y a déjà un outil dans le râtelier de dépose."},
    {30112, "Erreur N°112 : Le cône n'est pas libéré."},
    {30113, "Erreur N°113 : La brosse ne s'est pas relevée."},
    {30114, "Erreur N°114 : Le capot ne s'est pas ouvert."},
    {30115, "Erreur N°115 : Fréquence non nulle."},
    {30116, "Erreur N°116 : Le capot ne s'est pas refermé."},
    {30117, "Erreur N°117 : Outil non présent."},
    {30118, "Erreur N°118 : Cône mal ouvert."},
    {30119, "Erreur N°119 : Outil détecté dans le cône."},
    {30120, "Erreur N°120 : DANGER!!!\nSi vous ne voulez pas risquer d'endommager le changeur d'outil relancez le logiciel!!!"},
    {30121, "Erreur N°121 : Le débridage n'est pas détecté comme inactif."},
    {30122, "Erreur N°122 : Le bridage n'est pas détecté comme actif."},
    {30123, "Erreur N°123 : Le bridage n'est pas détecté comme inactif."},
    {30124, "Erreur N°124 : Le débridage n'est pas détecté comme actif."},
    {30125, "Erreur N°125 : Perte de pas importante sur X."},
    {30126, "Erreur N°126 : Perte de pas  importante sur Y."},
    {30127, "Erreur N°127 : Perte de pas  importante sur Z."},
    {30128, "Erreur N°128 : Perte de pas importante sur X et Y."},
    {30129, "Erreur N°129 : Perte de pas importante sur X et Z."},
    {30130, "Erreur N°130 : Perte de pas importante sur Y et Z."},
    {30131, "Erreur N°131 : Perte de pas importante sur X , Y et Z."},
    {30132, "Erreur N°132 : hystérésis supposé trop grand pour le switch Z."},
    {30133, "Erreur N°133 : hystérésis  supposé trop grand pour le switch X."},
    {30134, "Erreur N°134 : hystérésis supposé trop grand pour le switch Y."},
    {30135, "Erreur N°135 :Cône non bloqué."},
    {30136, "Erreur N°136 : POM non effectuée !"},
    {30137, "Erreur N°137 : Top codeur X trop proche du capteur d'origine."},
    {30138, "Erreur N°138 : Top codeur Y trop proche du capteur d'origine."},
    {30139, "Erreur N°139 : Top codeur Z trop proche du capteur d'origine."},
    {30140, "Erreur N°140 : Top codeur X '  trop proche du capteur d'origine."},
    {30141, "Erreur N°141 : SVP. Sortez du pilote, arrêtez la machine, et redémarrer."},
    {30142, "Erreur N°142 : Mauvais réglages POM. Veuillez contacter votre revendeur."},
    {30143, "Erreur N° 143 : La prise d'origine machine a laissé l'axe X hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30144, "Erreur N° 144 : La prise d'origine machine a laissé l'axe Y hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30145, "Erreur N° 145 : La prise d'origine machine a laissé l'axe Z hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30146, "Erreur N° 146 : La prise d'origine machine a laissé l'axe A hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30147, "Erreur N° 147 : La prise d'origine machine a laissé l'axe B hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30148, "Erreur N° 148 : La prise d'origine machine a laissé l'axe C hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30149, "Erreur N° 149 : La prise d'origine machine a laissé l'axe U hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30150, "Erreur N° 150 : La prise d'origine machine a laissé l'axe V hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30151, "Erreur N° 151 : La prise d'origine machine a laissé l'axe W hors de son origine.\n\rRefaites la prise d'origine machine."},
    {30200, "Erreur N° 200 : Erreur du logiciel."},
    {30201, "Erreur N° 201 : Donnée numérique invalide (n'a pu etre exprimée en ASCII)."},
    {30202, "Erreur N° 202 : P.C.B. ouvert."},
    {30203, "Erreur N° 203 : Axe non identifié (lettre d'axe inconnue)."},
    {30204, "Erreur N° 204 : Erreur interne.\n\rFermer Rastor et  relancer le."},
    {30205, "Erreur N° 205 : Un déplacement supérieur aux capacités machine est demandé.\n\rVérifier la taille de votre pièce à réaliser. Celle-ci doit être comprise dans les courses machine.\n\rVérifier votre point d'origine pièce (sur X,Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30206, "Erreur N° 206 : Arc de cercle : points de départ et d'arrivée confondus."},
    {30207, "Erreur N° 207 : Arc de cercle : calcul du centre impossible."},
    {30208, "Erreur N° 208 : Problème mémoire (allocation, copie, ...)."},
    {30209, "Erreur N° 209 : Réception d'un message CN non attendu."},
    {30210, "Erreur N° 210 : Réception du message CN indiquant qu'il y a une erreur CN."},
    {30211, "Erreur N° 211 : P.C.B. non ouvert."},
    {30212, "Erreur N° 212 : Courses machine non définies (ou mal) au niveau du noyau (ex : courses nulles)."},
    {30213, "Erreur N° 213 : Hors Mode 'Commandes directes'."},
    {30214, "Erreur N° 214 : Retour a la position courante d'usinage : non effectué (sur au moins un axe)."},
    {30215, "Erreur N° 215 : Positionnement non terminé."},
    {30216, "Erreur N° 216 : Adresse P.C.B. invalide."},
    {30217, "Erreur N° 217 : Problème d'ouverture fichier."},
    {30218, "Erreur N° 218 : Mode 'Commandes directes'."},
    {30219, "Erreur N° 219 : Réception d'un message CN non conforme a ce qui est attendu (incomplet, mal formaté...)."},
    {30220, "Erreur N° 220 : chemin d'acces a un nom de fichier (ou de répertoire) trop long."},
    {30221, "Erreur N° 221 : Problème d'accès au fichier spécifié."},
    {30222, "Erreur N° 222 : Problème de lecture fichier."},
    {30223, "Erreur N° 223 : Problème d'écriture fichier."},
    {30224, "Erreur N° 224 : Les courses utiles d'usinage dépassent les courses définies pour le robot."},
    {30225, "Erreur N° 225 : axe actif en paramètres Usinage et inactif en paramètres Robot."},
    {30226, "Erreur N° 226 : axe actif en paramètres Robot et inactif en paramètres CN."},
    {30230, "Erreur N° 230 : Numéro de bloc défini nul."},
    {30231, "Erreur N° 231 : Numéro de bloc / sous-bloc non trouvé."},
    {30232, "Erreur N° 232 : Fonction pas encore implémentée."},
    {30233, "Erreur N° 233 : Zone de message de demande de passage au mode manuel trop petite."},
    {30234, "Erreur N° 234 : Reception inattendue."},
    {30235, "Erreur N° 235 : Information invalide dans un fichier de configuration."},
    {30236, "Erreur N° 236 : Fichier non trouvé."},
    {30237, "Erreur N° 237 : Paramètre de configuration incorrect."},
    {30238, "Erreur N° 238 : Bibliothèque non trouvée."},
    {30239, "Erreur N° 239 : La « Vitesse mesure » des paramètres de la carte n'est pas une vitesse que l'axe Z peut faire : elle doit le faire bouger et ne pas dépasser sa vitesse max.\nCorrigez-la dans « Paramètres de la carte » ; la mesure de l'outil n'a pas été faite."},
    {30240, "Erreur N° 240 : La CN n'est plus active.\n\rEteindre le robot et fermer Rastor,  puis redémarrer.\n\rSi le problème se reproduit immédiatement contacter le SAV."},
    {30241, "Erreur N° 241 : Erreur de communication (checksum erroné à 4 reprises)."},
    {30242, "Erreur N° 242 : Réception d'un message CN trop long."},
    {30243, "Erreur N° 243 : Trop d'imbrications de fonctions auxiliaires."},
    {30244, "Erreur N° 244 : Au moins une erreur dans le fichier d'usinage à importer."},
    {30245, "Erreur N° 245 : La porte du robot est ouverte."},
    {30246, "Erreur N° 246 : Mode 'sans arrêt'."},
    {30247, "Erreur N° 247 : Arc de cercle impossible, centre incorrectement défini."},
    {30248, "Erreur N° 248 : Problème de création d'un sous-répertoire."},
    {30249, "Erreur N° 249 : Information invalide dans un fichier texte de paramètres."},
    {30250, "Erreur N° 250 : Déplacement avec arrêt sur entrée : entrée déjà active avant le déplacement."},
    {30251, "Erreur N° 251 : Les paramètres d'optimisation de la vitesse ne sont pas valides.\r\n. Entrez les valeurs préconisées par le constructeur."},
    {30252, "Erreur N° 252 : Commentaire ligne ISO non terminé."},
    {30253, "Erreur N° 253 : Le déplacement est anormalement long. Il a été interrompu."},
    {30254, "Erreur N° 254 :L'usinage a rencontré un problème."},
    {30255, "Erreur N° 255 :La carte ne charge pas les trames."},
    {30256, "Erreur N° 256 :Les Ng0Ng1 ne correspondent pas au trames calculées."},
    {30257, "Erreur N° 257 :La CN n'indique plus d'avancement."},
    {30258, "Erreur N° 258 :La CN n'indique plus d'avancement."},
    {30259, "Erreur N° 259 :La DLL ne se charge pas."},
    {30260, "Erreur N° 260 :Problème de communication."},
    {30261, "Erreur N° 261 :Problème de communication."},
    {30262, "Erreur N° 262 : Erreur de checksum."},
    {30264, "Erreur N° 264 : Time out en cours de trame."},
    {30265, "Erreur N° 265 : Commande buffurisée reçu après un ordre END."},
    {30266, "Erreur N° 266 : Envoi de commande inconnue."},
    {30267, "Erreur N° 267 : Erreur inconnue."},
    {30268, "Erreur N° 268 : Time out en réception."},
    {30269, "Erreur N° 269 : Erreur de checksum."},
    {30270, "Erreur N° 270 : Time out en cours de trame."},
    {30271, "Erreur N° 271 : Commande buffurisée reçu après un ordre END."},
    {30272, "Erreur N° 272 : Envoi de commande inconnue."},
    {30273, "Erreur N° 273 : Erreur inconnue."},
    {30274, "Erreur N° 274 : Time out en réception."},
    {30275, "Erreur N° 275 : Défaut de mouvement"},
    {30276, "Erreur N° 276 : Défaut de mouvement"},
    {30277, "Erreur N° 277 : Défaut de mouvement"},
    {30278, "Erreur N° 278 : Erreur de checksum."},
    {30279, "Erreur N° 279 : Time out en cours de trame."},
    {30280, "Erreur N° 280 : Commande buffurisée reçu après un ordre END."},
    {30281, "Erreur N° 281 : Envoi de commande inconnue."},
    {30282, "Erreur N° 282 : Erreur inconnue."},
    {30283, "Erreur N° 283 : Time out en réception."},
    {30284, "Erreur N° 284 : Réponse incorrecte de la CN."},
    {30285, "Erreur N° 285 : Défaut de mouvement.\nLes causes possibles sont les suivantes :\n\tAlimentation non présente\n\tPorte ouverte\n\tDéfaut de température pour les moteurs pas à pas\n\tVariateur en défaut ou alimentation en air non présente pour les brushless."},
    {30286, "Erreur N° 286 : Mouvement d'usinage défini hors du mode coulé."},
    {30287, "Erreur N° 287 : Description d'un cercle sans le point de départ."},
    {30288, "Erreur N° 288 : Impossible de lire l'état des variateurs."},
    {30289, "Erreur N° 289 : Un déplacement de courses supérieurs aux capacités machine est demandé.\n\nICI X est inférieur à la limite autorisée.\n\rVérifier la taille de votre piece a réaliser. Celle ci doit etre comprise dans les courses machines.\n\rVérifier votre point d'origine piece (sur X Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30290, "Erreur N° 290 : Un déplacement de courses supérieurs aux capacités machine est demandé.\n\nICI X est supérieur à la limite autorisée.\n\rVérifier la taille de votre piece a réaliser. Celle ci doit etre comprise dans les courses machines.\n\rVérifier votre point d'origine piece (sur X Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30291, "Erreur N° 291 : Un déplacement de courses supérieurs aux capacités machine est demandé.\n\nICI Y est inférieur à la limite autorisée.\n\rVérifier la taille de votre piece a réaliser. Celle ci doit etre comprise dans les courses machines.\n\rVérifier votre point d'origine piece (sur X Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30292, "Erreur N° 292 : Un déplacement de courses supérieurs aux capacités machine est demandé.\n\nICI Y est supérieur à la limite autorisée.\n\rVérifier la taille de votre piece a réaliser. Celle ci doit etre comprise dans les courses machines.\n\rVérifier votre point d'origine piece (sur X Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30293, "Erreur N° 293 : Un déplacement de courses supérieurs aux capacités machine est demandé.\n\nICI Z est inférieur à la limite autorisée.\n\rVérifier la taille de votre piece a réaliser. Celle ci doit etre comprise dans les courses machines.\n\rVérifier votre point d'origine piece (sur X Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30294, "Erreur N° 294 : Un déplacement de courses supérieurs aux capacités machine est demandé.\n\nICI Z est supérieur à la limite autorisée.\n\rVérifier la taille de votre piece a réaliser. Celle ci doit etre comprise dans les courses machines.\n\rVérifier votre point d'origine piece (sur X Y et Z) dans le tableau de bord (l'usinage ne doit pas sortir du volume machine)\n\rVérifier le bon paramétrage de votre machine."},
    {30295, "Erreur N° 295 : Défaut de mouvement.\n\tInfo de butée matériel positive atteinte"},
    {30296, "Erreur N° 296 : Défaut de mouvement.\n\tInfo de butée matériel négative atteinte"},
    {30297, "Erreur N° 297 : Défaut de mouvement.\n\tInfo de butée logiciel haute atteinte"},
    {30298, "Erreur N° 298 : Défaut de mouvement.\n\tInfo de butée logiciel basse atteinte"},
    {30300, "Erreur N° 300 : Identification invalide du port."},
    {30301, "Erreur N° 301 : Problème d'émission."},
    {30302, "Erreur N° 302 : Information CN incompréhensible. Tampon de réception saturé\n\r Contactez votre revendeur."},
    {30303, "Erreur N° 303 : Problème de réception."},
    {30304, "Erreur N° 304 : La communication entre votre ordinateur et la machine a rencontré un problème.\n\rVérifiez que la machine soit sous tension (les leds en face avant allumées).\n\rAvez-vous bien paramétré vos connexions ordinateur-machine (N°du port de communication) ?\n\rAvez-vous défini le bon type de machine ? (se reporter a la notice de Rastor).\n\rUn autre programme utilisant beaucoup de ressources systeme est-il en cours d'utilisation ?\n\n\rSi le problème persiste appelez le SAV."},
    {30305, "Erreur N° 305 : Problème à la fermeture COM."},
    {30306, "Erreur N° 306 : Le port de communication défini dans Rastor est déjà utilisé par une autre application ou un autre matériel (par exemple souris ...).\n\rVérifiez vos connexions et le paramétrage du port de communication dans Rastor."},
    {30307, "Erreur N° 307 : Configuration COM invalide."},
    {30308, "Erreur N° 308 : Problème à la mise en service. Contactez le SAV ."},
    {30309, "Erreur N° 309 : Configuration COM incompatible avec la commande numérique."},
    {30310, "Erreur N° 310 : Emission bloquée."},
    {30311, "Erreur N° 311 : Echec au lancement d'un autre programme."},
    {30312, "Erreur N° 312 : Port Com mal configuré. Contactez le SAV ."},
    {30313, "Erreur N° 313 : La communication entre votre ordinateur et la machine a rencontré un problème.\n\rVérifiez que la machine soit sous tension (les leds en face avant allumées).\n\rAvez-vous bien paramétré vos connexions ordinateur-machine (N°du port de communication) ?\n\rAvez-vous défini le bon type de machine ? (se reporter a la notice de Rastor).\n\rUn autre programme utilisant beaucoup de ressources systeme est-il en cours d'utilisation ?\n\n\rSi le problème persiste appelez le SAV."},
    {30314, "Erreur N° 314 : La communication entre votre ordinateur et la machine a rencontré un problème.\n\rVérifiez que la machine soit sous tension (les leds en face avant allumées).\n\rAvez-vous bien paramétré vos connexions ordinateur-machine (N°du port de communication) ?\n\rAvez-vous défini le bon type de machine ? (se reporter a la notice de Rastor).\n\rUn autre programme utilisant beaucoup de ressources systeme est-il en cours d'utilisation ?\n\n\rSi le problème persiste appelez le SAV."},
    {30315, "Erreur N° 315 : La communication entre votre ordinateur et la machine a rencontré un problème.\n\rVérifiez que la machine soit sous tension (les leds en face avant allumées).\n\rAvez-vous bien paramétré vos connexions ordinateur-machine (N°du port de communication) ?\n\rAvez-vous défini le bon type de machine ? (se reporter a la notice de Rastor).\n\rUn autre programme utilisant beaucoup de ressources systeme est-il en cours d'utilisation ?\n\n\rSi le problème persiste appelez le SAV."},
    {30316, "Erreur N° 316 : La communication entre votre ordinateur et la machine a rencontré un problème.\n\rVérifiez que la machine soit sous tension (les leds en face avant allumées).\n\rAvez-vous bien paramétré vos connexions ordinateur-machine (N°du port de communication) ?\n\rAvez-vous défini le bon type de machine ? (se reporter a la notice de Rastor).\n\rUn autre programme utilisant beaucoup de ressources systeme est-il en cours d'utilisation ?\n\n\rSi le problème persiste appelez le SAV."},
    {30317, "Erreur N° 317 : Réponse trop longue de la CN ."},
    {30318, "Erreur N° 318 : Problème de réception ."},
    {30319, "Erreur N° 319 : Commande non reconnue par la CN ."},
    {30320, "Erreur N°320 : Problème d'accès au fichier %s."},
    {30321, "Erreur N°321 : Problème d'écriture sur le fichier %s."},
    {30322, "Erreur N°322 : Problème de fermeture du fichier %s."},
    {30400, "Erreur N° 400 : Programme d'activation ou de désactivation non défini."},
    {30401, "Erreur N° 401 : Instruction inconnue."},
    {30402, "Erreur N° 402 : Erreur générale de codage."},
    {30403, "Erreur N° 403 : Mot-clé inconnu."},
    {30404, "Erreur N° 404 : Erreur de syntaxe, mot-clé attendu."},
    {30405, "Erreur N° 405 : Instruction trop longue."},
    {30406, "Erreur N° 406 : Guillemets non fermés."},
    {30407, "Erreur N° 407 : Guillemets absents."},
    {30408, "Erreur N° 408 : Trop d'appels de fonctions auxiliaires imbriqués."},
    {30409, "Erreur N° 409 : Numéro de fonction auxiliaire non compris entre -50 et +49."},
    {30410, "Erreur N° 410 : Les premiers déplacements en début d'usinage ou après un changement d'outil ou de vitesse broche doivent définir X,Y et Z."},
    {30500, "Erreur N° 500 : Annulation demandée et confirmée par l'utilisateur."},
    {30600, "Erreur N° 600 : Traitement non terminé..."},
    {30601, "Erreur N° 601 : Condition d'entrée non satisfaite."},
    {30602, "Erreur N° 602 : problème de lancement de l'exécutable."},
    {30603, "Erreur N° 603 : Attente de fin de positionnement..."},
    {30604, "Erreur N°604 : Problème sur un cercle. Contactez le SAV."},
    {30605, "Erreur N°605 : Commande inconnue. Contactez le SAV."},
    {30606, "Erreur N°606 : G0 dans un mode coulé."},
    {30607, "Erreur N°607 : Commande inattendue. Contactez le SAV."},
    {30608, "Erreur N°608 : Segment de longueur  nulle. Contactez le SAV."},
    {30700, "Erreur N° 700 : Erreur dans un fichier de paramètres texte : Caractère '{' injustifié."},
    {30701, "Erreur N° 701 : Erreur dans un fichier de paramètres texte : Caractère '}' injustifié."},
    {30702, "Erreur N° 702 : Erreur dans un fichier de paramètres texte : Caractère '{' sans le caractère correspondant '}'."},
    {30703, "Erreur N° 703 : Erreur dans un fichier de paramètres texte : Caractère '=' manquant."},
    {30704, "Erreur N° 704 :Un fichier est déjà en cours d'usinage."},
    {30705, "Erreur N° 705 : Les fichiers de configuration ne sont pas accessibles."},
    {30800, "Erreur CN"},
    {30900, "Erreur Isel"},
};

}  // namespace
// Gives access to the whole table without copying it. The array has static storage, so the pointer
// stays valid for the life of the program, and count is returned separately because a pointer does
// not carry the array's length. Ids include the 30000 base, so code 217 is the entry with id
// 30217. The numbering has gaps, for instance between 30226 and 30230, so an entry has to be found
// by its id and never by using the code as an index.
const NcErrorEntry* NcErrorTable(size_t& count) {
    // Counted from the array itself, so adding or removing a row needs no other change here.
    count = std::size(kErrorTable);
    return kErrorTable;
}

// Finds the text of a code by binary search and returns a pointer into the static table, so the
// caller neither frees nor copies it. A null result means that the code has no entry, and callers
// have to test for it, as NcErrorMessage does. For example, 705 becomes 30705 and is found, while
// 227 becomes 30227, for which there is no row, and gives null. Nothing has to be registered
// beforehand: the search reads the table directly.
const char* NcErrorText(int code) {
    // Code 0 is success; negative codes and codes past the table have no text. The bound also
    // keeps 30000 + code from overflowing.
    if (code <= 0 || code > 100000) return nullptr;
    // The highest code let through, 100000, gives 130000, which fits an int. Since code 0 was
    // refused above, the general row 30000 cannot be reached from here, whereas 800 and 900 do
    // reach the general rows at the end of the table.
    const int id = NcErrorStringBase + code;
    const NcErrorEntry* end = std::end(kErrorTable);
    // The search returns the first row whose id is not below the wanted one, and this holds only
    // while the table is sorted by id. A new row therefore has to go at its place in the order: a
    // row put elsewhere could be missed, and could also hide other rows that are correctly placed.
    // The comparison takes a row on the left and a plain number on the right, so no dummy row has
    // to be built for the search.
    const NcErrorEntry* it = std::lower_bound(std::begin(kErrorTable), end, id,
        [](const NcErrorEntry& e, int v) { return e.id < v; });
    // Both tests are needed, and in this order. An id above the last row, such as 30901 for code
    // 901, gives the end position, which must not be dereferenced. An id that falls in a gap gives
    // the next higher row: code 263 stops at 30264, and without the equality test it would be
    // shown with the text of error 264.
    return (it != end && it->id == id) ? it->text : nullptr;
}

// Builds a message that is never empty, whatever the code. The table text is used when there is
// one, otherwise a general sentence carrying the number, so an unlisted code can still be reported
// by the user. Code 227 gives "Erreur N°227.", and so does 0 with its own number, because
// NcErrorText has no text for success. A caller that wants to show nothing on success has to test
// the code first.
std::string NcErrorMessage(int code) {
    // The text is copied into the returned string as it stands, line breaks and tabs included. It
    // does not pass through snprintf, so its length is not bound by the buffer below.
    if (const char* text = NcErrorText(code)) return text;
    // Only the two general sentences are formatted here. In UTF-8 the longer one stays below 100
    // bytes even with the 11 characters of the lowest int, so it is not cut short. A longer
    // sentence would have to be checked against this size, since snprintf truncates silently and
    // could do so in the middle of an accented character.
    char buf[160];
    // The sign selects the sentence: a negative code is a driver's communication failure, in line
    // with IsLinkFault, so the message says that the link with the machine had a problem. For
    // example, -3 gives "Erreur N°-3." followed by that sentence, while a positive code without a
    // row gives its number alone.
    if (code >= 0)
        std::snprintf(buf, sizeof buf, "Erreur N°%i.", code);
    else
        std::snprintf(buf, sizeof buf,
                      "Erreur N°%i. La communication avec la machine a rencontré un problème.", code);
    // The return type is a string, so the buffer's content is copied before the buffer goes out of
    // scope.
    return buf;
}

// Adds a second part, such as the file concerned, below the text of the code.
// NcConfiguration::ErrorMessage uses it with "Fichier : " and the path: code 217 then shows its
// sentence about opening a file, and the path on the line after it.
std::string NcErrorMessage(int code, const std::string& subject) {
    // Goes through the one-argument form, so a code without a table row also gets a sentence
    // before the subject, and the subject is never shown on its own.
    std::string message = NcErrorMessage(code);
    // An empty subject adds nothing, not even the line break, so a caller without a detail to show
    // can pass an empty string and get exactly the one-argument message.
    if (!subject.empty()) message += "\r\n" + subject;
    return message;
}

// Tells failures of the line to the controller from all other errors, by the number alone and
// without looking at the table. A new communication code therefore has to be added here as well as
// to the table, otherwise it counts as an ordinary error. Zero, the success code, is not a link
// fault: it matches no case and lies below the range tested at the end. Examples: -1, 241 and 304
// give true; 0, 217, 307 and 705 give false.
bool IsLinkFault(int code) {
    // Negative codes are the drivers' own communication failures.
    if (code < 0) return true;
    // The cases pick single codes out of the 200s, where communication errors are mixed with
    // errors of other kinds, so a range would not do. Those not listed reach the default branch,
    // where the lower bound of 300 makes them false.
    switch (code) {
    case 240:                                   // the controller no longer answers
    // Their texts speak of a checksum found wrong four times and of a message from the controller
    // that is too long. The neighbouring 243, too many nested auxiliary functions, concerns the
    // program being run and is left out.
    case 241: case 242:                         // replies damaged again and again, too long
    // Code 263 is absent here and has no row in the table either. The codes that follow, 265 to
    // 267, are left out: they report a command received after an END order, an unknown command and
    // an unknown error, none of which their texts attribute to the line.
    case 260: case 261: case 262: case 264:     // the board's line: reopened, checksums, time-outs
    // The same kinds of error recur under several numbers: checksum errors are 262, 269 and 278,
    // time-outs within a frame are 264, 270 and 279, and reception time-outs are 268, 274 and 283.
    // Code 284, an incorrect reply, is counted with them. The gaps between these cases are
    // deliberate in effect: 271 to 273 and 280 to 282 are command or unknown errors, and 275 to
    // 277 are motion faults, for which the link is not in question.
    case 268: case 269: case 270: case 274:
    case 278: case 279: case 283: case 284:
        return true;
    // Takes the block from 300 to 318 except three codes: 307 is an invalid port configuration,
    // 309 a configuration that does not suit the controller, and 311 the failed start of another
    // program. The upper bound leaves out 319, where the controller did not recognise a command,
    // and the file errors from 320 on. So 318 gives true, and 319 gives false.
    default:
        // The serial line itself: the port, sending, receiving, time-outs.
        return code >= 300 && code <= 318 && code != 307 && code != 309 && code != 311;
    }
}

// Hands the same texts to the platform's string tables, under the same ids of 30000 plus the code,
// so a lookup by string id and NcErrorText draw on one source. NcErrorText and NcErrorMessage do
// not depend on this call; only lookups through the platform's tables do.
void RegisterNcErrorStrings() {
    platform::StringTable table;
    // The ids run from 30000 to 30900, so the conversion to unsigned changes no value. Every row
    // is entered, including 30000, which NcErrorText does not return for any code.
    for (const NcErrorEntry& e : kErrorTable) table.Set(uint32_t(e.id), e.text);
    // Registered only after the loop, so the table handed over already holds all the texts.
    platform::RegisterStringTable(table);
}

}  // namespace control
