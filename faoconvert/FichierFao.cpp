/*
 * Decodes a legacy ZFAO machining document into the entities of a CFaoDoc. The bytes are loaded or
 * taken over at construction; ReadInto checks the signature and version, reads the document block,
 * then walks the operations one after another, turning each into a 3D toolpath with its machining
 * record, contour elements and moves. Field offsets depend on the sub-version and come from the
 * HeaderLayout tables, and reads go through Cursor, which remembers a failure so that it can be
 * tested after a batch of reads. A refusal returns 0 and keeps its status and reason, but the
 * document may already hold some entities.
 */
#include "faoconvert/FichierFao.h"

#include "editor/entities/Groupe.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace {

constexpr double kScale = 0.01;  // lengths are stored in hundredths of a millimetre
// Largest distance allowed between an arc and the chords that replace it, in millimetres.
constexpr double kChord = 0.005;
constexpr int kSkippedRecordSize = 12;
constexpr int kMoveRapid = 0;
constexpr int kMoveLinear = 1;
constexpr int kMoveArcCw = 3;
constexpr int kMoveArcCcw = 4;
constexpr int kMoveRestMarker = 102;
// Offset of the tool number in every operation header, whatever the sub-version.
constexpr int kOperationToolNumber = 12;
constexpr int kMoveRestStart = 104;

// Offsets of the operation header fields for one sub-version; -1 when the
// sub-version lacks the field. Fields stored as one byte are marked.
struct HeaderLayout {
    int size;
    int skippedCount, elementCount, paramsPresent;
    int toolKind, toolNumber, totalDepth, contourCode, variant;
    int spindleSpeed, passValue, feed;
    int depthPerPass, peckStep, chipBreakStep, chipBreakRetract, drillingCycle;
    int restFlag, finishStock, factor;
    int flag64, flag68, flag72, weldDistance, flag88, value92, value96, stepOver, flag104, flag112;
    bool byteFlags;
};

// The values are positional and must follow the member order of HeaderLayout; drillingCycle is
// declared last in its row, so its offset 80 stands after 92. The -1 is flag68, which this layout
// lacks.
constexpr HeaderLayout kLayoutV01 = {
    148, 28, 32, 36, 40, 44, 48, 52, 56, 64, 68, 72, 76, 84, 88, 92, 80,
    96, 100, 104, 108, -1, 112, 116, 120, 124, 128, 132, 136, 140, false};
// Same fields as kLayoutV01, each 8 bytes further on: skippedCount moves from 28 to 36 and the
// size from 148 to 156.
constexpr HeaderLayout kLayoutV2 = {
    156, 36, 40, 44, 48, 52, 56, 60, 64, 72, 76, 80, 84, 92, 96, 100, 88,
    104, 108, 112, 116, -1, 120, 124, 128, 132, 136, 140, 144, 148, false};
// Identical to kLayoutV2 up to restFlag at 104. From there each flag takes one byte instead of
// four, so finishStock follows at 105 and the header shrinks to 135 bytes; flag68 exists here, at
// 114.
constexpr HeaderLayout kLayoutV3 = {
    135, 36, 40, 44, 48, 52, 56, 60, 64, 72, 76, 80, 84, 92, 96, 100, 88,
    104, 105, 109, 113, 114, 115, 116, 120, 121, 125, 129, 133, 134, true};

const HeaderLayout& LayoutFor(int g)
{
    return g <= 1 ? kLayoutV01 : (g == 2 ? kLayoutV2 : kLayoutV3);
}

// A bounded view of the file image: reads at absolute offsets inside
// [begin, end), failing (sticky) instead of reading outside.
class Cursor {
public:
    // The end is clamped to the image, but begin must not lie beyond it, since Has subtracts the
    // two as unsigned values.
    Cursor(const std::vector<std::uint8_t>& bytes, size_t begin, size_t end)
        : m_bytes(bytes), m_begin(begin), m_end(std::min(end, bytes.size())) {}

