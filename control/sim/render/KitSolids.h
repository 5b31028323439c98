#pragma once
// Named solids: each model file named by the machine description is loaded once into a faceted
// body and shared by every element that names it.
#include <cstdint>

#include "control/sim/render/KitEntity.h"

namespace control::sim {

struct SOLDEF {
    char* name;
    ENT body;
};

constexpr std::int32_t kSolidStep = 10;
// The table holds each record by pointer, so that a record (and the body that machine elements
// point at) stays where it is when the table grows.
extern SOLDEF** KitSolids;
extern std::int32_t KitSolidCount;
std::int32_t KitSolidCapacity();

// The solid of that name (exact comparison), loaded from the file of that name the first time;
// null when the file cannot be loaded or the table cannot grow (nothing is added then).
SOLDEF* SolidFind(const char* name, std::int32_t colour);
// The solid a machine description names: a file inside the machine folder. A name with a path
// separator or a ".." is refused (null).
SOLDEF* SolidFindInMachineFolder(const char* name, std::int32_t colour);
// Reads a model file (IGES whatever its name) into body: 1 read, 0 failed.
std::int32_t ModelFileLoad(const char* fileName, ENT& body, std::int32_t colour);
void SolidFreeAll();

// Every model slot made free, as the kit's start-up does; and all of them cleared with their
// bodies, as its release does.
void ModelSlotsInitAll();
void ModelSlotsClearAll();
// Puts the release of the solids and model slots into the kit's registered steps.
void ModelRegisterServices();

}  // namespace control::sim
