#pragma once
// Builders of drawings and of drawing-file bytes for the drawing-file tests.
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/DrawingFile.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace drawtest {

using Bytes = std::vector<uint8_t>;

inline void Append(DrawingFile& d, std::unique_ptr<CEntite> e)
{
    CListeEntites& list = d.entities;
    if (list.GetCount() == list.GetCapacity())
        list.SetCapacity(list.GetCapacity() == 0 ? 16 : 2 * list.GetCapacity());
    list.Append(std::move(e));
}

// A drawing with every curve type, a group of the point and the polyline, an
// id list, a machining order, a material and a grid step. Entity positions:
// 0 point, 1 polyline, 2 arc, 3 circle, 4 Bezier, 5 group {0, 1}, 6 id list {2, 3}.
inline void FillSample(DrawingFile& d)
{
    auto point = std::make_unique<CPointCao>();
    const double p[3] = {1, 2, 3};
    point->SetPosition(p);
    point->SetId(1);
    point->SetGroupIndex(5);
    auto poly = std::make_unique<CPolyligne>();
    const double v[9] = {0, 0, 0, 10, 0, 0, 10, 5, 1};
    poly->SetPoints(3, v);
    poly->SetId(2);
    poly->SetColour(4);
    poly->SetLineType(1);
    poly->SetGroupIndex(5);
    auto arc = std::make_unique<CArcCercle>();
    const double c[3] = {5, 5, 0};
    arc->SetCentre(c);
    arc->SetRadius(3);
    arc->SetFullCircle(0);
    arc->SetAngles(15, 200);
    arc->SetId(3);
    arc->SetLayer(9);
    arc->SetGroupIndex(6);
    auto circle = std::make_unique<CArcCercle>();
    const double rotX[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    circle->Transform(rotX);
    circle->SetId(4);
    circle->SetGroupIndex(6);
    auto bezier = std::make_unique<CCourbeBezier>();
    const double b[21] = {0, 0, 0, 1, 2, 0, 2, 2, 0, 3, 0, 0, 4, -2, 0, 5, -2, 0, 6, 0, 0};
    bezier->SetControlPoints(7, b);
    bezier->SetId(7);  // ids need not be dense
    auto group = std::make_unique<CGroupe>();
    const int members[2] = {0, 1};
    group->SetMembers(2, members);
    group->SetId(5);
    auto ids = std::make_unique<CListeIds>();
    const int idl[2] = {2, 3};
    ids->SetIds(2, idl);
    ids->SetId(6);
    Append(d, std::move(point));
    Append(d, std::move(poly));
    Append(d, std::move(arc));
    Append(d, std::move(circle));
    Append(d, std::move(bezier));
    Append(d, std::move(group));
    Append(d, std::move(ids));
    for (int i = 0; i < d.entities.GetCount(); ++i)
        d.entities.GetAt(i)->ComputeExtents();
    d.gridStep = 2.5;
    d.SetMaterialName("Chêne");
    d.machiningOrder = {4, 1};
    d.properties.layers.resize(12);
    d.properties.layers[9].name = "Perçages";
    d.properties.layers[11].visible = 0;
    d.properties.stock[1] = 250;
}

inline Bytes Write(DrawingFile& d, double saveDate = 45000.5)
{
    platform::Archive ar;
    EXPECT_EQ(WriteDrawingFile(d, ar, saveDate), kDrawingFileOk);
    return ar.TakeBytes();
}

inline int32_t I32(const Bytes& b, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline void PutI32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The four sections of a file written by our writer, by id.
inline std::map<int, Bytes> Sections(const Bytes& file)
{
    std::map<int, int32_t> off;
    for (int i = 0; i < 4; ++i)
        off[I32(file, 132 + 8 * i)] = I32(file, 136 + 8 * i);
    std::map<int, Bytes> out;
    out[1] = Bytes(file.begin() + off[1], file.begin() + off[3]);
    out[3] = Bytes(file.begin() + off[3], file.begin() + off[4]);
    out[4] = Bytes(file.begin() + off[4], file.begin() + off[2]);
    out[2] = Bytes(file.begin() + off[2], file.end());
    return out;
}

// Lays a file out anew: the header, a directory listing `dirIds` (ids
// without a section get offset `extraOffset`), then the sections in
// `bodyOrder`. Entity records carry absolute chunk offsets that the reader
// does not use, so moving section 2 is harmless.
inline Bytes Layout(const Bytes& header, const std::map<int, Bytes>& sections,
                    const std::vector<int>& dirIds, const std::vector<int>& bodyOrder,
                    int32_t extraOffset = 0)
{
    Bytes out(header.begin(), header.begin() + 128);
    platform::Archive dir;
    dir.WriteInt32(static_cast<int32_t>(dirIds.size()));
    size_t pos = 128 + 4 + 8 * dirIds.size();
    std::map<int, size_t> offsets;
    for (int id : bodyOrder) {
        offsets[id] = pos;
        pos += sections.at(id).size();
    }
    for (int id : dirIds) {
        dir.WriteInt32(id);
        dir.WriteInt32(offsets.count(id) ? static_cast<int32_t>(offsets[id]) : extraOffset);
    }
    out.insert(out.end(), dir.Bytes().begin(), dir.Bytes().end());
    for (int id : bodyOrder)
        out.insert(out.end(), sections.at(id).begin(), sections.at(id).end());
    return out;
}

// Section 1 in the layout of an older version: no layer count when
// withCount is false, no trailer when withTrailer is false.
inline Bytes OldProperties(int entityCount, const std::vector<std::string>& names,
                           const std::vector<int32_t>& visible, bool withCount, bool withTrailer)
{
    platform::Archive ar;
    const double stock[6] = {0, 200, 0, 150, -20, 0};
    for (double v : stock)
        ar.WriteDouble(v);
    ar.WriteInt32(entityCount);
    ar.WriteDouble(36000.25);
    ar.WriteInt32(entityCount + 1);
    if (withCount)
        ar.WriteInt32(static_cast<int32_t>(names.size()));
    for (const std::string& n : names) {
        char field[20] = {};
        std::memcpy(field, n.data(), std::min<size_t>(20, n.size()));
        ar.Write(field, 20);
    }
    for (int32_t v : visible)
        ar.WriteInt32(v);
    if (withTrailer) {
        ar.WriteInt32(0);
        ar.WriteInt32(1);
    }
    return ar.TakeBytes();
}

inline Bytes Header(int major, int minor, int format = 1)
{
    platform::Archive ar;
    ar.WriteInt32(kDrawingFileMagic);
    ar.WriteInt32(format);
    ar.WriteInt32(major);
    ar.WriteInt32(minor);
    ar.WriteInt32(36000);
    ar.WriteInt32(-1);
    ar.WriteInt32(format);
    uint8_t reserved[100];
    for (int i = 0; i < 100; ++i)
        reserved[i] = static_cast<uint8_t>(i * 7);
    ar.Write(reserved, 100);
    return ar.TakeBytes();
}

inline Bytes Records(std::vector<CEntite*> entities, int major, int minor)
{
    platform::Archive ar;
    for (CEntite* e : entities)
        e->SerializeRecord(ar, major, minor);
    return ar.TakeBytes();
}

// A record of a type no loader makes, with `dataSize` bytes of type data.
inline Bytes UnknownRecord(int type, int dataSize)
{
    platform::Archive ar;
    ar.WriteInt32(type);
    ar.WriteInt32(100 + 4 + 8 + dataSize);
    for (int i = 0; i < 92; ++i)
        ar.WriteByte(0);
    ar.WriteInt32(1);
    ar.WriteInt32(1);
    ar.WriteInt32(0);
    for (int i = 0; i < dataSize; ++i)
        ar.WriteByte(0xEE);
    return ar.TakeBytes();
}

}  // namespace drawtest
