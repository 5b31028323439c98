/*
 * Keeps a measured value with its texts and style, turns it into a label and draws the dimension
 * from its display cache. Changing the value, decimals, size, font name or texts drops that cache;
 * the extents and both draw routines build it again on demand and do without when none results.
 * The draw routines split the cache at thinCount, so a builder must put the thin line groups first
 * and the arrowheads and label after them. BuildLabelText has to run before AppendLabelGroups,
 * which copies the label's own cache into the dimension.
 */
#include "editor/entities/Cote.h"

#include "editor/entities/CurveTools.h"
#include "editor/entities/Palette.h"
#include "editor/geometry/Vector.h"
#include "platform/base/Archive.h"
#include "platform/base/Text.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace gfx = platform::gfx;

CCote::CCote(int type) : CEntite(type)
{
    // The label stays at the origin with the identity placement for ever;
    // only its font, size, style and text change.
}

// Written out by hand, so a new field must be added here as well or copies will start with its
// default.
CCote::CCote(const CCote& other)
    : CEntite(other),
      m_value(other.m_value),
      m_decimals(other.m_decimals),
      m_viewType(other.m_viewType),
      m_textSize(other.m_textSize),
      m_override(other.m_override),
      m_prefix(other.m_prefix),
      m_suffix(other.m_suffix),
      m_label(other.m_label),
      m_labelWidth(other.m_labelWidth),
      m_labelHeight(other.m_labelHeight)
{
    std::memcpy(m_style, other.m_style, sizeof m_style);
    std::memcpy(m_fontName, other.m_fontName, sizeof m_fontName);
}

CCote::~CCote() = default;

// The cache goes only when the value really changes, so setting the same number again costs no
// rebuild.
void CCote::SetValue(double value)
{
    if (value != m_value)
        DropDisplayCache();
    m_value = value;
}

void CCote::SetDecimals(int decimals)
{
    if (decimals != m_decimals)
        DropDisplayCache();
    m_decimals = decimals;
}

void CCote::SetTextSize(double size)
{
    if (size != m_textSize)
        DropDisplayCache();
    m_textSize = size;
}

// Keeps at most kFontNameSize - 1 characters and treats null as an empty name. The rest of the
// buffer is zeroed because SerializeCommon writes the field at its full fixed width, and leftovers
// of a longer name would otherwise reach the record.
void CCote::SetFontName(const char* name)
{
    if (name == nullptr)
        name = "";
    const size_t n = strnlen(name, kFontNameSize - 1);
    if (std::strlen(m_fontName) != n || std::memcmp(m_fontName, name, n) != 0)
        DropDisplayCache();
    std::memcpy(m_fontName, name, n);
    std::memset(m_fontName + n, 0, sizeof m_fontName - n);
}

void CCote::GetStyleFlags(std::uint8_t out[4]) const
{
    std::memcpy(out, m_style, 4);
}

void CCote::SetStyleFlags(const std::uint8_t flags[4])
{
    std::memcpy(m_style, flags, 4);
}

void CCote::SetBold(std::uint8_t flag)
{
    DropDisplayCache();
    m_style[0] = flag;
}

void CCote::SetItalic(std::uint8_t flag)
{
    DropDisplayCache();
    m_style[1] = flag;
}

// Shared by the override, prefix and suffix. A length of zero or less, a null pointer and an empty
// text all clear the field, and clearing a field that is already empty leaves the cache alone.
void CCote::SetOwnedText(std::string& target, int length, const char* text, CCote& self)
{
    if (length <= 0 || text == nullptr || text[0] == '\0') {
        // Clearing a field of the property page must give the value back.
        if (!target.empty()) {
            self.DropDisplayCache();
            target.clear();
        }
        return;
    }
    self.DropDisplayCache();
    // Never read past the caller's text: a length longer than the text
    // keeps the text up to its terminator.
    target.assign(text, strnlen(text, static_cast<size_t>(length)));
}

void CCote::SetOverrideText(int length, const char* text)
{
    SetOwnedText(m_override, length, text, *this);
}

void CCote::SetPrefix(int length, const char* text)
{
    SetOwnedText(m_prefix, length, text, *this);
}

void CCote::SetSuffix(int length, const char* text)
{
    SetOwnedText(m_suffix, length, text, *this);
}

