/*
 * Keeps tables of cutting tools, fills them from a library file or from a toolpath's cutter data,
 * and turns a tool's dimensions into a drawable solid. A library line becomes a record through
 * KitToolAdd and ParseLibraryLine, and KitToolLoad copies such a record into a context's second
 * table. On demand ProfileOf computes the half outline, KitToolBuildProfile stores it in the
 * record, and SolidBuilder revolves it into the entity that KitToolGetShape hands out. Both
 * results stay in the record until KitToolDropShape frees them, so a change of dimensions needs
 * that call.
 */
#include "control/sim/cl/KitTools.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitMath.h"
#include "control/sim/render/KitWindow.h"
#include "platform/base/FileAccess.h"

namespace control::sim {

KitToolTable KitToolTables[kToolTables];
std::int32_t KitToolLookupCache = -1;
std::uint32_t KitToolGeneration = 0;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLibraryLineMax = 255;
// A library holds one tool a line; far more than any shop's tools, far less than the memory.
constexpr std::uint64_t kLibraryFileCap = std::uint64_t(1) << 20;
constexpr float kOnAxis = 0.0001f;
// Bounds of the facet counts: reached only by tools metres wide, they keep a hostile library
// from asking for a solid without end.
constexpr std::int32_t kMaxCornerPoints = 32;
constexpr std::int32_t kMaxQuarterSteps = 32;

bool ValidTable(std::int32_t table) { return table >= 0 && table < kToolTables; }

void SetName(KitTool& tool, const char* name) {
    std::snprintf(tool.name, sizeof tool.name, "%s", name);
}

// ---- the library line, read the way "%2d*%8d" and "%f*...*%d" read it ----

void SkipSpace(const char* text, std::size_t& pos) {
    while (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\v' ||
           text[pos] == '\f')
        ++pos;
}

// An integer of at most width characters (0: no limit) after blanks.
bool ScanInt(const char* text, std::size_t& pos, int width, std::int32_t& out) {
    // Blanks are skipped before the width is applied, so they do not use it up, while a sign does:
    // with width 2 the text -15 gives -1 and leaves pos on the 5.
    SkipSpace(text, pos);
    std::size_t p = pos;
    const std::size_t end = width > 0 ? pos + std::size_t(width) : SIZE_MAX;
    bool negative = false;
    if (p < end && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (p < end && text[p] >= '0' && text[p] <= '9') {
        value = value * 10 + (text[p++] - '0');
        // Tested after each digit, so a long run of digits cannot overflow the 64-bit sum. A
        // refused number leaves out as it was.
        if (value > INT32_MAX) return false;
        ++digits;
    }
    if (digits == 0) return false;
    out = static_cast<std::int32_t>(negative ? -value : value);
    pos = p;
    return true;
}

// A real after blanks. A value that is no finite number is not taken: it would give a tool
// without shape.
bool ScanReal(const char* text, std::size_t& pos, float& out) {
    SkipSpace(text, pos);
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text + pos, &end);
    if (end == text + pos || !std::isfinite(value)) return false;
    out = value;
    pos = static_cast<std::size_t>(end - text);
    return true;
}

bool Literal(const char* text, std::size_t& pos, char c) {
    if (text[pos] != c) return false;
    ++pos;
    return true;
}

// Fills a record that already holds KitToolAdd's defaults, so a dimension that is missing or
// unreadable keeps its default. A full line has the type in columns 0 and 1, a star, the number in
// 3 to 10, the name in 12 to 31 and the dimensions from 33 on.
void ParseLibraryLine(const char* line, KitTool& tool) {
    std::size_t pos = 0;
    if (ScanInt(line, pos, 2, tool.type) && Literal(line, pos, '*')) ScanInt(line, pos, 8, tool.number);

    const std::size_t length = std::strlen(line);
    std::size_t n = 0;
    // Blanks inside the name are dropped too, so END MILL 10 is stored as ENDMILL10. A line of 12
    // characters or fewer leaves the name empty, not at its default.
    for (std::size_t c = 12; c < 32 && c < length; ++c)
        if (line[c] != ' ') tool.name[n++] = line[c];
    tool.name[n] = '\0';

    if (length <= 33) return;
    // A row for each type, a column for each of the six reals on the line. A null entry marks a
    // value that is read to keep the position right and then dropped, such as a drill's second
    // real.
    float* const kTargets[4][6] = {
        {&tool.diameter, &tool.cornerRadius, &tool.cuttingLength, &tool.totalLength, nullptr, nullptr},
        {&tool.diameter, nullptr, &tool.cuttingLength, &tool.totalLength, &tool.angle, nullptr},
        {nullptr, nullptr, nullptr, &tool.totalLength, &tool.angle, &tool.secondAngle},
        {}};
    if (tool.type < kToolEndMill || tool.type > kToolFlared) return;
    float* const* targets = kTargets[tool.type - 1];
    pos = 33;
    for (int i = 0; i < 6; ++i) {
        float value = 0.0f;
        if (!ScanReal(line, pos, value)) return;
        if (targets[i] != nullptr) *targets[i] = value;
        if (!Literal(line, pos, '*')) return;
    }
    std::int32_t colour = 0;
    if (ScanInt(line, pos, 0, colour)) tool.colour = colour;
}

// ---- profiles ----

std::vector<ToolProfilePoint> ProfileOf(const KitTool& t) {
    // Points run from the axis at the tip outwards and up to the axis at the top. Where the
    // surface turns sharply the same place appears twice with two normals, which keeps the edge
    // hard in shading; SolidBuilder makes no face for the empty segment between them.
    std::vector<ToolProfilePoint> p;
    const float half = t.diameter / 2.0f, rc = t.cornerRadius, lc = t.cuttingLength, l = t.totalLength;
    if (t.type == kToolEndMill) {
        std::int32_t m = 0;
        if (std::fabs(rc) > kOnAxis) m = KitArcSegmentCount(kPi / 2.0, rc, KitToolProfileTolerance, 1);
        if (m > kMaxCornerPoints) m = kMaxCornerPoints;
        p.push_back({0, 0, 0, -1, 1});
        p.push_back({half - rc, 0, 0, -1, 1});
        for (std::int32_t k = 1; k <= m; ++k) {
            // Spreads the m points inside the quarter circle without its ends, which are pushed
            // separately: m = 2 gives 30 and 60 degrees. With corner radius 2 and diameter 10 the
            // first point lies at radius 3 + 2 sin 30 = 4 and height 2 - 2 cos 30 = 0.27.
            const double a = k * kPi / (2.0 * m + 2.0);
            p.push_back({float(half - rc + rc * std::sin(a)), float(rc - rc * std::cos(a)), float(std::sin(a)),
                         float(-std::cos(a)), 1});
        }
        p.push_back({half, rc + 0.005f, 1, 0, 1});
        p.push_back({half, lc, 1, 0, 1});
        // The segment from lc up to here is drawn as shank although it starts at a cutting point,
        // because a face takes its colour from the later of its two outline points.
        p.push_back({half, l, 1, 0, 0});
        p.push_back({half, l, 0, 1, 0});
        p.push_back({0, l, 0, 1, 0});
    } else if (t.type == kToolDrill) {
        // The angle is the full point angle, so its half is measured from the axis. For 118
        // degrees and diameter 10, a is 59 degrees and the cone is 5 tan 31 = 3.0 high. Below 2
        // degrees a becomes 90 degrees, h is zero and the tip is flat.
        const double a = t.angle < 2.0f ? kPi / 2.0 : t.angle * kPi / 360.0;
        const float h = float(half * std::tan(kPi / 2.0 - a)), c = float(std::cos(a)), s = float(std::sin(a));
        p.push_back({0, 0, c, -s, 1});
        p.push_back({half, h, c, -s, 1});
        p.push_back({half, h, 1, 0, 1});
        p.push_back({half, lc, 1, 0, 1});
        p.push_back({half, l, 1, 0, 0});
        p.push_back({half, l, 0, 1, 0});
        p.push_back({0, l, 0, 1, 0});
    } else if (t.type == kToolFlared) {
        // The wide end is at height 0 and the point at the total length. With 60 degrees and
        // length 100 the radius is 100 tan 30 = 57.7; the diameter plays no part.
        const double a = t.angle * kPi / 360.0;
        const float r = float(l * std::tan(a)), c = float(std::cos(a)), s = float(std::sin(a));
        p.push_back({0, 0, 0, -1, 1});
        p.push_back({r, 0, 0, -1, 1});
        p.push_back({r, 0, c, s, 1});
        p.push_back({0, l, c, s, 1});
    }
    return p;
}

// ---- the solid of revolution ----

struct Turn {
    float factor;  // y scale of flared tools with two angles
    std::int32_t steps;
};

Turn TurnOf(const KitTool& tool) {
    Turn turn{1.0f, 0};
    if (tool.type == kToolFlared && std::fabs(tool.angle) > 0.001f)
        turn.factor = float(std::tan(tool.secondAngle * kPi / 180.0) / std::tan(tool.angle * kPi / 180.0));
    float largest = 0.0f;
    for (std::int32_t j = 0; j < tool.profileCount; ++j)
        if (tool.profile[j].radius > largest) largest = tool.profile[j].radius;
    const double t = KitModelTolerance;
    std::int32_t n = 3;
    if (largest > t && std::isfinite(largest)) {
        // The angle of a chord whose middle lies t inside the circle. With radius 5 and a
        // tolerance of 0.01 it is about 0.1265 radians; 12.4 of these fill a quarter, which is cut
        // to 12, so the turn gets 48 steps.
        const double step = 2.0 * std::acos((largest - t) / largest);
        const double quarter = step > 0 ? (kPi / 2.0) / step : kMaxQuarterSteps;
        n = quarter >= kMaxQuarterSteps ? kMaxQuarterSteps : std::int32_t(quarter);
        if (n < 3) n = 3;
    }
    turn.steps = 4 * n;
    return turn;
}

// Works on a body that the caller has initialised and still owns: when Build returns false the
// body is partly filled and the caller has to free it. The tool's profile must be built
// beforehand.
class SolidBuilder {
public:
    SolidBuilder(const KitTool& tool, ENT& body) : tool_(tool), body_(body), turn_(TurnOf(tool)) {}

