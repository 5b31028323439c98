#pragma once
// The texts the machining computations and the file writer show: the
// editor's string table when it holds the id, else the built-in French text.
#include <string>

enum MachiningTextId : int {
    kMsgUnmachinable = 228,        // some contours gave no path
    kTextContourStep = 233,        // "Calcul du contournage n°%i/%i"
    kTextPocketStep = 234,         // "Calcul de la poche n°%i/%i"
    kTextToolCentreStep = 235,     // "Calcul usinage n°%i/%i"
    kTextProgression = 30104,      // "Progression"
    kMsgOtherMaterial = 30107,     // toolpaths of another material: go on?
};

std::string MachiningText(int id);
// A text of the table with "%i/%i" filled in.
std::string MachiningStepText(int id, int index, int count);
// The label of a machining kind as the report shows it; empty for others.
std::string MachiningKindLabel(int kind);