    bool Has(size_t offset, size_t width) const
    {
        // Written as subtractions so that a huge offset or width cannot wrap around, as offset +
        // width could.
        return offset <= m_end - m_begin && width <= m_end - m_begin - offset;
    }
    std::int32_t Int(size_t offset)
    {
        // Assembled byte by byte, lowest first, so the result depends neither on the host's byte
        // order nor on the alignment of the offset.
        std::uint8_t b[4] = {};
        Get(offset, b, 4);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                         (static_cast<std::uint32_t>(b[2]) << 16) |
                                         (static_cast<std::uint32_t>(b[3]) << 24));
    }
    std::uint8_t Byte(size_t offset)
    {
        std::uint8_t b = 0;
        Get(offset, &b, 1);
        return b;
    }
    double Double(size_t offset)
    {
        std::uint8_t b[8] = {};
        Get(offset, b, 8);
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | b[i];
        return std::bit_cast<double>(bits);
    }
    // A length: an i32 in hundredths (g 0, 1) or an f64 (g 2, 3), in mm.
    double Length(size_t offset, bool wide) { return (wide ? Double(offset) : Int(offset)) * kScale; }
    void Get(size_t offset, void* out, size_t width)
    {
        // A failed read yields zeros, so callers can go on reading fields and test Failed() once,
        // before relying on the values.
        if (!Has(offset, width)) {
            m_failed = true;
            std::memset(out, 0, width);
            return;
        }
        std::memcpy(out, m_bytes.data() + m_begin + offset, width);
    }
    bool Failed() const { return m_failed; }

private:
    const std::vector<std::uint8_t>& m_bytes;
    size_t m_begin;
    size_t m_end;
    bool m_failed = false;
};

struct OpenGroup {
    int groupIndex;
    std::int32_t expects;  // number of the operation that continues it
};

int ComputeKind(int g, std::int32_t toolKind, std::int32_t drillingCycle, std::int32_t code,
                std::int32_t variant)
{
    // Wrapping arithmetic: hostile values must not overflow.
    auto plus = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    // ReadInto draws kinds above 6 as contours and the others as points. A drilling cycle of 1
    // gives kind 5, hence points, while a contour code of 1 gives 9 or 11 depending on the
    // variant.
    if (toolKind == 3)
        return plus(drillingCycle, 4);
    // Up to sub-version 2 a zero contour code selects kind 7; in sub-version 3 it is a zero
    // variant that does.
    if (g <= 2) {
        if (code == 0)
            return 7;
        return variant != 0 ? plus(code, 10) : plus(code, 8);
    }
    if (variant == 0)
        return 7;
    return variant == 1 ? plus(code, 8) : plus(code, 10);
}

