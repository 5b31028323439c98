/*
 * Reads the image of an IGES file into a model slot. Reader::Read sorts the records into sections
 * by column 73, walks the independent directory entries and passes what it builds to Add. For each
 * entity, ReadEntity has Load copy the parameter text into text_, takes values from it at pos_ and
 * calls ReadAt for the entities it names. Those calls overwrite text_ and pos_, so an entity must
 * take all its own parameters before it follows a pointer. A depth limit and two budgets bound the
 * recursion.
 */
#include "control/sim/render/KitIges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/render/KitSurface.h"
#include "control/sim/render/KitWindow.h"
#include "platform/base/FileAccess.h"

namespace control::sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Samples of a model-space trimming curve projected onto its surface.
constexpr std::int32_t kMaxProjected = 256;

// The two records of one directory entry, decoded. Inside Reader the method of the same name hides
// this type, which is why the code there spells out struct Directory.
struct Directory {
    std::int32_t type = 0, parameter = 0, level = 0, matrix = 0, subordinate = 0, lineCount = 0, form = 0;
};

// Kind 0 with a null record reports a failed read. Nothing is freed when an Entity goes out of
// scope, so whoever receives one has to store its record or call Drop.
struct Entity {
    std::int32_t kind = 0;
    void* record = nullptr;
};

// Frees an entity read but not kept.
void Drop(Entity& e) {
    ModelItemFree(e.kind, e.record);
    e = {};
}

template <class T>
T* NewRecord(std::int32_t kind) {
    return static_cast<T*>(ModelItemAlloc(kind, 0));
}

// Gives null for a count of zero or less and for more than INT32_MAX bytes. The block comes
// zeroed, so a record given up half filled holds null pointers and zero counts instead of garbage.
template <class T>
T* NewArray(std::int64_t count) {
    if (count <= 0 || count > std::int64_t(INT32_MAX) / std::int64_t(sizeof(T))) return nullptr;
    void* block = KitRealloc(nullptr, std::size_t(count) * sizeof(T));
    if (block != nullptr) std::memset(block, 0, std::size_t(count) * sizeof(T));
    return static_cast<T*>(block);
}

