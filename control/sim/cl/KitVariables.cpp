/*
 * Keeps a table of named variables for each context, whose entries hold a kind and a pointer to a
 * record of numbers, text or geometry. The VarBind and VarMake functions build such a record and
 * pass it to VarInsert, which adds or replaces the entry; VarLookup turns a written reference into
 * an index and an element range, and the element functions read or write through it. Most calls
 * work on the table chosen by KitVarContext, which VarTrimToBaseline and VarSetBaseline change and
 * leave changed. Numbers and text live in storage owned by the record or in memory bound from the
 * program, and VarFreeValue frees just the owned part.
 */
#include "control/sim/cl/KitVariables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"

namespace control::sim {

KitVarTable KitVarTables[kKitContexts];
std::int32_t KitVarContext = 0;

namespace {

// An error of group 5, with the variable's name when one is given ("%s : %s").
void Report(std::int32_t number, const char* name) {
    if (name == nullptr) {
        KitReportError(MsgText(5, number));
        return;
    }
    char copy[kKitMessageSize];
    std::snprintf(copy, sizeof copy, "%s", name);
    KitReportError(MsgFormatText(5, number, copy));
}

bool IsNumeric(std::int32_t kind) { return kind == VALUE || kind == MATRIX; }

template <class T>
T* AllocRecord() {
    void* block = KitRealloc(nullptr, sizeof(T));
    return block != nullptr ? new (block) T{} : nullptr;
}

// Own storage of count elements (one spare), all zero. Null when refused.
float* AllocElements(std::int32_t count) {
    // A count of zero still asks for the spare element, so the size is not zero and null can be
    // taken as a refusal.
    const std::size_t bytes = (static_cast<std::size_t>(count) + 1) * sizeof(float);
    auto* own = static_cast<float*>(KitRealloc(nullptr, bytes));
    if (own != nullptr) std::memset(own, 0, bytes);
    return own;
}

// A VALUE record on own zeroed storage; reports with the name and gives null when refused.
VarNumeric* NewOwnNumeric(const char* name, std::int32_t count, std::int32_t noRoomMessage) {
    if (count < 0) count = 0;
    if (count > kVarMaxElements) {
        Report(5, name);
        return nullptr;
    }
    VarNumeric* numeric = AllocRecord<VarNumeric>();
    float* own = numeric != nullptr ? AllocElements(count) : nullptr;
    if (own == nullptr) {
        KitFree(numeric);
        Report(noRoomMessage, name);
        return nullptr;
    }
    numeric->count = count;
    numeric->own = own;
    return numeric;
}

// Bound memory belongs to the program and is left alone; the record's own storage is freed.
void FreeNumeric(VarNumeric* numeric) {
    if (numeric == nullptr) return;
    KitFree(numeric->own);
    KitFree(numeric);
}

std::int32_t FindExact(const KitVarTable& table, const char* name) {
    for (std::int32_t i = 0; i < table.entries.count; ++i)
        if (std::strcmp(table.entries[i].name, name) == 0) return i;
    return -1;
}

// A kind-0 entry read or addressed by element becomes a VALUE holding that element.
bool MakeUntypedNumeric(VARIABLE* entry, std::int32_t element) {
    // Element 3 gives a count of 4, so elements 1 to 4 can be read at once and are zero.
    VarNumeric* numeric = NewOwnNumeric(entry->name, element + 1, 3);
    if (numeric == nullptr) return false;
    entry->kind = VALUE;
    entry->value = numeric;
    return true;
}

// The numeric record of an entry that may be read or written at element, or null after a
// report. element is already at least 1.
VarNumeric* NumericFor(VARIABLE* entry, std::int32_t element) {
    if (entry->kind == 0 && !MakeUntypedNumeric(entry, element)) return nullptr;
    if (!IsNumeric(entry->kind)) {
        Report(4, entry->name);
        return nullptr;
    }
    auto* numeric = static_cast<VarNumeric*>(entry->value);
    if (numeric == nullptr || element > numeric->count) {
        Report(5, entry->name);
        return nullptr;
    }
    return numeric;
}

std::int32_t Subscript(const char* text) {
    const auto evaluate = CurrentKitServices().evaluate;
    const double v = evaluate != nullptr ? evaluate(text) : std::strtod(text, nullptr);
    // Written with a negation so that a result that is not a number also ends here; as INT32_MIN
    // it is then reported by VarLookup as a subscript below 1.
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

}  // namespace

KitVarTable& VarTable() {
    if (KitVarContext < 0 || KitVarContext >= kKitContexts) KitVarContext = 0;
    return KitVarTables[KitVarContext];
}

// An entry inside the current table gives its offset. A pointer from elsewhere, such as the other
// context's table, is looked up by its name in the current one.
std::int32_t VarIndexOf(const VARIABLE* entry) {
    const KitVarTable& table = VarTable();
    if (entry != nullptr && entry >= table.entries.data && entry < table.entries.data + table.entries.count)
        return static_cast<std::int32_t>(entry - table.entries.data);
    return entry != nullptr ? FindExact(table, entry->name) : -1;
}

std::int32_t VarIndexOfValue(double value) {
    // Compared as a number first: converting a value the integer cannot hold is undefined.
    if (!(value >= 0.0 && value < double(VarTable().entries.count))) return -1;
    return static_cast<std::int32_t>(value);
}

std::int32_t KitWholeNumber(double value) {
    // Not a number gives 0. Other values lose their fraction towards zero, -3.9 becoming -3, and
    // are held at the integer limits before the cast.
    if (!(value == value)) return 0;
    value = std::trunc(value);
    if (value <= double(INT32_MIN)) return INT32_MIN;
    if (value >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

// Cuts up the caller's buffer: the first bracket becomes the end of the text, so name is the bare
// name afterwards. A[2,5] leaves A with first 2 and last 5, A[2] gives 2 and kVarToEnd, and plain
// A gives 1 and kVarToEnd. Errors in the subscripts are reported but do not stop the lookup, so
// the index can be valid after a report.
std::int32_t VarLookup(char* name, std::int32_t* first, std::int32_t* last) {
    if (name == nullptr) return -1;
    const std::size_t length = std::strlen(name);
    std::int32_t depth = 0, found = 0, values[2] = {0, 0};
    char* start = nullptr;
    auto take = [&](char* end) {
        *end = '\0';
        const std::int32_t v = Subscript(start);
        if (found < 2) values[found] = v;
        ++found;
    };
    // Runs over the length measured at the start, because the loop itself writes terminators into
    // the text.
    for (std::size_t i = 0; i < length; ++i) {
        char* p = name + i;
        if (*p == '[') {
            if (depth == 0 && start == nullptr) {
                *p = '\0';
                start = p + 1;
            }
            ++depth;
        } else if (*p == ',' && depth == 1 && start != nullptr) {
            // Depth 1 limits this to commas of the outer brackets: in A[B[1,2],3] the inner comma
            // stays part of the first subscript, which is evaluated as a whole.
            take(p);
            start = p + 1;
        } else if (*p == ']') {
            if (--depth == 0 && start != nullptr) take(p);
        }
    }
    if (depth != 0) Report(12, name);
    if (found > 2) Report(13, name);
    const std::int32_t a = found >= 1 ? values[0] : 1;
    const std::int32_t b = found >= 2 ? values[1] : kVarToEnd;
    if (a < 1) Report(14, name);
    if (b < 1) Report(14, name);
    // The range is checked when the caller asks for both ends. It may span 256 elements: 1 to 256
    // passes and 1 to 257 is reported. The difference is taken in 64 bits because a subscript can
    // be at either integer limit.
    if (first != nullptr && last != nullptr) {
        if (b < a) Report(15, name);
        else if (b != kVarToEnd && std::int64_t(b) - a >= 256) Report(16, name);
    }
    if (first != nullptr) *first = a;
    if (last != nullptr) *last = b;

    const KitVarTable& table = VarTable();
    // A reference such as $7, as VarIndexName makes it, names the entry by position. A missing or
    // out-of-range number gives -1 without a report.
    if (name[0] == '$') {
        char* end = nullptr;
        const long index = std::strtol(name + 1, &end, 10);
        if (end == name + 1 || index < 0 || index >= table.entries.count) return -1;
        return static_cast<std::int32_t>(index);
    }
    return FindExact(table, name);
}

// On success the table takes ownership of value; on null the caller still owns it and must free
// it, as the VarBind and VarMake functions do. An existing entry keeps its position, and its old
// value is freed before the new one goes in. With kind 0 an existing entry is returned untouched
// and value is ignored.
VARIABLE* VarInsert(const char* name, std::int32_t kind, void* value) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    KitVarTable& table = VarTable();
    if (const std::int32_t i = FindExact(table, name); i >= 0) {
        VARIABLE* entry = &table.entries[i];
        if (kind == 0) return entry;
        VarFreeValue(entry);
        entry->kind = kind;
        entry->value = value;
        return entry;
    }
    if (!table.entries.Reserve(kVarTableStep)) {
        Report(1, nullptr);
        return nullptr;
    }
    char* copy = KitStrDup(name);
    if (copy == nullptr) {
        Report(2, nullptr);
        return nullptr;
    }
    VARIABLE* entry = &table.entries[table.entries.count++];
    *entry = VARIABLE{kind, copy, static_cast<std::int32_t>(std::strlen(copy)), value};
    return entry;
}

VARIABLE* VarBind(const char* name, std::int32_t count, float* floatBinding, std::int32_t* intBinding) {
    VarNumeric* numeric = nullptr;
    if (floatBinding == nullptr && intBinding == nullptr) {
        numeric = NewOwnNumeric(name, count, 3);
    } else if ((numeric = AllocRecord<VarNumeric>()) == nullptr) {
        Report(3, name);
    } else {
        // The count is taken from the caller unchecked and is the bound used by later reads and
        // writes, so the memory must really hold that many elements.
        numeric->floatBinding = floatBinding;
        numeric->intBinding = intBinding;
        numeric->count = count;
    }
    if (numeric == nullptr) return nullptr;
    VARIABLE* entry = VarInsert(name, VALUE, numeric);
    if (entry == nullptr) FreeNumeric(numeric);
    return entry;
}

VARIABLE* VarBindString(const char* name, std::int32_t capacity, char* buffer) {
    if (capacity < 0) capacity = 0;
    VarString* s = AllocRecord<VarString>();
    if (s != nullptr && buffer == nullptr) {
        s->text = static_cast<char*>(KitRealloc(nullptr, static_cast<std::size_t>(capacity) + 1));
        if (s->text == nullptr) {
            KitFree(s);
            s = nullptr;
        } else {
            s->text[0] = '\0';
            s->owned = 1;
        }
    } else if (s != nullptr) {
        // The program's buffer needs capacity + 1 bytes, because VarStringStore may put the
        // terminator at index capacity.
        s->text = buffer;
    }
    if (s == nullptr) {
        Report(6, name);
        return nullptr;
    }
    s->capacity = capacity;
    VARIABLE* entry = VarInsert(name, STRING, s);
    if (entry == nullptr) {
        if (s->owned != 0) KitFree(s->text);
        KitFree(s);
    }
    return entry;
}

// Elements 1 to 9 are the rotation and 10 to 12 the translation. A null rotation is replaced by a
// default KitMat, and a null translation stays at the zeros of the new storage.
VARIABLE* VarMakeMatrix(const char* name, const float* rotation, const float* translation) {
    VarNumeric* numeric = NewOwnNumeric(name, 12, 11);
    if (numeric == nullptr) return nullptr;
    const KitMat identity;
    std::memcpy(numeric->own, rotation != nullptr ? rotation : identity.m, 9 * sizeof(float));
    if (translation != nullptr) std::memcpy(numeric->own + 9, translation, 3 * sizeof(float));
    VARIABLE* entry = VarInsert(name, MATRIX, numeric);
    if (entry == nullptr) FreeNumeric(numeric);
    return entry;
}

// Seven floats in one block, the radius last, so that VarFreeValue can release it with a single
// call. centreAndAxis must point to six floats and may not be null.
VARIABLE* VarMakeCircle(const char* name, const float* centreAndAxis, double radius) {
    auto* circle = static_cast<float*>(KitRealloc(nullptr, 7 * sizeof(float)));
    if (circle == nullptr) {
        Report(10, name);
        return nullptr;
    }
    std::memcpy(circle, centreAndAxis, 6 * sizeof(float));
    circle[6] = static_cast<float>(radius);
    VARIABLE* entry = VarInsert(name, CIRCLE, circle);
    if (entry == nullptr) KitFree(circle);
    return entry;
}

// Reading can change the table: an untyped entry becomes a VALUE first. A float binding goes
// before an integer one, and both before own storage. Errors are reported and give 0.
double VarGetElement(VARIABLE* entry, std::int32_t element) {
    if (entry == nullptr) return 0.0;
    if (element < 1) element = 1;
    const VarNumeric* numeric = NumericFor(entry, element);
    if (numeric == nullptr) return 0.0;
    if (numeric->floatBinding != nullptr) return numeric->floatBinding[element - 1];
    if (numeric->intBinding != nullptr) return numeric->intBinding[element - 1];
    return numeric->own != nullptr ? numeric->own[element - 1] : 0.0;
}

// The address is of an integer when the entry has an integer binding and no float one, otherwise
// of a float. For own storage it holds until VarSetElement grows the array or the value is freed.
void* VarElementAddress(VARIABLE* entry, std::int32_t element) {
    if (entry == nullptr) return nullptr;
    if (element < 1) element = 1;
    VarNumeric* numeric = NumericFor(entry, element);
    if (numeric == nullptr) return nullptr;
    if (numeric->floatBinding != nullptr) return numeric->floatBinding + (element - 1);
    if (numeric->intBinding != nullptr) return numeric->intBinding + (element - 1);
    return numeric->own != nullptr ? numeric->own + (element - 1) : nullptr;
}

// Unlike the reading functions, this refuses an untyped entry with a report. Bound memory has a
// fixed count, while own storage grows to reach the element, up to kVarMaxElements.
std::int32_t VarSetElement(VARIABLE* entry, std::int32_t element, double value) {
    if (entry == nullptr) return -1;
    if (!IsNumeric(entry->kind) || entry->value == nullptr) {
        Report(4, entry->name);
        return -1;
    }
    if (element < 1) element = 1;
    auto* numeric = static_cast<VarNumeric*>(entry->value);
    if (numeric->floatBinding != nullptr || numeric->intBinding != nullptr) {
        if (element > numeric->count) {
            Report(5, entry->name);
            return -1;
        }
        if (numeric->floatBinding != nullptr) numeric->floatBinding[element - 1] = static_cast<float>(value);
        else numeric->intBinding[element - 1] = static_cast<std::int32_t>(std::trunc(value));
    } else {
        if (element > numeric->count || numeric->own == nullptr) {
            if (element > kVarMaxElements) {
                Report(5, entry->name);
                return -1;
            }
            const std::size_t bytes = (static_cast<std::size_t>(element) + 1) * sizeof(float);
            auto* grown = static_cast<float*>(KitRealloc(numeric->own, bytes));
            if (grown == nullptr) {
                char copy[kKitMessageSize];
                std::snprintf(copy, sizeof copy, "%s", entry->name);
                KitFatalError(MsgFormatText(5, 3, copy));
                return -1;
            }
            const std::int32_t kept = numeric->own != nullptr ? numeric->count : 0;
            // Clears what lies between the old end and the new one. Writing element 5 of a
            // variable with 3 elements asks for 6 floats, keeps 3 and zeroes the other 3, so
            // element 4 reads as 0.
            std::memset(grown + kept, 0, bytes - static_cast<std::size_t>(kept) * sizeof(float));
            numeric->own = grown;
            numeric->count = element;
        }
        numeric->own[element - 1] = static_cast<float>(value);
    }
    StoreAddVariableRecord(VarIndexOf(entry), element, value);
    return 0;
}

// A conflict with an earlier binding or with own storage is reported, yet the new pointer is still
// set. The count does not change, so the memory behind it must cover the elements already counted.
// Mode 3 binds nothing: it copies four bytes into the first own element.
void VarBindPointer(VARIABLE* entry, std::int32_t mode, void* pointer) {
    if (entry == nullptr || entry->kind == 0) return;
    if (!IsNumeric(entry->kind) || entry->value == nullptr) {
        Report(4, entry->name);
        return;
    }
    auto* numeric = static_cast<VarNumeric*>(entry->value);
    switch (mode) {
        case 1:
            if (numeric->intBinding != nullptr) Report(38, entry->name);
            if (numeric->own != nullptr) Report(39, entry->name);
            numeric->floatBinding = static_cast<float*>(pointer);
            break;
        case 2:
            if (numeric->floatBinding != nullptr) Report(38, entry->name);
            if (numeric->own != nullptr) Report(39, entry->name);
            numeric->intBinding = static_cast<std::int32_t*>(pointer);
            break;
        case 3:
            if (numeric->floatBinding != nullptr || numeric->intBinding != nullptr) Report(38, entry->name);
            if (numeric->own != nullptr && pointer != nullptr) std::memcpy(numeric->own, pointer, 4);
            break;
        default:
            break;
    }
}

std::int32_t VarStringStore(VARIABLE* entry, std::int32_t position, const char* text) {
    if (entry == nullptr || entry->kind != STRING || entry->value == nullptr) {
        if (entry != nullptr) Report(7, entry->name);
        return -1;
    }
    auto* s = static_cast<VarString*>(entry->value);
    if (text == nullptr) text = "";
    const std::int64_t current = s->text != nullptr ? static_cast<std::int64_t>(std::strlen(s->text)) : 0;
    // The position counts from 0 and is held within the present text, so no gap can arise. The
    // text ends after what is stored: Y at position 2 of HELLO leaves HEY.
    std::int64_t p = position < 0 ? 0 : (position > current ? current : position);
    if (s->owned == 0 && p > s->capacity) p = s->capacity;
    const std::int64_t length = static_cast<std::int64_t>(std::strlen(text));
    const std::int64_t wanted = p + length;
    if (s->owned != 0 && wanted > s->capacity) {
        auto* grown = wanted < INT32_MAX ? static_cast<char*>(KitRealloc(s->text, static_cast<std::size_t>(wanted) + 1))
                                         : nullptr;
        if (grown == nullptr) {
            Report(6, entry->name);
            return -1;
        }
        s->text = grown;
        s->capacity = static_cast<std::int32_t>(wanted);
    }
    if (s->text == nullptr) return -1;
    // Fixed program storage keeps what fits and stays terminated.
    const std::int64_t copied = wanted > s->capacity ? s->capacity - p : length;
    // With a program buffer of capacity 5 and a start at 3, storing ABCD copies AB and puts the
    // terminator at index 5.
    std::memmove(s->text + p, text, static_cast<std::size_t>(copied));
    s->text[p + copied] = '\0';
    return 0;
}

// Elements count from 1 here, while VarStringStore counts from 0. On an error the result is one
// shared byte, so a caller may read it as an empty text but has no room to write there.
char* VarStringAt(VARIABLE* entry, std::int32_t element) {
    static char empty[1] = {'\0'};
    if (entry == nullptr) return empty;
    if (entry->kind != STRING || entry->value == nullptr) {
        Report(7, entry->name);
        return empty;
    }
    auto* s = static_cast<VarString*>(entry->value);
    if (element < 1) element = 1;
    if (element > s->capacity || s->text == nullptr) {
        Report(5, entry->name);
        return empty;
    }
    empty[0] = '\0';
    // Writers fill up to the capacity; the byte past it is always the end of the text, so a
    // reader that takes the text as a C string never runs past the buffer.
    if (s->owned != 0) s->text[s->capacity] = '\0';
    return s->text + (element - 1);
}

// Turns a name into the positional form that VarLookup reads: with A at position 7, A[2,5] becomes
// $7[2,5], the subscripts being carried over unevaluated. An unknown name is added as an untyped
// entry so that it has a position.
std::string VarIndexName(const char* name) {
    if (name == nullptr) return {};
    std::string base = name;
    std::string subscripts;
    const std::size_t open = base.find('[');
    const bool subscripted = open != std::string::npos;
    if (subscripted) {
        subscripts = base.substr(open + 1);
        base.resize(open);
    }
    if (VarInsert(base.c_str(), 0, nullptr) == nullptr) return {};
    std::string reference = "$" + std::to_string(FindExact(VarTable(), base.c_str()));
    if (subscripted) reference += "[" + subscripts;
    return reference;
}

// Makes a name without adding an entry. Counting is per context, starts at VARTMP1 and begins
// again after a trim or reset.
std::string VarNewTempName() { return "VARTMP" + std::to_string(++VarTable().tempCounter); }

void VarFreeValue(VARIABLE* entry) {
    if (entry == nullptr) return;
    switch (entry->kind) {
        case VALUE:
        case MATRIX: FreeNumeric(static_cast<VarNumeric*>(entry->value)); break;
        case STRING:
            if (auto* s = static_cast<VarString*>(entry->value); s != nullptr) {
                if (s->owned != 0) KitFree(s->text);
                KitFree(s);
            }
            break;
        case POINT:
        case LINE:
        case CIRCLE:
        case CYCLNDR:
        case VECTOR:
        case PLANE: KitFree(entry->value); break;
        default: break;  // VAR and untyped entries own nothing
    }
    entry->kind = 0;
    entry->value = nullptr;
}

namespace {
// Entries go from the tail, so those before from keep their positions and references such as $7 to
// them still hold. The array stays allocated.
void ReleaseFrom(KitVarTable& table, std::int32_t from) {
    for (std::int32_t i = from; i < table.entries.count; ++i) {
        VarFreeValue(&table.entries[i]);
        KitFree(table.entries[i].name);
    }
    if (from < table.entries.count) table.entries.count = from;
}
}  // namespace

void VarReset(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    KitVarTable& table = KitVarTables[context];
    ReleaseFrom(table, 0);
    table.entries.Release();
    table.systemCount = table.baseline = table.tempCounter = 0;
}

// Drops what was added after the baseline; entries before it keep their values. The context also
// becomes the current one and stays so after the call.
void VarTrimToBaseline(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    KitVarContext = context;
    KitVarTable& table = KitVarTables[context];
    if (table.entries.data != nullptr) ReleaseFrom(table, table.baseline);
    table.tempCounter = 0;
}

// Hands the names between the source's systemCount and baseline to the destination, without kinds
// or values: with 4 and 10, entries 4 to 9. Names already there stay as they are. The
// destination's baseline then covers all it holds, so a later trim keeps it.
void VarSetBaseline(std::int32_t source, std::int32_t destination) {
    if (source < 0 || source >= kKitContexts || destination < 0 || destination >= kKitContexts) return;
    KitVarContext = destination;
    const KitVarTable& from = KitVarTables[source];
    for (std::int32_t i = from.systemCount; i < from.baseline && i < from.entries.count; ++i)
        VarInsert(from.entries[i].name, 0, nullptr);
    KitVarTables[destination].baseline = KitVarTables[destination].entries.count;
}

// Writes by position within the existing count. Unlike VarSetElement, it neither grows the storage
// nor adds a record to the store.
void VarSetNumber(std::int32_t index, std::int32_t element, double value) {
    KitVarTable& table = VarTable();
    if (index < 0 || index >= table.entries.count) return;
    VARIABLE* entry = &table.entries[index];
    if (!IsNumeric(entry->kind) || entry->value == nullptr) {
        Report(4, entry->name);
        return;
    }
    if (element < 1) element = 1;
    auto* numeric = static_cast<VarNumeric*>(entry->value);
    if (element > numeric->count) {
        Report(5, entry->name);
        return;
    }
    if (numeric->floatBinding != nullptr) numeric->floatBinding[element - 1] = static_cast<float>(value);
    else if (numeric->intBinding != nullptr) numeric->intBinding[element - 1] = static_cast<std::int32_t>(std::trunc(value));
    else if (numeric->own != nullptr) numeric->own[element - 1] = static_cast<float>(value);
}

}  // namespace control::sim