// Fills the machining record from an operation header whose parameters are present.
void FillRecordFromHeader(MachiningRecord& r, Cursor& c, const HeaderLayout& L, int g)
{
    // Reads a flag at the width this layout uses and reduces any non-zero value to 1.
    auto flag = [&](int offset) -> std::int32_t {
        if (L.byteFlags)
            return c.Byte(offset) != 0 ? 1 : 0;
        return c.Int(offset) != 0 ? 1 : 0;
    };
    r.finishingTool.toolKind = c.Int(L.toolKind);
    r.finishingTool.slot = c.Int(L.toolNumber);
    r.depth = c.Int(L.totalDepth) * kScale;
    const std::int32_t code = c.Int(L.contourCode);
    const std::int32_t variant = c.Int(L.variant);
    r.finishingCutting.spindleSpeed = c.Int(L.spindleSpeed);
    const double passValue = c.Int(L.passValue) * kScale;
    // The names cross over here: the header's passValue becomes the record's feed and its feed
    // becomes plungeFeed. ReadInto later reads both back from the record under these meanings.
    r.finishingCutting.feed = passValue;  // +464
    r.finishingCutting.plungeFeed = c.Int(L.feed);  // +456
    r.finishingCutting.maxDepthPerPass = c.Int(L.depthPerPass) * kScale;
    r.finishingCutting.peckStep = c.Int(L.peckStep) * kScale;
    r.finishingCutting.chipBreakDescent = c.Int(L.chipBreakStep) * kScale;
    r.finishingCutting.chipBreakRetract = c.Int(L.chipBreakRetract) * kScale;
    const std::int32_t drillingCycle = c.Int(L.drillingCycle);
    r.roughAndFinish = flag(L.restFlag);                                  // +108
    r.finishingStock = c.Int(L.finishStock) * kScale;                     // +568
    // The factor acts as a percentage of passValue: a stored passValue of 800 is 8.0, and a factor
    // of 50 then gives 50 * 8.0 * 0.01 = 4.0.
    r.roughingCutting.feed = c.Int(L.factor) * passValue * kScale;        // +240
    r.roughingClimb = flag(L.flag64);                                     // +64
    // Sub-version 2 has no flag68 and expresses it through variant 2. Sub-versions 0 and 1 have
    // neither, so the default set earlier stays.
    if (g == 2)
        r.autoClose = variant == 2 ? 1 : 0;                               // +68
    else if (L.flag68 >= 0)
        r.autoClose = flag(L.flag68);
    r.autoWeld = flag(L.flag72);                                          // +72
    r.weldDistance = c.Int(L.weldDistance) * kScale;                      // +80
    r.climbDirection = flag(L.flag88);                                    // +88
    r.reserved92 = c.Int(L.value92);                                      // +92
    r.reserved96 = c.Int(L.value96) * kScale;                             // +96
    r.roughingStepOver = c.Int(L.stepOver);                               // +320
    r.reserved104 = flag(L.flag104);                                      // +104
    r.singlePassFinish = flag(L.flag112);                                 // +112
    r.kind = ComputeKind(g, r.finishingTool.toolKind, drillingCycle, code, variant);
}

// Counts the points a conversion makes against kFaoMaxTotalPoints.
class PointBudget {
public:
    bool Take(long long n)
    {
        // m_used never exceeds the maximum, so the subtraction cannot go negative and no sum can
        // overflow. A refused request leaves the count unchanged.
        if (n < 0 || n > kFaoMaxTotalPoints - m_used)
            return false;
        m_used += n;
        return true;
    }

private:
    long long m_used = 0;
};

}  // namespace

bool StepFaoArc(double sx, double sy, double ex, double ey, double cx, double cy,
                bool counterClockwise, std::vector<double>& out)
{
    // The radius comes from the start point alone; the end point contributes only its angle.
    const double r = std::hypot(sx - cx, sy - cy);
    const double a0 = std::atan2(sy - cy, sx - cx);
    double a1 = std::atan2(ey - cy, ex - cx);
    if (!std::isfinite(r) || !std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(cx) ||
        !std::isfinite(cy))
        return false;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    // atan2 returns angles from -pi to pi, so the end is moved by a turn when it lies on the wrong
    // side for the direction. Counter-clockwise from 170 to -170 degrees, the end becomes 190 and
    // the sweep 20 degrees.
    if (counterClockwise && a1 < a0)
        a1 += kTwoPi;
    else if (!counterClockwise && a1 > a0)
        a1 -= kTwoPi;
    double sweep = a1 - a0;
    // Start and end on the same ray: the element closes on itself, a full turn.
    if (sweep == 0.0)
        sweep = counterClockwise ? kTwoPi : -kTwoPi;
    // A chord spanning angle t strays from the arc by r * (1 - cos(t / 2)), solved here for t.
    // With r = 10 the step is about 0.0632 rad, so a quarter turn takes ceil(24.8) = 25 steps and
    // 26 points. At or below kChord the formula loses its use, and a fixed 2 radians is taken.
    const double step = r > kChord ? 2.0 * std::acos(1.0 - kChord / r) : 2.0;
    // On an enormous radius 1 - kChord / r rounds to 1 and the step to 0; the maximum count then
    // replaces the division.
    double steps = step > 0.0 ? std::ceil(std::fabs(sweep) / step) : kFaoMaxArcSteps;
    // Clamped while still a double, since converting an out-of-range double to int is undefined.
    steps = std::clamp(steps, 2.0, static_cast<double>(kFaoMaxArcSteps));
    const int n = static_cast<int>(steps);
    const double da = sweep / n;
    out.reserve(out.size() + 3 * static_cast<size_t>(n + 1));
    // Both ends are included, so n steps append n + 1 points, the first being the start of the
    // arc. ReadInto counts on that when it continues a chunk.
    for (int k = 0; k <= n; ++k) {
        const double a = a0 + da * k;
        out.push_back(cx + r * std::cos(a));
        out.push_back(cy + r * std::sin(a));
        out.push_back(0.0);
    }
    return true;
}