// Clamps instead of wrapping: 5000000000 in a file becomes 2147483647 and then fails the range
// checks, where wrapping might have given a small number that passes.
std::int32_t ToInt32(long long v) {
    return std::int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// An integer field of a record (columns first..last, 1-based); blanks read as 0.
std::int32_t Field(const std::string& record, int first, int last) {
    // A record too short to reach the field reads as 0; one that ends inside it gives the part
    // that is there.
    if (int(record.size()) < first) return 0;
    const std::string part = record.substr(std::size_t(first - 1), std::size_t(last - first + 1));
    return ToInt32(std::strtoll(part.c_str(), nullptr, 10));
}

// Serves one read of one image: Read appends to d_ and p_ and sets the budgets from their sizes.
class Reader {
public:
    Reader(KitModelSlot& slot) : slot_(slot), tolerance_(slot.tolerance) {}

    std::int32_t Read(const std::string& image, const char* fileName);

private:
    // Sections and parameter text.
    bool Directory(std::int32_t pointer, struct Directory& out) const;
    bool Load(const struct Directory& d, std::int32_t expected);
    bool Int(std::int32_t& out);
    bool Real(double& out);
    bool Reals(float* out, int count);
    bool Point(KitVec& out) { return Reals(&out.x, 1) && Reals(&out.y, 1) && Reals(&out.z, 1); }
    // At most this many further values fit in what remains of the parameter text.
    bool Fits(std::int64_t values) const { return values >= 0 && values <= std::int64_t(text_.size() - pos_); }

    Entity ReadAt(std::int32_t pointer);
    Entity ReadEntity(const struct Directory& d);
    bool ReadTransform(std::int32_t pointer, float m[12]);
    void ApplyTransform(const float m[12], std::int32_t kind, void* record);
    bool ReadCurveInto(std::int32_t pointer, std::vector<ItEntry>& out);
    bool CurveOnSurface(std::int32_t pointer, ItLoop& loop);
    Entity Trimmed(const struct Directory& d);
    Entity Brep(const struct Directory& d);
    Entity Group(std::int32_t count);
    Entity Spline();
    Entity Nsurf();
    void Add(Entity e, std::int32_t level);

    KitModelSlot& slot_;
    double tolerance_;
    std::vector<std::string> d_, p_;  // D and P records by sequence number - 1
    std::string text_;
    std::size_t pos_ = 0;
    char pd_ = ',', rd_ = ';';
    int depth_ = 0;
    // Entities may share sub-entities, so a file whose entities each name the next twice
    // would be read an exponential number of times within the depth limit. A legitimate
    // file reads each entity a few times at most: past these budgets reading stops.
    std::int64_t readsLeft_ = 0;
    std::int64_t loadLeft_ = 0;
    bool budgetReported_ = false;
    bool Spend(std::int64_t reads, std::int64_t bytes);
};

// Takes the cost from both budgets or from neither. The first refusal empties both, so later
// requests fail too, and the message is printed once.
bool Reader::Spend(std::int64_t reads, std::int64_t bytes) {
    if (readsLeft_ >= reads && loadLeft_ >= bytes) {
        readsLeft_ -= reads;
        loadLeft_ -= bytes;
        return true;
    }
    readsLeft_ = loadLeft_ = 0;
    if (!budgetReported_) std::printf(" IGES ERROR too many references, reading stopped\n");
    budgetReported_ = true;
    return false;
}

bool Reader::Directory(std::int32_t pointer, struct Directory& out) const {
    // An entry takes two consecutive records and is named by the number of the first. Pointer 5
    // reads d_[4] and d_[5], so the number of the last record cannot be a pointer.
    if (pointer < 1 || pointer >= std::int32_t(d_.size())) return false;
    const std::string& a = d_[std::size_t(pointer - 1)];
    const std::string& b = d_[std::size_t(pointer)];
    out.type = Field(a, 1, 8);
    out.parameter = Field(a, 9, 16);
    // Levels wrap at 256: level 300 is stored as 44.
    out.level = Field(a, 33, 40) % 256;
    out.matrix = Field(a, 49, 56);
    // Columns 67 and 68 are the subordinate digits of the status number; 0 marks an entity that
    // stands on its own, the only sort Read starts from.
    out.subordinate = Field(a, 67, 68);
    out.lineCount = Field(b, 25, 32);
    out.form = Field(b, 33, 40);
    return true;
}

// Replaces text_ and pos_ with the parameters of another entity, so the values of the previous one
// are gone. The leading type number is consumed here, and the next Int or Real gives the first
// real parameter.
bool Reader::Load(const struct Directory& d, std::int32_t expected) {
    // A line count of 0 or less is read as one line. The sum is done in 64 bits, so a huge count
    // cannot wrap past the range check.
    const std::int64_t first = d.parameter, count = std::max(d.lineCount, 1);
    if (first < 1 || first - 1 + count > std::int64_t(p_.size())) return false;
    if (!Spend(0, count * 64)) return false;
    text_.clear();
    for (std::int64_t i = 0; i < count; ++i) {
        // Columns 65 to 72 of a parameter record point back to the directory and must not enter
        // the text. Short lines are padded, so a string running over several lines still counts 64
        // characters for each.
        std::string line = p_[std::size_t(first - 1 + i)].substr(0, 64);
        line.resize(64, ' ');
        text_ += line;
    }
    pos_ = 0;
    std::int32_t type = 0;
    if (!Int(type)) return false;
    // A different type number in the parameter text is only reported; reading goes on by the type
    // of the directory entry.
    if (type != expected) std::printf(" ERROR type %d != %d\n", type, expected);
    return true;
}

// Fails only at the end of the text. A blank or defaulted field gives 0 and counts as read.
bool Reader::Int(std::int32_t& out) {
    double real;
    std::string s;
    bool present;
    return IgesNextParameter(text_, pos_, pd_, rd_, 1, out, real, s, present);
}

bool Reader::Real(double& out) {
    std::int32_t i;
    std::string s;
    bool present;
    return IgesNextParameter(text_, pos_, pd_, rd_, 2, i, out, s, present) && std::isfinite(out);
}

// Stops at the first value that is missing or beyond 1e30, a limit that keeps the conversion to
// float from overflowing. The values before it are already written to out.
bool Reader::Reals(float* out, int count) {
    for (int i = 0; i < count; ++i) {
        double v;
        if (!Real(v) || std::fabs(v) > 1e30) return false;
        out[i] = float(v);
    }
    return true;
}

// The twelve values are three rows of four, each with the translation as its fourth number. It
// loads new parameter text, so the entity being transformed must have been read completely.
bool Reader::ReadTransform(std::int32_t pointer, float m[12]) {
    struct Directory d;
    if (!Directory(pointer, d) || d.type != 124 || !Load(d, 124)) return false;
    return Reals(m, 12);
}

// Moves a record in place: points take rotation and translation, directions only the rotation.
// Surfaces built on curves pass the same matrix on to those curves, so both stay together.
void Reader::ApplyTransform(const float m[12], std::int32_t kind, void* record) {
    if (record == nullptr) return;
    auto point = [&](KitVec& p) {
        const KitVec q = p;
        p = {m[0] * q.x + m[1] * q.y + m[2] * q.z + m[3], m[4] * q.x + m[5] * q.y + m[6] * q.z + m[7],
             m[8] * q.x + m[9] * q.y + m[10] * q.z + m[11]};
    };
    auto direction = [&](KitVec& p) {
        const KitVec q = p;
        p = {m[0] * q.x + m[1] * q.y + m[2] * q.z, m[4] * q.x + m[5] * q.y + m[6] * q.z,
             m[8] * q.x + m[9] * q.y + m[10] * q.z};
    };
    // Control points are stored as x, y, z, weight. Only the first three change; the weight does
    // not depend on position.
    auto points4 = [&](float* c, std::int64_t count) {
        for (std::int64_t i = 0; c != nullptr && i < count; ++i) {
            KitVec p{c[4 * i], c[4 * i + 1], c[4 * i + 2]};
            point(p);
            c[4 * i] = p.x, c[4 * i + 1] = p.y, c[4 * i + 2] = p.z;
        }
    };
    switch (kind) {
        case kItemPoint: point(static_cast<ItPoint*>(record)->p); break;
        case kItemLine: point(static_cast<ItLine*>(record)->start), point(static_cast<ItLine*>(record)->end); break;
        case kItemArc: {
            auto* a = static_cast<ItArc*>(record);
            // Moving the centre and turning both axis vectors is enough: the parameter range t0 to
            // t1 is measured in that frame and stays valid.
            point(a->centre), direction(a->u), direction(a->v);
            break;
        }
        case kItemSpline: points4(static_cast<ItSpline*>(record)->ctrl, static_cast<ItSpline*>(record)->ctrlCount); break;
        case kItemCopious: {
            auto* c = static_cast<ItCopious*>(record);
            for (std::int32_t i = 0; i < c->count; ++i) point(c->points[i]);
            break;
        }
        case kItemNsurf: {
            auto* s = static_cast<ItSurf*>(record);
            points4(s->ctrl, std::int64_t(s->ctrlU) * s->ctrlV);
            break;
        }
        case kItemTcyl: {
            auto* s = static_cast<ItTcyl*>(record);
            // The curve moves as a whole, while g is the sweep from one edge to the other, a
            // direction that must not take the translation.
            ApplyTransform(m, s->dirKind, s->dir);
            direction(s->g);
            break;
        }
        case kItemSrev: {
            auto* s = static_cast<ItSrev*>(record);
            ApplyTransform(m, s->genKind, s->gen);
            point(s->axisPoint), direction(s->axisDir);
            break;
        }
        case kItemRsur: {
            auto* s = static_cast<ItRsur*>(record);
            ApplyTransform(m, s->kind1, s->curve1);
            ApplyTransform(m, s->kind2, s->curve2);
            break;
        }
        case kItemPlane: {
            auto* s = static_cast<ItPlane*>(record);
            point(s->o), direction(s->u), direction(s->v), direction(s->n);
            break;
        }
        // The loops of a trimmed surface lie in its parameter space: only the surface moves.
        case kItemBounded: ApplyTransform(m, static_cast<ItBounded*>(record)->surfKind, static_cast<ItBounded*>(record)->surf); break;
        default: break;
    }
}

Entity Reader::ReadAt(std::int32_t pointer) {
    struct Directory d;
    if (!Directory(pointer, d)) {
        std::printf(" IGES ERROR pointer %d\n", pointer);
        return {};
    }
    return ReadEntity(d);
}

bool IsCurve(std::int32_t kind) {
    return kind == kItemLine || kind == kItemArc || kind == kItemSpline || kind == kItemCopious;
}

bool IsSurface(std::int32_t kind) {
    return kind == kItemNsurf || kind == kItemTcyl || kind == kItemSrev || kind == kItemRsur || kind == kItemPlane;
}

// Keeps only the directory pointers; the caller reads the members. Each value takes at least one
// character, so Fits refuses an invented count before any memory is requested. A count of 0 gives
// a valid empty group.
Entity Reader::Group(std::int32_t count) {
    if (count < 0 || !Fits(count)) return {};
    auto* g = NewRecord<ItGroup>(kItemGroup);
    if (g == nullptr) return {};
    Entity e{kItemGroup, g};
    if (count > 0 && (g->members = NewArray<std::int32_t>(count)) == nullptr) {
        MsgFormatLong(13, 2, kItemGroup);
        Drop(e);
        return {};
    }
    g->count = count;
    for (std::int32_t i = 0; i < count; ++i)
        if (!Int(g->members[i])) {
            Drop(e);
            return {};
        }
    return e;
}

// Reads the upper index k, the degree m, four flags that are not kept, then knots, weights, points
// and the range. For k = 3 and m = 3 that is 8 knots and 4 control points.
Entity Reader::Spline() {
    std::int32_t k = 0, m = 0, prop;
    if (!Int(k) || !Int(m)) return {};
    if (m >= kMaxSplineOrder) {
        std::fputs(" ERROR maximum degree for NSPLINE  = 20\n", stdout);
        return {};
    }
    if (m < 0 || k < m || !Fits(std::int64_t(k + 1) * 5 + k + m + 2)) return {};
    for (int i = 0; i < 4; ++i)
        if (!Int(prop)) return {};
    auto* s = NewRecord<ItSpline>(kItemSpline);
    if (s == nullptr) return {};
    Entity e{kItemSpline, s};
    s->degree = m;
    s->knotCount = k + m + 2;
    s->ctrlCount = k + 1;
    s->knots = NewArray<float>(s->knotCount);
    s->ctrl = NewArray<float>(std::int64_t(s->ctrlCount) * 4);
    bool ok = s->knots != nullptr && s->ctrl != nullptr;
    if (!ok) MsgFormatLong(13, 2, kItemSpline);
    ok = ok && Reals(s->knots, s->knotCount);
    // The file lists all weights before the first point, so one pass fills every fourth float and
    // the next the three floats before it.
    for (std::int32_t i = 0; ok && i < s->ctrlCount; ++i) ok = Reals(s->ctrl + 4 * i + 3, 1);
    for (std::int32_t i = 0; ok && i < s->ctrlCount; ++i) ok = Reals(s->ctrl + 4 * i, 3);
    ok = ok && Reals(&s->t0, 1) && Reals(&s->t1, 1);
    if (!ok) Drop(e);
    return e;
}

// The surface form of Spline: two upper indexes, two degrees, five flags that are not kept, then
// both knot vectors, weights, points and the two ranges. With all four numbers at 3 there are 8 +
// 8 knots and 16 control points.
Entity Reader::Nsurf() {
    std::int32_t k1 = 0, k2 = 0, m1 = 0, m2 = 0, prop;
    if (!Int(k1) || !Int(k2) || !Int(m1) || !Int(m2)) return {};
    if (m1 >= kMaxSplineOrder || m2 >= kMaxSplineOrder) {
        std::fputs(" ERROR maximum degree for NSPLINE  = 20\n", stdout);
        return {};
    }
    const std::int64_t grid = std::int64_t(k1 + 1) * (k2 + 1);
    // Counts the floats of the grid and the knots, here 64 + 16 = 80 for the bicubic case, against
    // the text that is left. Fewer control points than degree + 1 in either direction are refused.
    if (m1 < 0 || m2 < 0 || k1 < m1 || k2 < m2 || !Fits(grid * 4 + k1 + m1 + k2 + m2 + 4)) return {};
    for (int i = 0; i < 5; ++i)
        if (!Int(prop)) return {};
    auto* s = NewRecord<ItSurf>(kItemNsurf);
    if (s == nullptr) return {};
    Entity e{kItemNsurf, s};
    s->degreeU = m1, s->degreeV = m2;
    s->knotCountU = k1 + m1 + 2, s->knotCountV = k2 + m2 + 2;
    s->ctrlU = k1 + 1, s->ctrlV = k2 + 1;
    s->knotsU = NewArray<float>(s->knotCountU);
    s->knotsV = NewArray<float>(s->knotCountV);
    s->ctrl = NewArray<float>(grid * 4);
    // Both work rows hold as many control points as the longer side of the grid, so they serve
    // either direction.
    s->work1 = NewArray<float>(std::int64_t(std::max(s->ctrlU, s->ctrlV)) * 4);
    s->work2 = NewArray<float>(std::int64_t(std::max(s->ctrlU, s->ctrlV)) * 4);
    bool ok = s->knotsU && s->knotsV && s->ctrl && s->work1 && s->work2;
    if (!ok) MsgFormatLong(13, 2, kItemNsurf);
    ok = ok && Reals(s->knotsU, s->knotCountU) && Reals(s->knotsV, s->knotCountV);
    for (std::int64_t i = 0; ok && i < grid; ++i) ok = Reals(s->ctrl + 4 * i + 3, 1);
    for (std::int64_t i = 0; ok && i < grid; ++i) ok = Reals(s->ctrl + 4 * i, 3);
    ok = ok && Reals(&s->u0, 1) && Reals(&s->u1, 1) && Reals(&s->v0, 1) && Reals(&s->v1, 1);
    if (!ok) Drop(e);
    return e;
}

// Reads the curve at pointer into loop entries; a composite gives its members.
bool Reader::ReadCurveInto(std::int32_t pointer, std::vector<ItEntry>& out) {
    Entity e = ReadAt(pointer);
    if (e.kind == kItemGroup) {
        // The pointers are copied out before Drop frees the group that holds them.
        const ItGroup g = *static_cast<ItGroup*>(e.record);
        std::vector<std::int32_t> members(g.members, g.members + g.count);
        Drop(e);
        // ReadAt has already returned and given its depth back, so this recursion over composites
        // counts its own levels. Without that, a composite naming itself would not be stopped by
        // the depth limit.
        if (depth_ >= kIgesMaxDepth) return false;
        ++depth_;
        bool ok = true;
        // After a failure the curves read so far stay in out, and the caller has to free them.
        for (std::int32_t m : members) ok = ok && ReadCurveInto(m, out);
        --depth_;
        return ok;
    }
    if (!IsCurve(e.kind)) {
        Drop(e);
        return false;
    }
    out.push_back({e.kind, e.record});
    return true;
}

// Builds one trimming loop in the parameter space of its surface. The curve given there is
// preferred; if it is absent or unreadable, the model-space curve is sampled and projected. The
// loop gets its entries only on success, so a failed call leaves it empty and reusable.
bool Reader::CurveOnSurface(std::int32_t pointer, ItLoop& loop) {
    struct Directory d;
    std::int32_t crtn = 0, sptr = 0, bptr = 0, cptr = 0;
    if (!Directory(pointer, d)) return false;
    if (d.type != 142) {
        std::printf("%*s IGES ERROR 144 -> %d \n", depth_ * 2, "", d.type);
        return false;
    }
    if (!Load(d, 142) || !Int(crtn) || !Int(sptr) || !Int(bptr) || !Int(cptr)) return false;
    std::vector<ItEntry> entries;
    auto release = [&] {
        for (ItEntry& x : entries) ModelItemFree(x.kind, x.record);
        entries.clear();
    };
    bool ok = bptr != 0 && ReadCurveInto(bptr, entries);
    // Drops curves read before the failure, so that the projected ones below do not join a partial
    // loop.
    if (!ok) release();
    if (!ok && cptr != 0 && sptr != 0) {
        // Only a model-space curve: project its samples onto the surface.
        Entity surf = ReadAt(sptr);
        std::vector<ItEntry> curves;
        ok = IsSurface(surf.kind) && ReadCurveInto(cptr, curves);
        for (ItEntry& c : curves) {
            double t0 = 0, t1 = 0;
            CurveParamRange(c.kind, c.record, t0, t1);
            // At least 2 samples, because the step divides by n - 1 and both ends of the curve are
            // needed.
            const std::int32_t n = std::clamp<std::int32_t>(CurveSampleCount(c.kind, c.record, tolerance_), 2, kMaxProjected);
            std::vector<KitVec> found;
            for (std::int32_t i = 0; ok && i < n; ++i) {
                KitVec p;
                CurvePoint(c.kind, c.record, t0 + (t1 - t0) * i / (n - 1), p);
                double u, v;
                // A sample that cannot be placed on the surface is left out; the curve fails only
                // if none can be placed.
                if (SurfInvertPoint(surf.kind, surf.record, p, tolerance_, u, v)) found.push_back({float(u), float(v), 0});
            }
            ok = ok && !found.empty();
            if (ok && surf.kind == kItemSrev) {
                // Keep the angle continuous across its wrap.
                double reference = 0;
                bool have = false;
                for (KitVec& q : found) {
                    if (!have) {
                        // The reference starts at the first angle clearly away from zero, since an
                        // angle near 0 may stand for either side of the wrap. Samples before it
                        // are left as they are.
                        if (std::fabs(q.y) > 0.01) reference = q.y, have = true;
                        continue;
                    }
                    // Only angles at the seam are ambiguous. After 6.2, a sample of 0.00001 lies
                    // more than the limit of just under pi below, so a full turn is added and it
                    // becomes about 6.28319.
                    if (std::fabs(q.y) < 0.0001) {
                        if (q.y - reference > 3.141278494324434) q.y -= float(kTwoPi);
                        else if (q.y - reference < -3.141278494324434) q.y += float(kTwoPi);
                    }
                    reference = q.y;
                }
            }
            auto* copious = ok ? NewRecord<ItCopious>(kItemCopious) : nullptr;
            if (copious != nullptr && (copious->points = NewArray<KitVec>(std::int64_t(found.size()))) != nullptr) {
                copious->count = std::int32_t(found.size());
                std::copy(found.begin(), found.end(), copious->points);
                entries.push_back({kItemCopious, copious});
            } else {
                ModelItemFree(kItemCopious, copious);
                ok = false;
            }
        }
        for (ItEntry& c : curves) ModelItemFree(c.kind, c.record);
        Drop(surf);
    }
    // The array takes over the record pointers. Until it exists they belong to entries, which is
    // why release runs when it cannot be made.
    if (!ok || entries.empty() || (loop.entries = NewArray<ItEntry>(std::int64_t(entries.size()))) == nullptr) {
        release();
        return false;
    }
    loop.count = std::int32_t(entries.size());
    std::copy(entries.begin(), entries.end(), loop.entries);
    return true;
}

// Reads the surface pointer, the outer boundary flag and n2, then n2 + 1 pointers: the outer
// boundary and the inner ones. They are all taken before ReadAt, which replaces the parameter
// text.
Entity Reader::Trimmed(const struct Directory&) {
    std::int32_t pts = 0, n1 = 0, n2 = 0;
    if (!Int(pts) || !Int(n1) || !Int(n2) || n2 < 0 || !Fits(std::int64_t(n2) + 1)) return {};
    std::vector<std::int32_t> boundaries(std::size_t(n2) + 1);
    for (std::int32_t& b : boundaries)
        if (!Int(b)) return {};
    Entity surf = ReadAt(pts);
    if (!IsSurface(surf.kind)) {
        Drop(surf);
        return {};
    }
    auto* b = NewRecord<ItBounded>(kItemBounded);
    if (b == nullptr) {
        Drop(surf);
        return {};
    }
    b->surfKind = surf.kind;
    // From here the bounded record holds the surface, so later failures drop e alone.
    b->surf = surf.record;
    b->marker = kItemBounded;
    Entity e{kItemBounded, b};
    if ((b->loops = NewArray<ItLoop>(std::int64_t(boundaries.size()))) == nullptr) {
        MsgFormatLong(13, 2, kItemLoop);
        Drop(e);
        return {};
    }
    for (std::int32_t pointer : boundaries) {
        // A boundary of 0 is the surface's own edge: nothing to read.
        if (pointer == 0) continue;
        // The count moves on only after success, so a loop that could not be read leaves no gap
        // and the next boundary takes its place. The surface is kept even without any loop.
        if (CurveOnSurface(pointer, b->loops[b->loopCount])) ++b->loopCount;
    }
    return e;
}

// Follows the solid to its shell, the shell to its faces and each face to its surface, and returns
// these surfaces as a group. The trimming loops of the faces are not read, so the surfaces come
// whole. A shell that cannot be read gives an empty group.
Entity Reader::Brep(const struct Directory&) {
    std::int32_t shell = 0;
    if (!Int(shell)) return {};
    struct Directory s;
    if (!Directory(shell, s) || s.type != 514 || !Load(s, 514)) {
        std::printf(" IGES ERROR 186 -> %d \n", s.type);
        return Group(0);
    }
    std::int32_t n = 0;
    if (!Int(n) || n < 0 || !Fits(std::int64_t(n) * 2)) return Group(0);
    std::vector<std::int32_t> faces;
    // The face pointers are collected first, because loading each face overwrites the list in
    // text_.
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t face = 0, flag = 0;
        if (!Int(face) || !Int(flag)) break;
        faces.push_back(face);
    }
    std::vector<std::int32_t> surfaces;
    for (std::int32_t face : faces) {
        struct Directory f;
        std::int32_t surf = 0;
        if (!Directory(face, f) || f.type != 510) {
            std::printf(" IGES ERROR 186 -> %d \n", f.type);
            // A wrong face is reported and left out; the other faces still count.
            continue;
        }
        if (Load(f, 510) && Int(surf)) surfaces.push_back(surf);
    }
    Entity e = Group(0);
    auto* g = static_cast<ItGroup*>(e.record);
    if (g != nullptr && !surfaces.empty()) {
        if ((g->members = NewArray<std::int32_t>(std::int64_t(surfaces.size()))) == nullptr) {
            MsgFormatLong(13, 2, kItemGroup);
            Drop(e);
            return {};
        }
        g->count = std::int32_t(surfaces.size());
        std::copy(surfaces.begin(), surfaces.end(), g->members);
    }
    return e;
}