    // Besides the faces this adds lines: the outline at each step of the turn, then a ring through
    // each inner outline point off the axis. Kind 1 opens a line, 2 continues it and 3 ends it, so
    // the order of the calls matters.
    bool Build() {
        const std::int32_t count = tool_.profileCount;
        for (std::int32_t s = 0; s < turn_.steps; ++s) {
            const double t0 = Angle(s), t1 = Angle(s + 1);
            for (std::int32_t j = 0; j + 1 < count; ++j) {
                if (!Element(j == 0 ? 1 : 2, j, t0)) return false;
                const ToolProfilePoint &a = tool_.profile[j], &b = tool_.profile[j + 1];
                if (std::hypot(b.radius - a.radius, b.height - a.height) >= kOnAxis && !Face(j, t0, t1)) return false;
            }
            if (count > 0 && !Element(3, count - 1, t0)) return false;
        }
        for (std::int32_t j = 1; j + 1 < count; ++j) {
            if (tool_.profile[j].radius < kOnAxis) continue;
            if (!Element(1, j, 0.0)) return false;
            for (std::int32_t k = 1; k < turn_.steps; ++k)
                if (!Element(2, j, Angle(k))) return false;
            if (!Element(3, j, 0.0)) return false;
        }
        return true;
    }

private:
    double Angle(std::int32_t step) const { return 2.0 * kPi * step / turn_.steps; }