CFichierFao::CFichierFao(const std::string& path) : m_path(path)
{
    // A file of another kind (a FIFO, a device, something far too large, one that changes
    // while it is read) is refused before it is converted.
    m_refusal = platform::ReadWholeFile(path, kMaxFaoFileBytes, m_bytes);
    m_open = m_refusal == platform::OpenStatus::Ok;
    if (!m_open) {
        m_bytes.clear();
        m_status = kFaoReadUnopenable;
    }
}

std::string CFichierFao::RefusalReason() const
{
    return platform::RefusalReason(m_path, m_refusal, kMaxFaoFileBytes);
}

// Takes over an image already in memory, which therefore counts as open.
CFichierFao::CFichierFao(std::vector<std::uint8_t> bytes) : m_open(true), m_bytes(std::move(bytes)) {}

bool CFichierFao::ReadHeader()
{
    if (!m_headerRead) {
        // The check runs once and its result is kept, so repeated calls are cheap. The length is
        // recorded even for a file too short to be valid, because ReadInto quotes it in its
        // message.
        m_headerRead = true;
        m_length = m_bytes.size();
        if (m_open && m_length > 127) {
            std::memcpy(m_header, m_bytes.data(), kFaoHeaderSize);
            m_valid = std::memcmp(m_header, "ZFAO", 4) == 0;
        }
    }
    return m_valid;
}

std::string ArcWithoutPointMessage(int operation)
{
    return "Opération " + std::to_string(operation) + " : arc sans point précédent, le déplacement est ignoré.";
}

namespace {

// A document that ends before what it announces: where the bytes stop, and inside what.
std::string CutText(size_t size, const std::string& inside)
{
    return "Le document d'usinage .fao est coupé : il s'arrête à l'octet " + std::to_string(size) + ", " + inside + ".";
}
std::string DamagedText(const std::string& what)
{
    return "Le document d'usinage .fao est abîmé : " + what + ".";
}
// Operation `op` (from 0) as the user counts it, with where it starts.
std::string OperationAt(std::int32_t op, size_t at)
{
    return "l'opération " + std::to_string(op + 1) + " (à l'octet " + std::to_string(at) + ")";
}

}  // namespace