// Builds one entity and everything it needs, then applies its matrix. An empty result covers both
// unsupported and broken entities, and the caller goes on without them.
Entity Reader::ReadEntity(const struct Directory& d) {
    if (depth_ >= kIgesMaxDepth) {
        std::printf(" IGES ERROR depth %d\n", depth_);
        return {};
    }
    // Gives the depth back on every return path below.
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(depth_);
    // A transformation is no geometry of its own: it is read through the matrix field of the
    // entity that uses it. Each other entity costs one read.
    if (d.type == 124 || !Spend(1, 0)) return {};
    Entity e;
    auto fail = [&] {
        Drop(e);
        return Entity{};
    };
    static const std::int32_t known[] = {100, 102, 104, 106, 108, 110, 116, 118, 120, 122, 126, 128, 144, 186, 402};
    if (std::find(std::begin(known), std::end(known), d.type) == std::end(known)) {
        std::printf("%*sUnknown type %d\n", depth_ * 2, "", d.type);
        return {};
    }
    if (!Load(d, d.type)) {
        std::printf(" IGES ERROR parameters of type %d\n", d.type);
        return {};
    }
    switch (d.type) {
        case 100: {
            float v[7];
            // Height, then the centre, start and end points in x and y.
            if (!Reals(v, 7) || (e.record = NewRecord<ItArc>(kItemArc)) == nullptr) return fail();
            e.kind = kItemArc;
            auto* a = static_cast<ItArc*>(e.record);
            // The sweep runs counter-clockwise from start to end. A start at 90 degrees and an end
            // at 0 raise the end to 360, a sweep of 270; equal points give a full circle.
            const double a1 = std::atan2(double(v[4]) - v[2], double(v[3]) - v[1]);
            double a2 = std::atan2(double(v[6]) - v[2], double(v[5]) - v[1]);
            while (a2 <= a1) a2 += kTwoPi;
            a->centre = {v[1], v[2], v[0]};
            a->u = {v[3] - v[1], v[4] - v[2], 0};
            // The start vector turned by 90 degrees counter-clockwise, (x, y) to (-y, x), so
            // parameter 0 is the start point.
            a->v = {v[2] - v[4], v[3] - v[1], 0};
            a->t0 = 0, a->t1 = float(a2 - a1);
            break;
        }
        case 102:
        case 402: {
            // Only the group forms of type 402 hold plain member lists; its other forms are
            // skipped without a message.
            if (d.type == 402 && d.form != 1 && d.form != 7 && d.form != 14 && d.form != 15) return {};
            std::int32_t n = 0;
            if (!Int(n)) return {};
            e = Group(n);
            if (e.record == nullptr) return {};
            break;
        }
        case 104: {
            float v[11];
            if (!Reals(v, 11)) return {};
            if (d.form != 1) {
                std::fputs(" conique pas prise en compte\n", stdout);
                return {};
            }
            // Half axes from A x² + C y² + F = 0: with A = 1, C = 4 and F = -4 they are 2 and 1. A
            // hyperbola gives a negative root argument, hence a NaN that fails the test below.
            const double a = std::sqrt(-double(v[5]) / v[0]), b = std::sqrt(-double(v[5]) / v[2]);
            if (!(a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b))) return {};
            if ((e.record = NewRecord<ItArc>(kItemArc)) == nullptr) return {};
            e.kind = kItemArc;
            auto* arc = static_cast<ItArc*>(e.record);
            // Dividing by the half axes gives the ellipse parameter, which differs from the
            // geometric angle unless both are equal.
            const double t1 = std::atan2(v[8] / b, v[7] / a);
            double t2 = std::atan2(v[10] / b, v[9] / a);
            // A closed ellipse goes all the way round.
            while (t2 <= t1) t2 += kTwoPi;
            arc->centre = {0, 0, v[6]};
            arc->u = {float(a), 0, 0};
            arc->v = {0, float(b), 0};
            arc->t0 = float(t1), arc->t1 = float(t2);
            break;
        }
        case 106: {
            std::int32_t ip = 0, n = 0;
            float z = 0;
            if (!Int(ip) || !Int(n) || ip < 1 || ip > 3 || n < 1) return {};
            // Numbers per point: pairs with one common height, triples, or triples followed by a
            // vector.
            const int per = ip == 1 ? 2 : ip == 2 ? 3 : 6;
            if (!Fits(std::int64_t(n) * per + (ip == 1)) || (ip == 1 && !Reals(&z, 1))) return {};
            auto* c = NewRecord<ItCopious>(kItemCopious);
            if (c == nullptr) return {};
            e = {kItemCopious, c};
            if ((c->points = NewArray<KitVec>(n)) == nullptr) {
                MsgFormatLong(13, 2, kItemCopious);
                return fail();
            }
            c->count = n;
            for (std::int32_t i = 0; i < n; ++i) {
                // The common height is set beforehand, and pairs overwrite only x and y. For six
                // numbers the last three are read to move on, and not kept.
                float v[6] = {0, 0, z, 0, 0, 0};
                if (!Reals(v, ip == 1 ? 2 : per)) return fail();
                c->points[i] = {v[0], v[1], v[2]};
            }
            break;
        }
        case 108: {
            float v[4];
            if (!Reals(v, 4)) return {};
            KitVec n{v[0], v[1], v[2]};
            const double sq = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
            if (!(sq > 0) || (e.record = NewRecord<ItPlane>(kItemPlane)) == nullptr) return {};
            e.kind = kItemPlane;
            auto* p = static_cast<ItPlane*>(e.record);
            // The point of the plane nearest the origin: 0, 0, 2 with distance term 10 gives (0,
            // 0, 5). It needs the unscaled normal, so it comes before the normalization.
            p->o = {float(v[3] * n.x / sq), float(v[3] * n.y / sq), float(v[3] * n.z / sq)};
            KitVecNormalize(n, 0.0);
            KitVec u;
            KitVecCross(n, {1, 0, 0}, u);
            // A normal along X has no usable cross product with X, so Y takes over; one of the two
            // always works.
            if (KitVecNormalize(u, 0.001) != 0) {
                KitVecCross(n, {0, 1, 0}, u);
                KitVecNormalize(u, 0.001);
            }
            p->n = n;
            p->u = u;
            KitVecCross(n, u, p->v);
            break;
        }
        case 110: {
            float v[6];
            if (!Reals(v, 6) || (e.record = NewRecord<ItLine>(kItemLine)) == nullptr) return {};
            e.kind = kItemLine;
            *static_cast<ItLine*>(e.record) = {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
            break;
        }
        case 116: {
            float v[3];
            if (!Reals(v, 3) || (e.record = NewRecord<ItPoint>(kItemPoint)) == nullptr) return {};
            e.kind = kItemPoint;
            static_cast<ItPoint*>(e.record)->p = {v[0], v[1], v[2]};
            break;
        }
        case 118: {
            std::int32_t p1 = 0, p2 = 0, flag = 0;
            if (!Int(p1) || !Int(p2) || !Int(flag)) return {};
            auto* r = NewRecord<ItRsur>(kItemRsur);
            if (r == nullptr) return {};
            e = {kItemRsur, r};
            r->flag = flag;
            r->v0 = 0, r->v1 = 1;
            Entity c1 = ReadAt(p1);
            // Both curves are attached before they are checked, so fail has one record to drop,
            // whatever kinds were found.
            r->kind1 = c1.kind, r->curve1 = c1.record;
            Entity c2 = ReadAt(p2);
            r->kind2 = c2.kind, r->curve2 = c2.record;
            if (!IsCurve(c1.kind) || !IsCurve(c2.kind)) return fail();
            break;
        }
        case 120: {
            std::int32_t l = 0, c = 0;
            float angles[2];
            if (!Int(l) || !Int(c) || !Reals(angles, 2)) return {};
            auto* s = NewRecord<ItSrev>(kItemSrev);
            if (s == nullptr) return {};
            e = {kItemSrev, s};
            s->a0 = angles[0], s->a1 = angles[1];
            Entity axis = ReadAt(l);
            if (axis.kind != kItemLine) {
                Drop(axis);
                return fail();
            }
            // The axis is copied because its line record is dropped at once; only the start point
            // and the unit direction are kept.
            const ItLine line = *static_cast<ItLine*>(axis.record);
            Drop(axis);
            s->axisPoint = line.start;
            s->axisDir = {line.end.x - line.start.x, line.end.y - line.start.y, line.end.z - line.start.z};
            // An axis shorter than 0.001 gives no usable direction, and the surface is refused.
            if (KitVecNormalize(s->axisDir, 0.001) != 0) return fail();
            Entity gen = ReadAt(c);
            s->genKind = gen.kind, s->gen = gen.record;
            if (!IsCurve(gen.kind)) return fail();
            break;
        }
        case 122: {
            std::int32_t p = 0;
            KitVec l;
            if (!Int(p) || !Point(l)) return {};
            auto* t = NewRecord<ItTcyl>(kItemTcyl);
            if (t == nullptr) return {};
            e = {kItemTcyl, t};
            t->v0 = 0, t->v1 = 1;
            Entity dir = ReadAt(p);
            t->dirKind = dir.kind, t->dir = dir.record;
            if (!IsCurve(dir.kind)) return fail();
            double t0 = 0, t1 = 0;
            CurveParamRange(dir.kind, dir.record, t0, t1);
            KitVec s;
            CurvePoint(dir.kind, dir.record, t0, s);
            // The file gives the end point of the sweep that begins at the curve's start, so the
            // vector is their difference: start (1, 0, 0) and end (1, 0, 8) give (0, 0, 8).
            t->g = {l.x - s.x, l.y - s.y, l.z - s.z};
            break;
        }
        case 126: e = Spline(); if (e.record == nullptr) return {}; break;
        case 128: e = Nsurf(); if (e.record == nullptr) return {}; break;
        case 144: e = Trimmed(d); if (e.record == nullptr) return {}; break;
        case 186: e = Brep(d); if (e.record == nullptr) return {}; break;
        default: return {};
    }
    // Done last, as reading the matrix replaces the parameter text. If the matrix cannot be read,
    // the entity is kept where it is.
    if (d.matrix > 0) {
        float m[12];
        if (ReadTransform(d.matrix, m)) ApplyTransform(m, e.kind, e.record);
        else std::printf(" IGES ERROR matrix %d\n", d.matrix);
    }
    return e;
}

