#pragma once
// Ids of Rastor's icons and button pictures.

namespace rastor {

enum : unsigned {
    kIconMachine = 128,                 // the program; "Usinage" and "Machine"
    kIconLoad = 288,                    // "&Charger"
    kIconToolMeasure = 289,             // "Approche et mesure d'outil"
    kIconRun = 290,                     // the run window
    kIconSimulation = 298,              // "Simulation" and "Simulateur"
    kIconMachiningAndSimulation = 299,  // "Usinage et simulation"
    kBitmapStopRun = 183,               // "Arret d'usinage"
    kBitmapStartRun = 185,              // "Lancer l'usinage"
    kBitmapQuit = 223,                  // "&Quitter"
};

void RegisterRastorIcons();

}  // namespace rastor