namespace {
// A text the user typed, stored through `set` (length, bytes) once it is known to fit the
// drawing's code page.
template <typename Set>
bool SetTyped(const std::string& utf8, Set set)
{
    // A refused text returns before `set` runs, so the field and the cache stay as they were. An
    // empty text arrives with length 0 and clears the field.
    std::string bytes;
    if (!platform::ToStoredText(utf8, bytes))
        return false;
    set(static_cast<int>(bytes.size()), bytes.c_str());
    return true;
}
}  // namespace

std::string CCote::GetFontNameUtf8() const
{
    return platform::StoredText(m_fontName);
}

// A name that cannot be stored leaves the current font in place.
bool CCote::SetFontNameUtf8(const std::string& name)
{
    std::string bytes;
    if (!CTexte::StoredFontName(name, bytes))
        return false;
    SetFontName(bytes.c_str());
    return true;
}

std::string CCote::GetOverrideTextUtf8() const
{
    return platform::Cp1252ToUtf8(m_override);
}

std::string CCote::GetPrefixUtf8() const
{
    return platform::Cp1252ToUtf8(m_prefix);
}

std::string CCote::GetSuffixUtf8() const
{
    return platform::Cp1252ToUtf8(m_suffix);
}

bool CCote::SetOverrideTextUtf8(const std::string& text)
{
    return SetTyped(text, [this](int n, const char* s) { SetOverrideText(n, s); });
}

bool CCote::SetPrefixUtf8(const std::string& text)
{
    return SetTyped(text, [this](int n, const char* s) { SetPrefix(n, s); });
}

bool CCote::SetSuffixUtf8(const std::string& text)
{
    return SetTyped(text, [this](int n, const char* s) { SetSuffix(n, s); });
}

// Has to agree with what SerializeCommon writes; only the three texts vary in length.
int CCote::GetCommonDataSize() const
{
    return kCommonFixedSize + static_cast<int>(m_override.size() + m_prefix.size() +
                                               m_suffix.size());
}

// The form is an int32 length followed by the bytes without a terminator, so "AB" takes 6 bytes.
// On reading, a length below 1 means an empty text.
void CCote::SerializeText(platform::Archive& ar, std::string& text)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(static_cast<std::int32_t>(text.size()));
        if (!text.empty())
            ar.Write(text.data(), text.size());
        return;
    }
    const std::int32_t length = ar.ReadInt32();
    text.clear();
    if (ar.Failed() || length < 1)
        return;
    // Checked before the resize, so a damaged length cannot cause a huge allocation.
    if (static_cast<size_t>(length) > ar.Remaining()) {
        ar.SetFailed();
        return;
    }
    text.resize(static_cast<size_t>(length));
    ar.Read(text.data(), text.size());
}

// Both branches must handle the fields in the same order and widths, since the record carries no
// field names. The three texts follow in a fixed order for both directions.
void CCote::SerializeCommon(platform::Archive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteDouble(m_value);
        ar.WriteInt32(m_decimals);
        ar.WriteInt32(m_viewType);
        ar.Write(m_fontName, kFontNameSize);
        ar.WriteDouble(m_textSize);
        // Each style byte takes a full int32 in the record; reading reduces any non-zero number to
        // 1.
        for (std::uint8_t s : m_style)
            ar.WriteInt32(s);
    } else {
        DropDisplayCache();
        m_value = ar.ReadDouble();
        m_decimals = ar.ReadInt32();
        m_viewType = ar.ReadInt32();
        ar.Read(m_fontName, kFontNameSize);
        // The stored name may fill the whole field without a terminator, and the string functions
        // used on it need one.
        m_fontName[kFontNameSize] = '\0';
        m_textSize = ar.ReadDouble();
        for (std::uint8_t& s : m_style)
            s = ar.ReadInt32() != 0 ? 1 : 0;
    }
    SerializeText(ar, m_override);
    SerializeText(ar, m_prefix);
    SerializeText(ar, m_suffix);
}

// One loop serves both directions, so the order of reading cannot drift from the order of writing.
void CCote::SerializeDoubles(platform::Archive& ar, double* v, int n)
{
    for (int i = 0; i < n; ++i) {
        if (ar.IsStoring())
            ar.WriteDouble(v[i]);
        else
            v[i] = ar.ReadDouble();
    }
}