// Takes the record over from the caller. Surfaces other than planes go through
// ModelSlotAddBoundedSurface; everything else becomes an item, or is dropped if the slot gives
// none.
void Reader::Add(Entity e, std::int32_t level) {
    if (e.record == nullptr) return;
    if (IsSurface(e.kind) && e.kind != kItemPlane) {
        ModelSlotAddBoundedSurface(e.kind, level, slot_, e.record);
        return;
    }
    KitItem3d* item = ModelSlotAddItem(slot_, e.kind, level);
    if (item == nullptr) {
        Drop(e);
        return;
    }
    item->record = e.record;
}

// Splits the image into records, sets the budgets and the delimiters, then builds the entities. It
// returns 3 when the first record has no S in column 73, otherwise 0, even if single entities were
// refused.
std::int32_t Reader::Read(const std::string& image, const char* fileName) {
    // Records: lines of the image, a CR before the line feed dropped.
    std::vector<std::string> records;
    for (std::size_t start = 0; start < image.size();) {
        std::size_t end = image.find('\n', start);
        if (end == std::string::npos) end = image.size();
        std::size_t stop = end;
        while (stop > start && image[stop - 1] == '\r') --stop;
        records.emplace_back(image, start, stop - start);
        start = end + 1;
    }
    if (records.empty() || records[0].size() < 73 || records[0][72] != 'S') return 3;
    std::string global;
    for (const std::string& r : records) {
        if (r.size() < 73) continue;
        const char section = r[72];
        if (section == 'G') global += r.substr(0, 72);
        else if (section == 'D') d_.push_back(r);
        else if (section == 'P') p_.push_back(r);
    }
    // 1000 directory records, which is 500 entities, allow 16 * 1000 + 4096 = 20096 entity reads.
    readsLeft_ = 16 * std::int64_t(d_.size()) + 4096;
    // Enough to load each parameter line sixteen times, with 1 MiB on top for small files.
    loadLeft_ = 16 * 64 * std::int64_t(p_.size()) + (std::int64_t(1) << 20);
    // The first two global parameters may name other delimiters.
    std::size_t pos = 0;
    std::string value;
    std::int32_t ignoredInt;
    double ignoredReal;
    bool present = false;
    if (IgesNextParameter(global, pos, pd_, rd_, 3, ignoredInt, ignoredReal, value, present) && present && !value.empty()) {
        pd_ = value[0];
        // This call already uses the new parameter delimiter. In "1H,,1H;," the first string is
        // the comma and the second the semicolon.
        if (IgesNextParameter(global, pos, pd_, rd_, 3, ignoredInt, ignoredReal, value, present) && present &&
            !value.empty())
            rd_ = value[0];
    }
    slot_.kind = 2;
    std::snprintf(slot_.name, sizeof slot_.name, "%s", fileName != nullptr ? fileName : "");
    // Steps by two because an entry fills two records; a single record left at the end is ignored.
    for (std::int32_t pointer = 1; pointer + 1 <= std::int32_t(d_.size()); pointer += 2) {
        KitPumpMessages();
        struct Directory d;
        if (budgetReported_ || !Directory(pointer, d)) break;
        // Dependent entities are passed over here; they are read through the entity that names
        // them.
        if (d.type < 100 || (d.type > 186 && d.type != 402) || d.subordinate != 0) continue;
        Entity e = ReadEntity(d);
        if (e.kind != kItemGroup) {
            Add(e, d.level);
            continue;
        }
        const ItGroup g = *static_cast<ItGroup*>(e.record);
        std::vector<std::int32_t> members(g.members, g.members + g.count);
        Drop(e);
        // Members take the level of the group's entry, not their own.
        for (std::int32_t m : members) Add(ReadAt(m), d.level);
    }
    return 0;
}

}  // namespace

