#pragma once
// The kit's named variables, one table per kit context: numbers (own storage or bound to the
// kit's own fields), texts and geometric values. Names may carry up to two subscripts
// ("B[1,2]"); "$n" names the entry at index n directly.
//
// Refusals are reported through the kit's error reporting and returned; nothing is stored
// then. Own numeric storage holds at most kVarMaxElements elements.
#include <cstdint>
#include <string>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitStore.h"

namespace control::sim {

// Kinds, the codes of the matching major words.
constexpr std::int32_t VALUE = 6013, STRING = 7001, POINT = 7002, LINE = 7003, CIRCLE = 7004, MATRIX = 7005,
                       VAR = 7006, CYCLNDR = 7007, VECTOR = 7008, PLANE = 7009;
constexpr std::int32_t kVarTableStep = 100;
constexpr std::int32_t kVarMaxElements = 65536;
// The last subscript when a name gives fewer than two: up to the end.
constexpr std::int32_t kVarToEnd = 9999;

// Value of VALUE and MATRIX: the storage in use is the float binding when set, else the int
// binding, else the own storage. Elements are numbered from 1.
struct VarNumeric {
    float* floatBinding = nullptr;
    std::int32_t* intBinding = nullptr;
    std::int32_t count = 0;
    float* own = nullptr;
};

// Value of STRING. Program storage (owned 0) holds capacity + 1 bytes.
struct VarString {
    std::int32_t capacity = 0;
    std::int32_t owned = 0;
    char* text = nullptr;
};

struct VARIABLE {
    std::int32_t kind;    // 0: declared by name only
    char* name;
    std::int32_t nameLength;
    void* value;          // the kind's value record, may be null
};

struct KitVarTable {
    KitArray<VARIABLE> entries;
    std::int32_t systemCount = 0;  // count after the kit declared its own variables
    std::int32_t baseline = 0;     // count kept when the context is selected again
    std::int32_t tempCounter = 0;  // numbers the "VARTMP%d" names
};

extern KitVarTable KitVarTables[kKitContexts];
extern std::int32_t KitVarContext;

// Entries move when the table grows: an entry pointer holds until the next insertion.
KitVarTable& VarTable();
std::int32_t VarIndexOf(const VARIABLE* entry);
// The entry of the current table that a statement value names, or -1. The value comes from a
// file or a text and may be anything: out of the table, far beyond any integer, or no number.
std::int32_t VarIndexOfValue(double value);
// A count or a kind that a statement carries as a number, taken toward zero and held to the
// integer's range (no number counts 0): a file may put any value there.
std::int32_t KitWholeNumber(double value);

// Index or -1. Ends name at its first "[" and its subscript separators, in place; first and
// last (either may be null) get the subscripts, 1 and 9999 when absent.
std::int32_t VarLookup(char* name, std::int32_t* first, std::int32_t* last);
// Declares (kind 0 looks up or declares untyped) or replaces the kind and value of a name.
// Null when refused; the value then stays the caller's.
VARIABLE* VarInsert(const char* name, std::int32_t kind, void* value);
VARIABLE* VarBind(const char* name, std::int32_t count, float* floatBinding, std::int32_t* intBinding);
// buffer: program storage of capacity + 1 bytes, or null for own storage.
VARIABLE* VarBindString(const char* name, std::int32_t capacity, char* buffer);
VARIABLE* VarMakeMatrix(const char* name, const float* rotation, const float* translation);
VARIABLE* VarMakeCircle(const char* name, const float* centreAndAxis, double radius);

double VarGetElement(VARIABLE* entry, std::int32_t element);
// 0 when stored (a kind-1 store record is then also written), -1 when refused.
std::int32_t VarSetElement(VARIABLE* entry, std::int32_t element, double value);
// A float* (float binding or own storage) or std::int32_t* (int binding); null when refused.
void* VarElementAddress(VARIABLE* entry, std::int32_t element);
// Mode 1 float binding, 2 int binding, 3 copy of the 32-bit word into own element 1.
void VarBindPointer(VARIABLE* entry, std::int32_t mode, void* pointer);
// 0, or -1 when refused.
std::int32_t VarStringStore(VARIABLE* entry, std::int32_t position, const char* text);
char* VarStringAt(VARIABLE* entry, std::int32_t element);
// "$index" or "$index[subscripts"; empty when the name cannot be declared.
std::string VarIndexName(const char* name);
// The next temporary name, "VARTMP1" first after each trim.
std::string VarNewTempName();

void VarFreeValue(VARIABLE* entry);
void VarReset(std::int32_t context);
// Makes the context current and drops the entries created since its baseline.
void VarTrimToBaseline(std::int32_t context);
void VarSetBaseline(std::int32_t source, std::int32_t destination);
void VarSetNumber(std::int32_t index, std::int32_t element, double value);

}  // namespace control::sim