    std::int16_t ColourOf(std::int32_t j) const {
        const std::int32_t c = tool_.profile[j].cutting > 0.5f ? KitToolColour(tool_.colour) : KitColourSlots.stock;
        return static_cast<std::int16_t>(c & 0xFFFF);
    }

    std::int32_t Point(std::int32_t j, double theta) {
        const ToolProfilePoint& p = tool_.profile[j];
        const KitVec v{float(p.radius * std::cos(theta)), float(turn_.factor * p.radius * std::sin(theta)), p.height};
        return EntFindOrAddPoint(body_, v);
    }

    std::int32_t Normal(std::int32_t j, double theta) {
        const ToolProfilePoint& p = tool_.profile[j];
        const KitVec v{float(p.normalRadial * std::cos(theta)), float(p.normalRadial * std::sin(theta)), p.normalAxial};
        return EntFindOrAddNormal(body_, v);
    }

    bool Element(std::int32_t kind, std::int32_t j, double theta) {
        const std::int32_t point = Point(j, theta);
        if (point < 0) return false;
        FILAIRE* e = EntAddElement(body_, kind);
        if (e == nullptr) return false;
        e->value = point;
        e->colour = ColourOf(j);
        return true;
    }

    // Points on the axis with no radial normal are met once, so that such faces are triangles.
    bool OffAxis(std::int32_t j) const {
        // The tip of a 118 degree drill lies on the axis but has a radial normal of cos 59 = 0.52,
        // so it counts as off it: the face meets the tip twice, with the normals of both turns.
        return tool_.profile[j].radius > kOnAxis || tool_.profile[j].normalRadial > kOnAxis;
    }