bool IgesNextParameter(const std::string& text, std::size_t& pos, char pd, char rd, int kind, std::int32_t& integer,
                       double& real, std::string& string, bool& present) {
    // Takes the field at pos and steps past its delimiter. It returns false only at the end of the
    // text; a blank number gives 0, and a field without a counted string leaves present false.
    integer = 0;
    real = 0;
    string.clear();
    present = false;
    if (pos >= text.size()) {
        pos = text.size();
        return false;
    }
    std::size_t end = pos, afterH = std::string::npos;
    std::string field;
    while (end < text.size() && text[end] != pd && text[end] != rd) {
        char c = text[end];
        if (c == 'H' && afterH == std::string::npos) afterH = end + 1;
        // Fortran double exponents use D: "1.5D3" becomes "1.5E3", which strtod reads as 1500.
        if (c == 'D') c = 'E';
        if (field.size() < 255) field += c;
        ++end;
    }
    // The string's length decides where it ends, not the delimiter found above, because the string
    // may contain delimiters. "3Ha,b," gives "a,b" and leaves pos behind the last comma.
    if (kind == 3 && afterH != std::string::npos) {
        const long long n = std::strtoll(text.substr(pos, afterH - 1 - pos).c_str(), nullptr, 10);
        // The string ends at the text's end whatever length it claims.
        const std::size_t count = std::size_t(std::clamp<long long>(n, 0, (long long)(text.size() - afterH)));
        string = text.substr(afterH, count);
        present = true;
        pos = afterH + count;
        if (pos < text.size() && (text[pos] == pd || text[pos] == rd)) ++pos;
        return true;
    }
    if (kind == 1) integer = ToInt32(std::strtoll(field.c_str(), nullptr, 10));
    if (kind == 2) {
        real = std::strtod(field.c_str(), nullptr);
        if (!std::isfinite(real)) real = 0;
    }
    pos = end < text.size() ? end + 1 : end;
    return true;
}

