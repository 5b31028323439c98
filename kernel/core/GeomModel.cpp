/*
 * Fills a model with entities, loads and bounds their geometry, and works out how much stock an
 * entity carries. Entities are first appended by number and group with AddModelEntities;
 * LoadModelEntities then reads, transforms and bounds them through a loader that the caller
 * supplies. The stock settings are separate state in the model. EntityStock combines them on
 * demand with the stock of the loaded surface, so the settings may change after loading, and
 * LargestModelStock reduces the results to one value.
 */
#include "kernel/core/GeomModel.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "kernel/core/KernelError.h"

namespace kernel {

void InitGeomModel(GeomModel& model) {
    model.entityCount = 0;
    std::vector<GeomEntity>().swap(model.entities);
    InitModelStock(model);
    for (int k = 0; k < 3; ++k) model.min[k] = model.max[k] = 0;
    InitBinTempFile(model.store);
}

int FreeGeomModel(GeomModel& model) {
    for (auto& e : model.entities) FreeGeometry(e.geom);
    std::vector<GeomEntity>().swap(model.entities);
    model.entityCount = 0;
    return FinishBinTempFile(model.store);
}

int AddModelEntities(GeomModel& model, int count, const int32_t* numbers, int32_t group) {
    // Nothing to append is not an error: the present count comes back.
    if (count <= 0) return model.entityCount;
    if (!numbers) return SetKernelError(kKernelErrArgs);
    try {
        // Reserve first so that a failure leaves the model's entities as they were.
        model.entities.reserve(model.entities.size() + size_t(count));
        for (int i = 0; i < count; ++i) {
            GeomEntity e;
            e.number = numbers[i];
            e.group = group;
            e.tessState = 0;
            e.storeOffset = -1;
            model.entities.push_back(std::move(e));
        }
    } catch (const std::bad_alloc&) {
        // entityCount still holds the old count here, so this cuts off whatever was appended
        // before the throw.
        model.entities.resize(size_t(model.entityCount));
        return SetKernelError(kKernelErrMemory);
    } catch (const std::length_error&) {
        return SetKernelError(kKernelErrMemory);
    }
    model.entityCount = int32_t(model.entities.size());
    return model.entityCount;
}

int LoadModelEntities(GeomModel& model, const TransMatrix& m, GeomElementLoader loader) {
    if (!loader) return SetKernelError(kKernelErrArgs);
    for (int i = 0; i < model.entityCount; ++i) {
        GeomEntity& e = model.entities[size_t(i)];
        int rc = loader(e.number, &e.geom);
        if (rc < 0) return SetKernelError(rc);
        TransformGeometry(e.geom, m);
        GeometryBounds(e.geom, e.min, e.max);
        // The first entity replaces the old bounds instead of widening them; otherwise the zeros
        // set by InitGeomModel would pull the origin into the box. Two entities with X ranges 5 to
        // 8 and 2 to 6 give the model 2 to 8.
        for (int k = 0; k < 3; ++k) {
            if (i == 0 || e.min[k] < model.min[k]) model.min[k] = e.min[k];
            if (i == 0 || e.max[k] > model.max[k]) model.max[k] = e.max[k];
        }
    }
    return 0;
}

void InitModelStock(GeomModel& model) {
    model.stockMode = 0;
    model.modelStock = 0;
    std::fill(std::begin(model.groupStock), std::end(model.groupStock), 0.0);
    model.groupStockOn = false;
}

void SetModelStockMode(GeomModel& model, double modelStock, int mode) {
    model.modelStock = modelStock;
    model.stockMode = mode;
}

void SetModelGroupStock(GeomModel& model, int group, double value) {
    if (group >= 0 && group < kModelGroupCount) model.groupStock[group] = value;
}

void EnableModelGroupStock(GeomModel& model, bool on) { model.groupStockOn = on; }

double EntityStock(const GeomModel& model, int index) {
    if (index < 0 || index >= model.entityCount) return 0;
    const GeomEntity& e = model.entities[size_t(index)];
    const double s = KindFamily(e.geom.kind) == kFamilySurface ? e.geom.surface.stock : 0.0;
    const double M = model.modelStock;
    double stock;
    // With modelStock 0.5, a surface stock of 0.2 gives 0.5, 0.7, 0.2 and 0.2 in modes 0 to 3. A
    // surface stock of 0 gives 0.5, 0.5, 0 and 0.5, because mode 3 treats a magnitude under 0.001
    // as unset.
    switch (model.stockMode) {
    case 0: stock = M; break;
    case 1: stock = M + s; break;
    case 2: stock = s; break;
    case 3: stock = std::fabs(s) < 0.001 ? M : s; break;
    default: stock = 0; break;  // no defined stock for other modes
    }
    if (model.groupStockOn && e.group >= 0 && e.group < kModelGroupCount) stock += model.groupStock[e.group];
    return stock;
}

double LargestModelStock(const GeomModel& model) {
    if (model.stockMode == 0) return model.modelStock;
    double largest = 0;
    for (int i = 0; i < model.entityCount; ++i) largest = std::max(largest, EntityStock(model, i));
    return largest;
}

}  // namespace kernel