// Rounds, prints with d decimals and then strips trailing zeros: 12.5 with two decimals goes
// through 1250 and "12.50" to "12.5". Decimals outside 0 to kMaxDecimals are clamped.
std::string CCote::FormatValue(double value, int decimals)
{
    const int d = std::clamp(decimals, 0, kMaxDecimals);
    double f = 1.0;
    for (int k = 0; k < d; ++k)
        f *= 10.0;
    // Adding half a unit away from zero before the truncating cast makes 2.5 print as 3 and -2.5
    // as -3 with no decimals. A tiny negative such as -0.001 with two decimals becomes integer 0,
    // so no minus sign appears.
    const double scaled = value < 0.0 ? value * f - 0.5 : value * f + 0.5;
    double printed = 0.0;
    // Casting a double that does not fit the integer is undefined in C++, and so is casting NaN or
    // infinity; the test keeps them all out.
    if (std::isfinite(scaled) && std::fabs(scaled) < 2147483648.0) {
        // The rounding is done on a 32-bit integer, halves away from zero.
        const auto i = static_cast<std::int32_t>(scaled);
        printed = i / f;
    } else {
        // Beyond the 32-bit range the number is printed as it is; printf
        // rounds it to the decimals.
        printed = value;
    }
    // The first call only measures, because a large value can need hundreds of characters. The
    // extra byte holds the terminator and is cut off afterwards.
    const int len = std::snprintf(nullptr, 0, "%.*f", d, printed);
    std::string s(static_cast<size_t>(std::max(len, 0)) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%.*f", d, printed);
    s.resize(static_cast<size_t>(std::max(len, 0)));
    // Without decimals there is nothing to strip, and the test keeps 100 from turning into 1. With
    // decimals the point itself goes once no digit follows it, so "3.00" becomes "3".
    if (d != 0 && s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

// The override replaces only the number; prefix and suffix still surround it. Prefix "R", value
// 12.5 and suffix "mm" give "R 12.5 mm".
std::string CCote::GetLabelString() const
{
    std::string text;
    if (!m_prefix.empty()) {
        text += m_prefix;
        text += ' ';
    }
    if (!m_override.empty())
        text += m_override;
    else
        text += FormatValue(m_value, m_decimals);
    if (!m_suffix.empty()) {
        text += ' ';
        text += m_suffix;
    }
    return text;
}

// The order matters: the label needs its size, style, font and text before its cache is built, and
// the width and height are read after its extents are computed.
void CCote::BuildLabelText()
{
    const std::string text = GetLabelString();
    m_label.SetSize(m_textSize);
    m_label.SetStyleFlags(m_style);
    m_label.SetFontName(m_fontName);
    m_label.SetText(static_cast<int>(text.size()), text.c_str());
    m_label.BuildDisplayCache();
    m_label.ComputeExtents();
    // Entries 1 and 3 are the largest x and y. They serve as width and height because the label
    // starts at the origin; anything left of it or below it is not counted.
    m_labelWidth = m_label.GetExtents()[1];
    m_labelHeight = m_label.GetExtents()[3];
}

// Each line gets a group of its own because the draw routines count thin lines by group and look
// only at the first polyline of each. The input holds x, y pairs and z is set to 0.
void CCote::AddLineGroup(CCacheAffichage& cache, const double* xy, int pointCount)
{
    CachePolyline& p = cache.AddGroup().AddPolyline(1, pointCount);
    for (int i = 0; i < pointCount; ++i) {
        p.GetPoint(i)[0] = xy[2 * i];
        p.GetPoint(i)[1] = xy[2 * i + 1];
        p.GetPoint(i)[2] = 0.0;
    }
}

// Maps each label point to the frame's origin plus x times its first axis plus y times its second.
// With origin (10, 5) and axes (0, 1) and (-1, 0), point (2, 1) lands on (9, 7). Bezier control
// points can be mapped like ordinary points because an affine map of the control points gives the
// mapped curve, so the kind is kept.
void CCote::AppendLabelGroups(CCacheAffichage& cache, const LabelFrame& f) const
{
    const CCacheAffichage* label = m_label.GetDisplayCache();
    if (label == nullptr)
        return;
    for (int g = 0; g < label->GetGroupCount(); ++g) {
        const CacheGroup& src = label->GetGroup(g);
        CacheGroup& dst = cache.AddGroup();
        for (const CachePolyline& sp : src.polylines) {
            CachePolyline& dp = dst.AddPolyline(sp.kind, sp.GetPointCount());
            for (int i = 0; i < sp.GetPointCount(); ++i) {
                const double x = sp.GetPoint(i)[0];
                const double y = sp.GetPoint(i)[1];
                dp.GetPoint(i)[0] = f.ox + x * f.axx + y * f.ayx;
                dp.GetPoint(i)[1] = f.oy + x * f.axy + y * f.ayy;
                dp.GetPoint(i)[2] = 0.0;
            }
        }
    }
}

int CCote::ComputeDimensionExtents()
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr)
        return 0;  // degenerate: the extents keep their previous values
    // Without this flag the box would start from the zeros in e, and points with x from 5 to 8
    // would give 0 to 8.
    bool first = true;
    double e[6] = {0, 0, 0, 0, 0, 0};
    for (int g = 0; g < cache->GetGroupCount(); ++g) {
        for (const CachePolyline& p : cache->GetGroup(g).polylines) {
            for (int i = 0; i < p.GetPointCount(); ++i) {
                const double* q = p.GetPoint(i);
                for (int c = 0; c < 3; ++c) {
                    if (first || q[c] < e[2 * c])
                        e[2 * c] = q[c];
                    if (first || q[c] > e[2 * c + 1])
                        e[2 * c + 1] = q[c];
                }
                first = false;
            }
        }
    }
    if (!first)
        std::copy(e, e + 6, m_extents);
    return 0;
}

// The points are overwritten in place. The text position is read after the loop, so when it is one
// of those points the handle moves with it.
void CCote::TransformDimensionPoints(const double m[16], double* const* points, int count,
                                     const double* textPosition)
{
    for (int i = 0; i < count; ++i)
        TransformPoint(m, points[i], points[i]);
    DropDisplayCache();
    RebuildHandleAt(textPosition);
}

// Replaces whatever handles there were with exactly one, placed on the text.
void CCote::RebuildHandleAt(const double p[3])
{
    EntityHandle h;
    h.kind = 0;
    h.mark = 0;
    h.x = p[0];
    h.y = p[1];
    h.z = p[2];
    m_handles.kind = 0;
    m_handles.handles.assign(1, h);
}

// The reverse of RebuildHandleAt: the first handle's position becomes the text position. With no
// handle the position stays as it is, but the cache is dropped all the same.
int CCote::ApplyHandleTo(double textPosition[3])
{
    if (m_handles.GetCount() > 0) {
        const EntityHandle& h = m_handles.handles[0];
        textPosition[0] = h.x;
        textPosition[1] = h.y;
        textPosition[2] = h.z;
    }
    DropDisplayCache();
    return 0;
}

namespace {

// Segments of a Bezier entry: at least 4, one more than its control polygon's length.
int BezierSteps(const CachePolyline& p)
{
    // The control polygon is at least as long as the curve, so the segments average no more than
    // one unit. A length of 12.7 gives 13 segments and 2.3 gives the minimum of 4.
    double length = 0.0;
    for (int i = 1; i < p.GetPointCount(); ++i)
        length += Distance3D(p.GetPoint(i - 1), p.GetPoint(i));
    // The test that follows is written as a negation so that a NaN length also ends up with 4
    // segments.
    const double steps = std::floor(length) + 1.0;
    // A damaged or absurd outline cannot ask for an unbounded number of samples.
    if (!(steps > 4.0))
        return 4;
    return steps > 100000.0 ? 100000 : static_cast<int>(steps);
}

}  // namespace

// Groups below thinCount are thin lines, and bit g of stripMask says whether group g is drawn
// through all its points or only from its first to its second. A mask of 4 makes a strip of group
// 2 alone. The shift requires thinCount to stay within the number of bits in an unsigned.
void CCote::DrawDimensionGL(int thinCount, unsigned stripMask)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr)
        return;
    const int groups = cache->GetGroupCount();
    glLineWidth(kThinLineWidthGL);
    for (int g = 0; g < thinCount && g < groups; ++g) {
        const CacheGroup& group = cache->GetGroup(g);
        if (group.GetPolylineCount() == 0)
            continue;
        const CachePolyline& p = group.polylines[0];
        if ((stripMask >> g) & 1u) {
            glBegin(GL_LINE_STRIP);
            for (int i = 0; i < p.GetPointCount(); ++i)
                glVertex3dv(p.GetPoint(i));
            glEnd();
        } else if (p.GetPointCount() >= 2) {
            glBegin(GL_LINES);
            glVertex3dv(p.GetPoint(0));
            glVertex3dv(p.GetPoint(1));
            glEnd();
        }
    }
    // Converts millimetres to pixels at 96 per inch, so 0.5 mm becomes about 1.9 pixels. It is set
    // here, between primitives, because OpenGL does not accept a width change inside glBegin and
    // glEnd.
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    // Every OpenGL implementation supports at least order 8, so this start value holds if the
    // query writes nothing.
    GLint maxOrder = 8;
    glGetIntegerv(GL_MAX_EVAL_ORDER, &maxOrder);
    for (int g = thinCount; g < groups; ++g) {
        for (const CachePolyline& p : cache->GetGroup(g).polylines) {
            const int n = p.GetPointCount();
            // A Bezier entry with more control points than the evaluator accepts falls through to
            // the plain strip, which joins its control points.
            if (p.kind == 2 && n >= 2 && n <= maxOrder) {
                glMap1d(GL_MAP1_VERTEX_3, 0.0, 1.0, 3, n, p.points.data());
                glEnable(GL_MAP1_VERTEX_3);
                const int steps = BezierSteps(p);
                glBegin(GL_LINE_STRIP);
                for (int m = 0; m <= steps; ++m)
                    glEvalCoord1d(static_cast<double>(m) / steps);
                glEnd();
            } else {
                glBegin(GL_LINE_STRIP);
                for (int i = 0; i < n; ++i)
                    glVertex3dv(p.GetPoint(i));
                glEnd();
            }
        }
    }
    glLineWidth(1.0f);
}