    bool Face(std::int32_t j, double t0, double t1) {
        struct Corner {
            std::int32_t j;
            double theta;
        };
        Corner corners[4];
        int n = 0;
        corners[n++] = {j, t0};
        if (OffAxis(j)) corners[n++] = {j, t1};
        corners[n++] = {j + 1, t1};
        if (OffAxis(j + 1)) corners[n++] = {j + 1, t0};
        std::int32_t points[4], normals[4];
        for (int c = 0; c < n; ++c) {
            points[c] = Point(corners[c].j, corners[c].theta);
            normals[c] = Normal(corners[c].j, corners[c].theta);
            if (points[c] < 0 || normals[c] < 0) return false;
        }
        FACETTE* face = EntAddFace(body_, n, -1);
        if (face == nullptr) return false;
        face->colour = ColourOf(j + 1);
        for (int c = 0; c < n; ++c) {
            face->points[c] = points[c];
            face->normals[c] = normals[c];
        }
        return true;
    }

    const KitTool& tool_;
    ENT& body_;
    Turn turn_;
};

void FreeEntity(ENT* body) {
    if (body == nullptr) return;
    EntFreeArrays(*body);
    KitFree(body);
}

KitTool* Found(std::int32_t number, std::int32_t table) {
    return KitToolAt(table, KitToolFind(number, table));
}

void LibraryRelease(std::int32_t context) { KitToolLibRelease(context); }

}  // namespace

// Forgets the storage without freeing it, so a table that holds tools must be released first, as
// KitToolLibRelease does.
void KitToolLibInit(std::int32_t table) {
    if (!ValidTable(table)) return;
    ++KitToolGeneration;
    KitToolTable& t = KitToolTables[table];
    t.tools.data = nullptr;
    t.tools.count = t.tools.capacity = 0;
    std::snprintf(t.fileName, sizeof t.fileName, "%sdefaut.lib", SiteToolDir().c_str());
}

std::int32_t KitToolLibRead(std::int32_t table) {
    if (!ValidTable(table)) return kToolLibMissing;
    KitToolTable& t = KitToolTables[table];
    std::vector<std::uint8_t> bytes;
    if (platform::ReadWholeFile(KitResolvePath(t.fileName), kLibraryFileCap, bytes) != platform::OpenStatus::Ok) {
        // The kit's beep makes no sound here; the message says it all.
        KitShowMessage(MsgText(11, 5));
        return kToolLibMissing;
    }
    // Profiles and solids must go while the count still covers their records, since
    // KitToolFreeShape ignores an index past it.
    for (std::int32_t i = 0; i < t.tools.count; ++i) KitToolFreeShape(table, i);
    ++KitToolGeneration;
    t.tools.count = 0;

    std::size_t start = 0;
    std::int32_t lineNumber = 0;
    // A last line without a newline is read like the others, and a closing newline starts no
    // further line. An empty line still adds a record, with number 0, default dimensions and no
    // name.
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n') ++end;
        const std::size_t next = end + 1;
        if (end > start && bytes[end - 1] == '\r') --end;
        ++lineNumber;
        if (end - start > kLibraryLineMax) {
            KitReportError(MsgFormatLong(3, 12, lineNumber));
            start = next;
            continue;
        }
        char line[kLibraryLineMax + 1];
        std::memcpy(line, bytes.data() + start, end - start);
        line[end - start] = '\0';
        start = next;
        const std::int32_t index = KitToolAdd(table);
        if (index < 0) {
            KitReportError(MsgFormatLong(1, 8, lineNumber));
            return kToolLibStopped;
        }
        ParseLibraryLine(line, t.tools[index]);
        // KitToolAdd raised it before the number and dimensions were filled in; this raise covers
        // those writes.
        ++KitToolGeneration;
    }
    return kToolLibRead;
}

void KitToolLibRelease(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    KitToolTable& t = KitToolTables[context];
    for (std::int32_t i = 0; i < t.tools.count; ++i) KitToolFreeShape(context, i);
    ++KitToolGeneration;
    t.tools.Release();
    KitToolLibInit(context);
}

std::int32_t KitToolAdd(std::int32_t table) {
    if (!ValidTable(table)) return -1;
    KitArray<KitTool>& tools = KitToolTables[table].tools;
    ++KitToolGeneration;
    if (!tools.Reserve(kToolTableStep)) return -1;
    KitTool& tool = tools[tools.count];
    // Zeroing makes the profile and shape pointers null, which KitToolDropShape and the builders
    // rely on to know that nothing is built yet.
    std::memset(static_cast<void*>(&tool), 0, sizeof tool);
    tool.type = kToolEndMill;
    SetName(tool, MsgText(11, 28));
    tool.diameter = 10.0f;
    tool.cuttingLength = 50.0f;
    tool.totalLength = 100.0f;
    tool.angle = 118.0f;
    tool.secondAngle = 20.0f;
    return tools.count++;
}

