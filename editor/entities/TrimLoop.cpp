/*
 * Keeps, writes and reads chains of (u, v) points, with the reader checking a stored count against
 * the bytes left before it sizes the vector.
 */
#include "editor/entities/TrimLoop.h"

#include "platform/base/Archive.h"

bool CountFitsRemaining(const platform::Archive& ar, long long count, long long itemSize)
{
    if (count < 0)
        return false;
    if (count == 0 || itemSize <= 0)
        return true;
    // Dividing instead of multiplying keeps a huge count from overflowing: with 40 bytes left and
    // 16 per item, 40 / 16 gives 2, so a count of 3 is refused.
    return static_cast<unsigned long long>(count) <=
           static_cast<unsigned long long>(ar.Remaining()) / static_cast<unsigned long long>(itemSize);
}

void TrimPolyline::SetPoints(int count, const double* uv)
{
    if (count < 0 || uv == nullptr)
        count = 0;
    points.assign(uv, uv + 2 * static_cast<size_t>(count));
}

void WriteTrimPolyline(platform::Archive& ar, const TrimPolyline& polyline)
{
    ar.WriteInt32(polyline.GetPointCount());
    for (double v : polyline.points)
        ar.WriteDouble(v);
}

bool ReadTrimPolyline(platform::Archive& ar, TrimPolyline& polyline)
{
    polyline.points.clear();
    const std::int32_t count = ar.ReadInt32();
    if (ar.Failed() || !CountFitsRemaining(ar, count, 16)) {
        ar.SetFailed();
        return false;
    }
    polyline.points.resize(2 * static_cast<size_t>(count));
    for (double& v : polyline.points)
        v = ar.ReadDouble();
    return !ar.Failed();
}
