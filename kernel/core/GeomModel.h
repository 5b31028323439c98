#pragma once
// A model slot of a job: its elements, stock settings, bounds and tessellation store file.
#include <cstdint>
#include <vector>

#include "kernel/core/BinTempFile.h"
#include "kernel/core/GeomEntity.h"

namespace kernel {

inline constexpr int kModelSlotCount = 9;
inline constexpr int kModelGroupCount = 10;

// Element loader: fills the record for an element number; returns its kind code or a
// negative code.
using GeomElementLoader = int (*)(int32_t number, GeometryRecord* record);

struct GeomModel {
    int32_t entityCount = 0;
    std::vector<GeomEntity> entities;  // entityCount entries
    // Stock settings.
    int32_t stockMode = 0;  // 0 to 3
    double modelStock = 0;
    double groupStock[kModelGroupCount] = {};
    bool groupStockOn = false;
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    BinTempFile store;  // tessellation store, used when SaveTessel is set
};

void InitGeomModel(GeomModel& model);
// Frees every entity's geometry and the entity array, then finishes the store file;
// returns the store's error, else 0.
int FreeGeomModel(GeomModel& model);
// Appends entities (state 0, store offset -1, empty geometry); the new count or -70.
int AddModelEntities(GeomModel& model, int count, const int32_t* numbers, int32_t group);
// For every entity: load, transform, bound; the model bounds become the union.
// A negative loader result is recorded and returned; entities loaded before stay loaded.
int LoadModelEntities(GeomModel& model, const TransMatrix& m, GeomElementLoader loader);

void InitModelStock(GeomModel& model);
void SetModelStockMode(GeomModel& model, double modelStock, int mode);
void SetModelGroupStock(GeomModel& model, int group, double value);
void EnableModelGroupStock(GeomModel& model, bool on);
double EntityStock(const GeomModel& model, int entityIndex);
double LargestModelStock(const GeomModel& model);

}  // namespace kernel