int CFichierFao::ReadInto(CFaoDoc& doc, const FaoMessageSink& sink)
{
    auto say = [&](const std::string& text) {
        if (sink)
            sink(text);
    };
    m_reason.clear();
    // Common exit for failures: it stores the status and reason, reports the reason if there is
    // one, and returns the 0 that ReadInto passes on.
    auto refuse = [&](FaoReadStatus status, std::string reason = {}) {
        m_status = status;
        m_reason = std::move(reason);
        if (!m_reason.empty())  // an unopened file: the opener already said why
            say(m_reason);
        return 0;
    };
    auto damaged = [&](const std::string& what) { return refuse(kFaoReadDamaged, DamagedText(what)); };
    if (!m_open)
        return refuse(kFaoReadUnopenable);
    if (!ReadHeader())
        return refuse(kFaoReadNotFao,
                      m_length < kFaoHeaderSize
                          ? "Ce n'est pas un document d'usinage .fao : le fichier ne fait que " + std::to_string(m_length) +
                                " octets, moins que son en-tête de " + std::to_string(kFaoHeaderSize) + " octets."
                          : std::string("Ce n'est pas un document d'usinage .fao : il ne commence pas par « ZFAO »."));

    Cursor file(m_bytes, 0, m_bytes.size());
    m_version = file.Int(8);
    m_subVersion = file.Int(12);
    if (m_version != 1 || m_subVersion < 0 || m_subVersion > 3)
        return refuse(kFaoReadBadVersion, "Version de document d'usinage .fao non prise en charge : version " +
                                              std::to_string(m_version) + ", sous-version " + std::to_string(m_subVersion) +
                                              " (seule la version 1, sous-versions 0 à 3, est lue).");
    const int g = m_subVersion;
    // From sub-version 2 on, lengths are 8-byte doubles instead of 4-byte integers, which shifts
    // the offsets below. Both forms hold hundredths of a millimetre.
    const bool wide = g >= 2;

    // Document block.
    double raw[6];
    for (int i = 0; i < 6; ++i)
        raw[i] = wide ? file.Double(128 + 8 * i) * kScale : file.Int(128 + 4 * i) * kScale;
    // Six stock values of 8 or 4 bytes follow the 128-byte header: 128 + 48 = 176 or 128 + 24 =
    // 152.
    const size_t materialAt = wide ? 176 : 152;
    std::uint8_t material[kFaoMaterialRecordSize] = {};
    file.Get(materialAt, material, kFaoMaterialRecordSize);  // block and number
    const std::int32_t operationCount = file.Int(materialAt + 50);
    const std::int32_t extra = g >= 1 ? file.Int(materialAt + 54) : 0;
    // The extra value adds four bytes from sub-version 1 on. In sub-version 2 the count is at 226,
    // the extra value at 230 and the first operation at 234; in sub-version 0 the count is at 202
    // and the operations start at 206.
    const size_t firstOperation = materialAt + (g >= 1 ? 58 : 54);
    // Must precede the use of the values just read, which are zeros after a failed read, and the
    // subtraction from the file size below.
    if (file.Failed() || firstOperation > m_bytes.size())
        return refuse(kFaoReadDamaged, CutText(m_bytes.size(), "au milieu de son bloc de document"));
    for (double v : raw)
        if (!std::isfinite(v))
            return damaged("une cote du brut n'est pas un nombre");
    // File order: minimum x, y, z, maximum x, y, then the negated maximum z.
    const double stock[6] = {raw[0], raw[3], raw[1], raw[4], raw[2], -raw[5]};
    // Raw values 0, 0, 0, 100, 50, -20 become x 0 to 100, y 0 to 50 and z 0 to 20.
    doc.SetStock(stock);
    doc.SetMaterialRecord(material);
    doc.SetExtraValue(extra);

    const HeaderLayout& L = LayoutFor(g);
    const size_t elementSize = wide ? 50 : 26;
    const size_t moveSize = wide ? 60 : 36;
    // Every operation takes at least its header, which bounds the count.
    if (operationCount < 0)
        return damaged("il annonce un nombre d'opérations négatif (" + std::to_string(operationCount) + ")");
    // Dividing the bytes left avoids a product that could overflow, and stops an absurd count
    // before any operation is read.
    if (static_cast<size_t>(operationCount) > (m_bytes.size() - firstOperation) / L.size)
        return refuse(kFaoReadDamaged, CutText(m_bytes.size(), "avant la fin des " + std::to_string(operationCount) +
                                                                   " opérations qu'il annonce"));

    std::vector<OpenGroup> openGroups;
    PointBudget budget;
    size_t at = firstOperation;
    for (std::int32_t op = 0; op < operationCount; ++op) {
        Cursor head(m_bytes, at, m_bytes.size());
        const std::int32_t length = head.Int(0);
        // The comparison with L.size comes before the cast, so a negative length is never turned
        // into a huge size_t; it falls through to the next test.
        if (head.Failed() || (length >= L.size && static_cast<size_t>(length) > m_bytes.size() - at))
            return refuse(kFaoReadDamaged, CutText(m_bytes.size(), "au milieu de " + OperationAt(op, at)));
        if (length < L.size)
            return damaged(OperationAt(op, at) + " annonce une longueur de " + std::to_string(length) +
                           " octets, moins que son en-tête de " + std::to_string(L.size) + " octets");
        // From here on, reads are confined to this operation and cannot spill into the next one.
        Cursor c(m_bytes, at, at + static_cast<size_t>(length));
        const auto notANumber = [&] { return "une cote de " + OperationAt(op, at) + " n'est pas un nombre"; };
        const auto tooManyPoints = [&] {
            return OperationAt(op, at) + " porte le document au-delà de " + std::to_string(kFaoMaxTotalPoints) +
                   " points, plus que le convertisseur n'en accepte";
        };
        const std::int32_t continuation = c.Int(4);
        const std::int32_t next = c.Int(8);
        const std::int32_t skipped = c.Int(L.skippedCount);
        const std::int32_t elements = c.Int(L.elementCount);
        if (skipped < 0 || elements < 0)
            return damaged(OperationAt(op, at) + " annonce un nombre d'éléments négatif");
        // Layout of an operation: header, skipped records, elements, then moves up to its end. In
        // sub-version 3, two elements and three moves give 135 + 100 + 180 = 415 bytes; contentEnd
        // is 235 and the remaining 180 divide by 60. An exact fit is required, so the move loop
        // below ends precisely on the length.
        const size_t contentEnd = L.size + static_cast<size_t>(skipped) * kSkippedRecordSize +
                                  static_cast<size_t>(elements) * elementSize;
        if (contentEnd > static_cast<size_t>(length) || (length - contentEnd) % moveSize != 0)
            return damaged("les éléments et les déplacements de " + OperationAt(op, at) +
                           " ne remplissent pas sa longueur de " + std::to_string(length) + " octets");

        auto toolpath = std::make_unique<CTrajectoire3D>();
        MachiningRecord record;
        InitMachiningRecordDefaults(record);
        // The header always names the operation's tool; a parameter block,
        // when present, names it again.
        record.finishingTool.slot = c.Int(kOperationToolNumber);
        if (c.Int(L.paramsPresent) != 0)
            FillRecordFromHeader(record, c, L, g);
        // The material block and its number travel in the record's name field.
        std::memcpy(record.materialName, material, kFaoMaterialRecordSize);
        toolpath->SetMachiningRecord(record);
        // Ownership passes to the document below, but the object stays where it is, so this
        // pointer serves for the rest of the operation. It may be used only once toolpathIndex is
        // known not to be negative.
        CTrajectoire3D* tp = toolpath.get();

        // Grouping of chained operations.
        int toolpathIndex = -1;
        // An operation with continuation -1 starts a chain. If operation 0 names 2 as next, a
        // group is opened that expects 2; when operation 2 arrives as a continuation it joins that
        // group, which then expects whatever operation 2 names. A next of -1 ends the chain, since
        // no operation has that number. A continuation that no group expects is added on its own.
        if (continuation == -1) {
            if (next == -1) {
                toolpathIndex = doc.AddEntity(std::move(toolpath));
            } else {
                const int groupIndex = doc.AddEntity(std::make_unique<CGroupe>());
                toolpathIndex = doc.AddEntity(std::move(toolpath));
                doc.LinkToGroup(groupIndex, toolpathIndex);
                openGroups.push_back({groupIndex, next});
            }
        } else {
            auto open = std::find_if(openGroups.begin(), openGroups.end(),
                                     [&](const OpenGroup& o) { return o.expects == op; });
            toolpathIndex = doc.AddEntity(std::move(toolpath));
            if (open != openGroups.end()) {
                doc.LinkToGroup(open->groupIndex, toolpathIndex);
                open->expects = next;
            }
        }
        if (toolpathIndex < 0)
            return damaged("le dessin ne peut pas recevoir " + OperationAt(op, at));

        // Contour elements.
        const MachiningRecord& rec = *tp->GetMachiningRecord();
        // Decides how every element of this operation is drawn: polylines for a contour, single
        // points otherwise.
        const bool contour = rec.kind > 6;
        size_t pos = L.size + static_cast<size_t>(skipped) * kSkippedRecordSize;
        int elementGroup = -1;
        // A lone element needs no group; elementGroup then stays -1 and the linking below is
        // skipped.
        if (elements >= 2)
            elementGroup = doc.AddEntity(std::make_unique<CGroupe>());
        std::vector<std::int32_t> elementIndices;
        elementIndices.reserve(static_cast<size_t>(elements));
        for (std::int32_t e = 0; e < elements; ++e, pos += elementSize) {
            const double sx = c.Length(pos, wide);
            const double sy = c.Length(pos + (wide ? 8 : 4), wide);
            const double ex = c.Length(pos + (wide ? 16 : 8), wide);
            const double ey = c.Length(pos + (wide ? 24 : 12), wide);
            const bool arc = c.Byte(pos + (wide ? 32 : 16)) != 0;
            const bool ccw = c.Byte(pos + (wide ? 33 : 17)) != 0;
            const double cx = c.Length(pos + (wide ? 34 : 18), wide);
            const double cy = c.Length(pos + (wide ? 42 : 22), wide);
            // The end needs its own test because atan2 gives a finite angle for infinite
            // arguments, which StepFaoArc would accept. The centre is left to StepFaoArc, as
            // straight elements do not use it.
            if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ex) || !std::isfinite(ey))
                return damaged(notANumber());
            std::unique_ptr<CEntite> entity;
            if (contour) {
                std::vector<double> pts;
                if (arc) {
                    if (!StepFaoArc(sx, sy, ex, ey, cx, cy, ccw, pts))
                        return damaged(notANumber());
                } else {
                    pts = {sx, sy, 0.0, ex, ey, 0.0};
                }
                const auto count = static_cast<long long>(pts.size() / 3);
                if (!budget.Take(count))
                    return damaged(tooManyPoints());
                auto poly = std::make_unique<CPolyligne>();
                poly->SetPoints(static_cast<int>(count), pts.data());
                entity = std::move(poly);
            } else {
                if (!budget.Take(1))
                    return damaged(tooManyPoints());
                auto point = std::make_unique<CPointCao>();
                // Only the end of the element is kept as the point's position.
                const double p[3] = {ex, ey, 0.0};
                point->SetPosition(p);
                entity = std::move(point);
            }
            const int index = doc.AddEntity(std::move(entity));
            if (index < 0)
                return damaged("le dessin ne peut pas recevoir " + OperationAt(op, at));
            if (elementGroup >= 0)
                doc.LinkToGroup(elementGroup, index);
            elementIndices.push_back(index);
        }
        if (!elementIndices.empty())
            tp->AppendSurfaces(static_cast<int>(elementIndices.size()), elementIndices.data());

        // Moves: the main list gets one chunk to start with; a rest-machining
        // marker may switch the rest of the moves to the rest list.
        const double passValue = rec.finishingCutting.feed;    // +464
        const double feedValue = rec.finishingCutting.plungeFeed;  // +456
        ToolpathPassList* target = tp->GetPassList(1);
        // A chunk must exist before the loop, which takes passes.back() for each move.
        target->passes.push_back(ToolpathPass{2, passValue, {}});
        bool inRest = false;
        for (; pos < static_cast<size_t>(length); pos += moveSize) {
            const double x = c.Length(pos, wide);
            const double y = c.Length(pos + (wide ? 8 : 4), wide);
            const double cx = c.Length(pos + (wide ? 24 : 12), wide);
            const double cy = c.Length(pos + (wide ? 32 : 16), wide);
            const std::int32_t level = c.Int(pos + (wide ? 48 : 24));
            const std::int32_t code = c.Int(pos + (wide ? 56 : 32));
            ToolpathPass& chunk = target->passes.back();
            switch (code) {
            case kMoveRapid:
            case kMoveLinear: {
                if (!std::isfinite(x) || !std::isfinite(y))
                    return damaged(notANumber());
                if (!budget.Take(1))
                    return damaged(tooManyPoints());
                // A rapid move after at least one point ends the chunk: that chunk and the new one
                // both get feed 100. On an empty chunk it only adds its point, so no empty chunk
                // is left behind.
                if (code == kMoveRapid && chunk.GetPointCount() > 0) {
                    chunk.feed = 100.0;
                    target->passes.push_back(ToolpathPass{2, 100.0, {}});
                }
                // Fetched again through back(), because the push_back above may have started a new
                // chunk and made the earlier reference invalid.
                auto& pts = target->passes.back().points;
                pts.insert(pts.end(), {x, y, 0.0});
                break;
            }
            case kMoveArcCw:
            case kMoveArcCcw: {
                const int count = chunk.GetPointCount();
                // An arc stores only its end and centre and starts at the chunk's last point. This
                // also applies to an arc directly after the switch to the rest list, whose first
                // chunk is empty.
                if (count == 0) {
                    say(ArcWithoutPointMessage(op + 1));
                    break;
                }
                const double* last = chunk.GetPoint(count - 1);
                std::vector<double> pts;
                if (!std::isfinite(x) || !std::isfinite(y) ||
                    !StepFaoArc(last[0], last[1], x, y, cx, cy, code == kMoveArcCcw, pts))
                    return damaged(notANumber());
                // The first stepped point repeats the chunk's last one, so it is neither counted
                // nor copied: 26 points from StepFaoArc add 25, starting three doubles in.
                if (!budget.Take(static_cast<long long>(pts.size() / 3) - 1))
                    return damaged(tooManyPoints());
                chunk.points.insert(chunk.points.end(), pts.begin() + 3, pts.end());
                break;
            }
            case kMoveRestStart:
            case kMoveRestMarker: {
                // kMoveRestStart marks on its own, kMoveRestMarker only when its level is below
                // both feeds. With feeds of 8 and 300, a level of 5 marks and a level of 8 does
                // not.
                const bool marks = code == kMoveRestStart ||
                                   static_cast<double>(level) < std::min(passValue, feedValue);
                // The switch happens at most once per operation, and only if the record asks for
                // roughing and finishing. Later moves then go to the second list, whose first
                // chunk carries the roughing feed; further markers are ignored.
                if (marks && rec.roughAndFinish != 0 && !inRest) {
                    inRest = true;
                    target = tp->GetPassList(2);
                    target->passes.push_back(ToolpathPass{2, rec.roughingCutting.feed, {}});
                            }
                break;
            }
            default:
                break;  // other codes carry nothing the drawing keeps
            }
        }
        // One test covers the header, element and move reads made through this cursor, as its
        // failure flag never clears.
        if (c.Failed())
            return damaged(OperationAt(op, at) + " est plus courte que ses champs");
        // The length was checked against the bytes left, so the position never passes the end of
        // the image.
        at += static_cast<size_t>(length);
    }
    m_status = kFaoReadOk;
    return 1;
}