// Gives the first record when several share the number: with numbers 5, 7, 7 and cached position
// 2, a search for 7 goes back and returns 1. The cached position may come from another table, so
// it is checked against this table's count and number. A miss leaves the cache unchanged.
std::int32_t KitToolFind(std::int32_t number, std::int32_t table) {
    if (!ValidTable(table)) return -1;
    const KitArray<KitTool>& tools = KitToolTables[table].tools;
    const std::int32_t cached = KitToolLookupCache;
    if (cached >= 0 && cached < tools.count && tools[cached].number == number) {
        // The cache remembers a position, not the first record: it holds only while no earlier
        // record carries the same number.
        std::int32_t first = 0;
        while (first < cached && tools[first].number != number) ++first;
        return KitToolLookupCache = first;
    }
    for (std::int32_t i = 0; i < tools.count; ++i)
        if (tools[i].number == number) return KitToolLookupCache = i;
    return -1;
}

KitTool* KitToolAt(std::int32_t table, std::int32_t index) {
    if (!ValidTable(table) || index < 0 || index >= KitToolTables[table].tools.count) return nullptr;
    return &KitToolTables[table].tools[index];
}

// Makes sure the context's loaded table has a record for the number. A record already there is not
// copied from the library again, and a new one that the library lacks keeps KitToolAdd's defaults.
// A cutter whose word and on are both non-zero then overwrites type, name, colour and dimensions.
void KitToolLoad(std::int32_t context, std::int32_t number, const KitCutter* cutter) {
    if (number < 1 || context < 0 || context >= kKitContexts) return;
    const std::int32_t loaded = context + 2;
    std::int32_t index = KitToolFind(number, loaded);
    if (index < 0) {
        index = KitToolAdd(loaded);
        if (index < 0) return;  // no room: the tool draws with the library's record or none
        KitTool& record = KitToolTables[loaded].tools[index];
        ++KitToolGeneration;
        record.number = number;
        if (const KitTool* library = Found(number, 0); library != nullptr) KitToolCopy(record, *library);
    }
    if (cutter != nullptr && cutter->word != 0 && cutter->on != 0)
        KitToolFromCutter(KitToolTables[loaded].tools[index], *cutter);
}

void KitToolCopy(KitTool& d, const KitTool& s) {
    // The old outline belongs to the old dimensions. The source's pointers are not copied either:
    // each record frees its own profile and solid, and shared ones would be freed twice.
    KitToolDropShape(d);
    d.number = s.number;
    d.type = s.type;
    d.colour = s.colour;
    d.diameter = s.diameter;
    d.cornerRadius = s.cornerRadius;
    d.cuttingLength = s.cuttingLength;
    d.totalLength = s.totalLength;
    d.angle = s.angle;
    d.secondAngle = s.secondAngle;
    std::memcpy(d.name, s.name, sizeof d.name);
    d.name[sizeof d.name - 1] = '\0';
}

void KitToolFromCutter(KitTool& tool, const KitCutter& cutter) {
    KitToolDropShape(tool);
    tool.type = std::fabs(cutter.A) > 0.0001f ? kToolDrill : kToolEndMill;
    SetName(tool, MsgText(11, 29));
    tool.colour = cutter.color;
    tool.diameter = cutter.d;
    tool.cornerRadius = cutter.r;
    tool.cuttingLength = cutter.h;
    tool.totalLength = cutter.l;
    tool.angle = cutter.A;
    tool.secondAngle = 0.0f;
}

void KitToolDropShape(KitTool& tool) {
    ++KitToolGeneration;
    KitFree(tool.profile);
    FreeEntity(tool.shape);
    tool.profile = nullptr;
    tool.shape = nullptr;
    tool.profileCount = 0;
}