// Draws the same split as the OpenGL version, with a temporary pen for the thin lines and the
// caller's pen for the rest. If the thin pen cannot be created, nothing is drawn at all.
void CCote::DrawDimensionGDI(gfx::DeviceContext& dc, const DeviceTransform& t, int thinCount)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr)
        return;
    gfx::Pen thin = gfx::CreatePen(gfx::PS_GEOMETRIC, TruncateToDevice(t.m0 * kThinLineWidthMm),
                                   PaletteGetColour(m_colour));
    if (!thin)
        return;
    const int groups = cache->GetGroupCount();
    gfx::Pen previous = dc.SelectPen(thin);
    for (int g = 0; g < thinCount && g < groups; ++g) {
        const CacheGroup& group = cache->GetGroup(g);
        if (group.GetPolylineCount() == 0)
            continue;
        const CachePolyline& p = group.polylines[0];
        DrawPolylineGDI(dc, t, p.points.data(), p.GetPointCount());
    }
    // The earlier pen must be back in the context before the thin one is deleted, since GDI does
    // not allow deleting a selected pen. It also draws the arrowheads and label below.
    dc.SelectPen(previous);
    gfx::DeletePen(thin);

    // Arrowheads and label: one polyline per group, Bezier entries sampled.
    std::vector<double> pts;
    // Each group becomes one continuous polyline, so its entries must join end to end; a gap
    // between them would be drawn as a line.
    for (int g = thinCount; g < groups; ++g) {
        const CacheGroup& group = cache->GetGroup(g);
        if (group.GetPolylineCount() == 0 || group.polylines[0].GetPointCount() == 0)
            continue;
        // Only the first entry contributes its starting point. Later entries skip theirs, which
        // repeats the end of the one before: two curves of 4 segments give 1 + 4 + 4 = 9 points.
        pts.assign(group.polylines[0].GetPoint(0), group.polylines[0].GetPoint(0) + 3);
        for (const CachePolyline& p : group.polylines) {
            const int n = p.GetPointCount();
            // The curve is sampled here in code, so the order limit of the OpenGL path does not
            // apply.
            if (p.kind == 2) {
                const int steps = BezierSteps(p);
                double q[3];
                for (int c = 1; c <= steps; ++c) {
                    EvalBezierPoint(n, p.points.data(), static_cast<double>(c) / steps, q);
                    pts.insert(pts.end(), q, q + 3);
                }
            } else {
                for (int i = 1; i < n; ++i)
                    pts.insert(pts.end(), p.GetPoint(i), p.GetPoint(i) + 3);
            }
        }
        DrawPolylineGDI(dc, t, pts.data(), static_cast<int>(pts.size() / 3));
    }
}
