#pragma once
// Helpers shared by the tests of the mesh, NURBS curve and NURBS surface.
#include "editor/entities/Entite.h"
#include "platform/base/Archive.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace nurbstest {

inline std::vector<uint8_t> Record(CEntite& e)
{
    platform::Archive ar;
    e.SerializeRecord(ar, 3, 0);
    return ar.TakeBytes();
}

// Reads one record; failed tells whether the reader refused it.
inline std::unique_ptr<CEntite> ReadBack(const std::vector<uint8_t>& bytes, bool* failed = nullptr)
{
    platform::Archive ar(bytes);
    std::unique_ptr<CEntite> e = CEntite::ReadRecord(ar, 3, 0);
    if (failed != nullptr)
        *failed = ar.Failed();
    return e;
}

inline int32_t Int32At(const std::vector<uint8_t>& b, size_t offset)
{
    int32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

inline void PutInt32(std::vector<uint8_t>& b, size_t offset, int32_t v)
{
    std::memcpy(b.data() + offset, &v, 4);
}

// The type-data chunk written by SerializeData alone.
inline std::vector<uint8_t> DataChunk(CEntite& e)
{
    platform::Archive ar;
    e.SerializeData(ar, 3, 0);
    return ar.TakeBytes();
}

// Reads a type-data chunk into e; true when the reader accepted it.
inline bool ReadChunk(CEntite& e, const std::vector<uint8_t>& bytes)
{
    platform::Archive ar(bytes);
    e.SerializeData(ar, 3, 0);
    return !ar.Failed();
}

inline void AppendInt32(std::vector<uint8_t>& b, int32_t v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}

inline void AppendDouble(std::vector<uint8_t>& b, double v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 8);
}

}  // namespace nurbstest