// Finds the record length with its line end, each CR LF pair counted as one character: 80 columns
// ended by CR LF give 81, records without line ends 80, and fewer than 80 characters 0.
std::int32_t IgesRecordLength(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    if (text.size() < 80) return 0;
    std::int32_t length = 80;
    for (std::size_t i = 80; i < text.size() && (text[i] == '\r' || text[i] == '\n'); ++i) ++length;
    return length;
}

std::int32_t IgesReadImage(const std::string& bytes, const char* fileName, KitModelSlot& slot) {
    const float tolerance = slot.tolerance;
    ModelSlotClear(slot, 1);
    // The tolerance has to survive the clearing and be back before Reader is built, as its
    // constructor copies it.
    slot.tolerance = tolerance;
    for (int i = 0; i < 10; ++i) KitPumpMessages();
    Reader reader(slot);
    try {
        return reader.Read(bytes, fileName);
    } catch (const std::bad_alloc&) {
        // Reached when a vector or string cannot grow. Record arrays report a lack of memory by a
        // null pointer instead and only lose their entity.
        KitFatalError(MsgFormatLong(13, 2, 0));
        return 2;
    }
}

// The slot is cleared before the file is opened, so a failed open leaves it empty. Returns 1 for a
// file that cannot be read, 2 for one over the size limit, otherwise the result of IgesReadImage.
std::int32_t IgesFileRead(const char* fileName, KitModelSlot& slot) {
    const float tolerance = slot.tolerance;
    ModelSlotClear(slot, 1);
    slot.tolerance = tolerance;
    std::vector<std::uint8_t> bytes;
    const platform::OpenStatus status = platform::ReadWholeFile(fileName != nullptr ? fileName : "", kIgesFileCap, bytes);
    char name[200];
    std::snprintf(name, sizeof name, "%s", fileName != nullptr ? fileName : "");
    if (status != platform::OpenStatus::Ok) {
        KitShowMessage(MsgFormatText(14, 2, name));
        return status == platform::OpenStatus::TooLarge ? 2 : 1;
    }
    KitShowMessage(MsgFormatText(14, 1, name));
    const std::string image(bytes.begin(), bytes.end());
    bytes = {};
    return IgesReadImage(image, fileName, slot);
}

}  // namespace control::sim