// Null means no such record or no memory. A tool of another type comes back without a profile, so
// a caller that needs the outline must check for that. An existing profile is returned even if the
// dimensions have changed since.
KitTool* KitToolBuildProfile(std::int32_t table, std::int32_t index) {
    KitTool* tool = KitToolAt(table, index);
    if (tool == nullptr) return nullptr;
    if (tool->profile != nullptr || (tool->type >= kToolEndMill && tool->type <= kToolFlared) == false) return tool;
    const std::vector<ToolProfilePoint> points = ProfileOf(*tool);
    auto* storage = static_cast<ToolProfilePoint*>(KitRealloc(nullptr, points.size() * sizeof(ToolProfilePoint)));
    if (storage == nullptr) return nullptr;
    std::memcpy(storage, points.data(), points.size() * sizeof(ToolProfilePoint));
    tool->profile = storage;
    tool->profileCount = static_cast<std::int32_t>(points.size());
    return tool;
}

// The record keeps ownership of the returned solid, which lives until KitToolDropShape, so callers
// must not free it. The length is set before anything is built: if building fails the result is
// null but length[2] still holds the total length.
ENT* KitToolGetShape(float length[3], std::int32_t number) {
    length[0] = length[1] = length[2] = 0.0f;
    const std::int32_t table = EtatToolContext();
    const std::int32_t index = KitToolFind(number, table);
    KitTool* tool = KitToolAt(table, index);
    if (tool == nullptr || tool->type < kToolEndMill || tool->type > kToolFlared) return nullptr;
    length[2] = tool->totalLength;
    if (tool->shape != nullptr) return tool->shape;
    if (KitToolBuildProfile(table, index) == nullptr || tool->profileCount == 0) return nullptr;
    auto* body = static_cast<ENT*>(KitRealloc(nullptr, sizeof(ENT)));
    if (body == nullptr) return nullptr;
    EntInit(*body);
    body->colour = KitToolColour(tool->colour);
    if (!SolidBuilder(*tool, *body).Build() || EntFinishFacets(*body) != 0) {
        FreeEntity(body);
        return nullptr;
    }
    tool->shape = body;
    return body;
}

KitToolLengthMemory KitToolLengthKept;

void KitToolLengthRead(float length[3], std::int32_t number) {
    length[0] = length[1] = length[2] = 0.0f;
    const std::int32_t table = KitToolContext;
    const std::int32_t index = KitToolFind(number, table);
    const KitTool* tool = KitToolBuildProfile(table, index);
    if (tool != nullptr && tool->type >= kToolEndMill && tool->type <= kToolFlared) length[2] = tool->totalLength;
    // A profile that could not be built is tried again the next time.
    KitToolLengthMemory& m = KitToolLengthKept;
    // An unknown number is kept as a valid answer of length zero. The generation stored next is
    // still the current one, because building a profile does not raise it.
    m.valid = index < 0 || tool != nullptr;
    m.generation = KitToolGeneration;
    m.table = table;
    m.number = number;
    m.length = length[2];
}

double KitToolRadiusOffset(std::int32_t number, std::int32_t table) {
    KitToolBuildProfile(table, KitToolFind(number, table));
    return 0.0;
}

// The size of the code picks the axis and its sign the direction: -1 with length 100 gives (-100,
// 0, 0). A size outside 1 to 3 falls back to positive Z whatever the sign, and an unknown tool
// leaves the vector zero.
void KitToolLengthOffset(float vector[3], std::int32_t number, std::int32_t table, std::int32_t axisCode) {
    vector[0] = vector[1] = vector[2] = 0.0f;
    const KitTool* tool = KitToolBuildProfile(table, KitToolFind(number, table));
    if (tool == nullptr) return;
    const std::int32_t axis = axisCode < 0 ? -axisCode : axisCode;
    if (axis >= 1 && axis <= 3)
        vector[axis - 1] = axisCode < 0 ? -tool->totalLength : tool->totalLength;
    else
        vector[2] = tool->totalLength;
}

void KitToolFreeShape(std::int32_t table, std::int32_t index) {
    if (KitTool* tool = KitToolAt(table, index); tool != nullptr) KitToolDropShape(*tool);
}

// Frees what the records own before their storage goes. Unlike KitToolLibRelease, it leaves the
// table's file name as it is.
void KitLoadedToolsClear(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    const std::int32_t loaded = context + 2;
    for (std::int32_t i = 0; i < KitToolTables[loaded].tools.count; ++i) KitToolFreeShape(loaded, i);
    ++KitToolGeneration;
    KitToolTables[loaded].tools.Release();
}

void KitToolRegisterServices() {
    KitServices s = CurrentKitServices();
    s.loadedToolsClear = KitLoadedToolsClear;
    s.toolLibraryRelease = LibraryRelease;
    SetKitServices(s);
}

}  // namespace control::sim
