// The highlight and tool preview list (list 30): what the drawing tool would
// build if the mouse were clicked now, the input points and the guides of the
// constraints. Building it only reads the document.
#include "editor/app/ViewInput.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/Palette.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmar {

namespace {

// Compiles the preview of the active drawing tool into one display list, from the interaction
// state and the drawing defaults. BuildHighlightList chooses the preview by mode, draws it with
// the small strip and style helpers or one of the dimension previews, and adds DrawInputGuides
// before it closes the list. The dimension previews and the guides emit GL commands into the list
// already open. The list's flag is cleared first and set again only after the list is complete, so
// an early return shows no outdated preview.
constexpr double kPi = 3.14159265358979323846;
constexpr int kGuideColour = 21;
constexpr double kThinLine = 0.68031496;  // 0.18 mm in pixels
// Half the width of an arrow head 3 long that opens 15 degrees to each side of its axis, about
// 0.80.
const double kArrowHalf = 3.0 * std::tan(15.0 * kPi / 180.0);

// Values not above kNoConstraintValue mean that nothing was given; a NaN fails the comparison too
// and counts the same.
bool IsSet(double v)
{
    return v > kNoConstraintValue;
}

// 96 pixels to the inch of 25.4 mm, so 0.18 mm gives about 0.68 pixels.
double PixelsOf(double mm)
{
    return mm * 96.0 / 25.4;
}

// The stipple of a line type.
void EntityStyle(int colour, int lineType, double thickness)
{
    // GL reads the pattern from its lowest bit, each bit repeated by the factor. Type 1 is 8
    // pixels on and 8 off; type 2 is 24 on, 9 off, 6 on, 9 off, a dash and a dot.
    switch (lineType) {
    case 1: glLineStipple(1, 0x00FF); break;
    case 2: glLineStipple(3, 0x18FF); break;
    default: glLineStipple(1, 0xFFFF); break;
    }
    glEnable(GL_LINE_STIPPLE);
    PaletteGlColor(colour);
    glLineWidth(static_cast<float>(PixelsOf(thickness)));
}

// Pairs with EntityStyle; without it the stipple and width would carry over to the markers and
// guides drawn next.
void EndEntityStyle()
{
    glLineWidth(1.0f);
    glDisable(GL_LINE_STIPPLE);
}

// Takes x, y, z triples; the bound k + 2 drops an incomplete last triple and also copes with an
// empty vector.
void Strip(const std::vector<double>& xyz, GLenum mode = GL_LINE_STRIP)
{
    glBegin(mode);
    for (size_t k = 0; k + 2 < xyz.size(); k += 3)
        glVertex3d(xyz[k], xyz[k + 1], xyz[k + 2]);
    glEnd();
}

// A 2D polyline at z = 0 from (x, y) pairs.
void Strip2(std::initializer_list<double> xy, GLenum mode = GL_LINE_STRIP)
{
    glBegin(mode);
    for (auto it = xy.begin(); it != xy.end() && it + 1 != xy.end(); it += 2)
        glVertex3d(*it, *(it + 1), 0.0);
    glEnd();
}

void ArcStrip(const double c[3], double r, double a0, double a1)
{
    // Steps of at most 10 degrees: 1 radian gives trunc(5.73) + 1 = 6 segments. a1 must not be
    // below a0, because m could then become 0 and divide the step by zero.
    const int m = static_cast<int>(std::trunc((a1 - a0) * 18.0 / kPi)) + 1;
    const double step = (a1 - a0) / m, cs = std::cos(step), sn = std::sin(step);
    double vx = r * std::cos(a0), vy = r * std::sin(a0);
    glBegin(GL_LINE_STRIP);
    for (int k = 0; k <= m; ++k) {
        glVertex3d(c[0] + vx, c[1] + vy, c[2]);
        // Turns the radius vector by one step without calling sin and cos again. The new x waits
        // in t because the new y still needs the old one.
        const double t = cs * vx - sn * vy;
        vy = sn * vx + cs * vy, vx = t;
    }
    glEnd();
}

void CircleStrip(const double c[3], double r, double z)
{
    glBegin(GL_LINE_STRIP);
    // The 41st point falls on the first again and closes the strip, in steps of 9 degrees.
    for (int k = 0; k <= 40; ++k) {
        const double a = k * 2.0 * kPi / 40.0;
        glVertex3d(c[0] + r * std::cos(a), c[1] + r * std::sin(a), z);
    }
    glEnd();
}

// The label size (width, height) of a temporary dimension with the document's defaults.
void LabelSize(CCote& dim, const DimensionDefaults& d, double& W, double& H)
{
    // Font, size and style go in before BuildLabelText and the extents are read after it. The
    // caller must have set the value already, since the text is built from it.
    std::uint8_t style[4] = {static_cast<std::uint8_t>(d.bold != 0), static_cast<std::uint8_t>(d.italic != 0),
                             static_cast<std::uint8_t>(d.underline != 0),
                             static_cast<std::uint8_t>(d.strikeOut != 0)};
    dim.SetFontNameUtf8(d.font);
    dim.SetTextSize(d.textHeight);
    dim.SetStyleFlags(style);
    dim.BuildLabelText();
    W = dim.GetLabel().GetExtents()[1];
    H = dim.GetLabel().GetExtents()[3];
}

}  // namespace

// The text starts centred on `along`. With L = 50 and W = 10, along = 25 gives 20 to 30 with
// arrows inside; along = 5 starts at 0, too close to the end, so the text moves to -13 to -3 and
// the line starts at -14.
DimensionTextPlacement PlaceDimensionText(double L, double along, double W)
{
    DimensionTextPlacement p;
    p.t0 = along - W / 2.0, p.t1 = along + W / 2.0, p.e0 = 0.0, p.e1 = L;
    if (along < L / 2.0 && p.t0 < 3.0) {
        if (p.t1 > -3.0) {
            p.t0 = -W - 3.0, p.t1 = -3.0;
            p.e0 = p.t0 - 1.0;
        }
    } else if (along >= L / 2.0 && p.t1 > L - 3.0) {
        // From the middle onwards the text moves past the far end: L = 12, W = 10, along = 6 ends
        // at 11, beyond 9, and goes to 15 to 25 with the line drawn to 26. A text already clear of
        // the end stays where it is.
        if (p.t0 < L + 3.0) {
            p.t0 = L + 3.0, p.t1 = L + 3.0 + W;
            p.e1 = p.t1 + 1.0;
        }
    }
    // The start of the text decides for both arrows: strictly between the ends they are drawn
    // inside, otherwise outside.
    p.arrow = (p.t0 > 0.0 && p.t0 < L) ? 3.0 : -3.0;
    return p;
}

void ViewInput::LongGuide(const double q[3], const double u[2]) const
{
    // Width plus height is never less than the window's diagonal, so from a q inside the window
    // the guide reaches the border both ways. u must have unit length.
    const WorldWindow& w = m_core.GetWorldWindow();
    const double g = (w.xmax - w.xmin) + (w.ymax - w.ymin);
    glLineStipple(1, 0x1111);
    glEnable(GL_LINE_STIPPLE);
    PaletteGlColor(kGuideColour);
    glBegin(GL_LINES);
    glVertex3d(q[0] - g * u[0], q[1] - g * u[1], 2.0);
    glVertex3d(q[0] + g * u[0], q[1] + g * u[1], 2.0);
    glEnd();
    // Leaves the stipple off, so a caller that goes on drawing stippled lines has to enable it
    // again.
    glDisable(GL_LINE_STIPPLE);
}

int ViewInput::BuildHighlightList()
{
    // Cleared before the tests below, so that each early return leaves the list hidden.
    m_core.SetListFlag(kListHighlight, false);
    const CCaoDoc* doc = Doc();
    if (doc == nullptr || m_core.GetViewType() != kViewXY)
        return 0;
    const InteractionState& s = doc->m_interaction;
    const int mode = s.mode;
    const bool previewed = mode == kModePointTool || mode == kModePolylineTool || mode == kModeCurveTool ||
                           mode == kModeCircleTool || mode == kModeShapeTool || mode == kModeDimensionTool ||
                           mode == kModeHatchTool || mode == kModeSurfaceBuildTool ||
                           mode == kModeSurfaceEditTool || mode == kModeOriginTool;
    if (!previewed)
        return 0;
    const unsigned name = m_core.ListName(kListHighlight);
    if (name == 0)
        return 0;
    // P[c] is the provisional point and the ones before it are placed. The clamp keeps P[c] inside
    // the array when the count has reached its maximum.
    const int c = std::clamp(s.inputPointCount, 0, kMaxInputPoints - 1);
    const auto& P = s.inputPoints;
    const DrawingDefaults& attr = doc->m_drawingDefaults;
    auto markers = [&](int upTo) {
        PaletteGlColor(kGuideColour);
        glPointSize(5.0f);
        glBegin(GL_POINTS);
        for (int k = 0; k <= upTo; ++k)
            glVertex3d(P[k][0], P[k][1], 2.0);
        glEnd();
        glPointSize(1.0f);
    };
    // Copies the first upTo + 1 points as one run of numbers, relying on the rows of P lying next
    // to each other in memory.
    auto points = [&](int upTo) { return std::vector<double>(&P[0][0], &P[0][0] + 3 * (upTo + 1)); };

    glNewList(name, GL_COMPILE);
    switch (mode) {
    case kModePointTool:
        markers(0);
        break;
    case kModePolylineTool:
    case kModeHatchTool: {
        if (c > 0) {
            EntityStyle(attr.colour, attr.lineType, attr.thickness);
            Strip(points(c));
            EndEntityStyle();
        }
        markers(c);
        // The guides start from the last placed point, or from P[0] while nothing is placed.
        const double* q = P[c > 0 ? c - 1 : 0];
        if (s.tangentArcActive) {
            const double* C = s.tangentArcCentre;
            const double R = s.tangentArcRadius;
            const double dx = q[0] - C[0], dy = q[1] - C[1];
            const double d = std::hypot(dx, dy);
            // The polyline tool allows a tiny shortfall, so a point lying on the circle keeps its
            // tangents despite rounding.
            const double limit = mode == kModePolylineTool ? R - 1e-10 : R;
            if (d >= limit && d > 0.0) {
                // The tangents through q make the angle asin(R / d) with the line from the centre.
                // With R = 3 and q 5 to the right of C, sv = 0.6 and k = 0.8 give the directions
                // (0.8, 0.6) and (0.8, -0.6). The min keeps the root real when d is a hair below
                // R.
                const double sv = std::min(R / d, 1.0), k = std::sqrt(1.0 - sv * sv);
                const double u1[2] = {(k * dx - sv * dy) / d, (sv * dx + k * dy) / d};
                const double u2[2] = {(k * dx + sv * dy) / d, (-sv * dx + k * dy) / d};
                LongGuide(q, u1);
                LongGuide(q, u2);
            }
            if (mode == kModePolylineTool) {
                PaletteGlColor(kGuideColour);
                CircleStrip(C, R, 0.0);
            }
        } else if (s.directionActive) {
            LongGuide(q, s.direction);
        }
        break;
    }
    case kModeCurveTool: {
        if (c + 1 >= 2) {
            const int n = c + 1;
            std::vector<double> ctrl;
            if (n == 2) {
                const double* a = P[0];
                const double* b = P[1];
                // Two points make a straight cubic, with its inner control points at one and two
                // thirds, so the loop below draws it like any other curve.
                ctrl = {a[0], a[1], a[2],
                        a[0] + (b[0] - a[0]) / 3, a[1] + (b[1] - a[1]) / 3, a[2] + (b[2] - a[2]) / 3,
                        b[0] - (b[0] - a[0]) / 3, b[1] - (b[1] - a[1]) / 3, b[2] - (b[2] - a[2]) / 3,
                        b[0], b[1], b[2]};
            } else {
                // n points need 3n - 2 control points. A fit that returns fewer than 4 is dropped,
                // and only the markers are drawn.
                ctrl.resize(3 * (3 * static_cast<size_t>(n) - 2));
                if (FitBezierThroughPoints(n, &P[0][0], ctrl.data()) < 4)
                    ctrl.clear();
            }
            EntityStyle(attr.colour, attr.lineType, attr.thickness);
            glEnable(GL_MAP1_VERTEX_3);
            // Neighbouring cubics share an end point, so the start advances by 9 numbers while 12
            // are read: 4 points give 30 numbers and cubics at 0, 9 and 18.
            for (size_t k = 0; k + 12 <= ctrl.size(); k += 9) {
                // The list takes its own copy of the control points as it is compiled, so ctrl may
                // go out of scope afterwards.
                glMap1d(GL_MAP1_VERTEX_3, 0.0, 1.0, 3, 4, ctrl.data() + k);
                glBegin(GL_LINE_STRIP);
                for (int i = 0; i <= 40; ++i)
                    glEvalCoord1d(i / 40.0);
                glEnd();
            }
            glDisable(GL_MAP1_VERTEX_3);
            EndEntityStyle();
        }
        markers(c);
        break;
    }
    case kModeCircleTool: {
        const int v = s.circleVariant;
        const int need = v == kCircleCentrePoint ? 1 : 2;
        CircleConstruction circle;
        // The provisional point counts as the last one, hence c + 1. When the points give no
        // circle, only the markers and guides remain.
        if (c >= need && ConstructCircle(v, c + 1, P, s.directionActive, s.tangentStart, s.direction, circle)) {
            EntityStyle(attr.colour, attr.lineType, attr.thickness);
            ArcStrip(circle.centre, circle.radius, circle.start, circle.end);
            EndEntityStyle();
        }
        markers(c);
        if (s.directionActive)
            LongGuide(s.tangentStart, s.direction);
        if (v == kCircleArcEndsCentre && c >= 2 && (P[0][0] != P[1][0] || P[0][1] != P[1][1])) {
            // At right angles to the chord from P0 to P1: (0, 0) and (4, 0) give (0, 4), scaled to
            // (0, 1). The test for distinct ends above keeps len from being zero.
            double u[2] = {P[0][1] - P[1][1], P[1][0] - P[0][0]};
            const double len = std::hypot(u[0], u[1]);
            u[0] /= len, u[1] /= len;
            LongGuide(P[2], u);
        }
        break;
    }
    case kModeShapeTool: {
        std::vector<double> pts;
        if (c > 0 && ConstructShape(s.shapeVariant, P[0], P[c], s.polygonSides, s.spiralTurns,
                                    doc->m_segmentationStep, pts)) {
            EntityStyle(attr.colour, attr.lineType, attr.thickness);
            Strip(pts);
            EndEntityStyle();
        }
        markers(c);
        break;
    }
    case kModeDimensionTool: {
        const int v = s.dimensionVariant;
        // Each preview waits until the point that places its text exists: P[2] for a linear
        // dimension, P[3] for an angle.
        if (v >= kDimension181 && v <= kDimension183 && c >= 2)
            PreviewDimension2();
        else if (v == kDimensionArc && s.radiusDimState >= 1 && c >= 1)
            PreviewRadiusDimension();
        else if (v == kDimensionAngle && c >= 3)
            PreviewAngleDimension();
        markers(c);
        break;
    }
    case kModeSurfaceBuildTool:
    case kModeSurfaceEditTool:
        if (c > 0) {
            PaletteGlColor(attr.colour);
            Strip(points(c));
        }
        markers(c);
        break;
    // Only the origin tool gets here, as the other previewed modes have their own case. The arms
    // are longer towards positive x and y: a grid step of 10 draws them from -1 to +2.
    default: {  // the origin
        const double step = doc->GetGridStep();
        PaletteGlColor(kGuideColour);
        glEnable(GL_POINT_SMOOTH);
        glPointSize(10.0f);
        glBegin(GL_POINTS);
        glVertex3d(P[0][0], P[0][1], 2.0);
        glEnd();
        glPointSize(1.0f);
        glDisable(GL_POINT_SMOOTH);
        glBegin(GL_LINES);
        glVertex3d(P[0][0] - step / 10, P[0][1], 2.0);
        glVertex3d(P[0][0] + step / 5, P[0][1], 2.0);
        glVertex3d(P[0][0], P[0][1] - step / 10, 2.0);
        glVertex3d(P[0][0], P[0][1] + step / 5, 2.0);
        glEnd();
        break;
    }
    }
    DrawInputGuides();
    glEndList();
    // Set only after glEndList, when the list can be called.
    m_core.SetListFlag(kListHighlight, true);
    m_core.ReleaseCurrent();
    return 0;
}

int ViewInput::DrawInputGuides()
{
    const CCaoDoc* doc = Doc();
    const InteractionState& s = doc->m_interaction;
    // As used below: v[0] and v[1] are positions on x and y, v[3] and v[4] offsets from them, v[6]
    // an angle in degrees and v[7] a distance, the last two taken from the previous point q.
    const double* v = s.referenceValues;
    const double* q = s.previousPoint;
    const bool lockX = s.constraintFlags[0] != 0, lockY = s.constraintFlags[1] != 0;
    if (!lockX && !lockY && !s.shiftFlag && !IsSet(v[6]) && !IsSet(v[7]))
        return 0;
    const WorldWindow& w = m_core.GetWorldWindow();
    PaletteGlColor(kGuideColour);
    glEnable(GL_LINE_STIPPLE);
    for (int a = 0; a < 2; ++a) {
        if (!(a == 0 ? lockX : lockY))
            continue;
        // A typed position wins; without one, an offset, angle or distance refers to the previous
        // point, and otherwise the line goes through 0. With v[0] not given, v[3] = 10 and q at x
        // = 25, a solid line is drawn at 25 and a dashed one at 35.
        double at = 0.0;
        if (IsSet(v[a]))
            at = v[a];
        else if (IsSet(v[3 + a]) || IsSet(v[6]) || IsSet(v[7]))
            at = q[a];
        auto line = [&](double value) {
            glBegin(GL_LINES);
            if (a == 0)
                glVertex3d(value, w.ymin, 2.0), glVertex3d(value, w.ymax, 2.0);
            else
                glVertex3d(w.xmin, value, 2.0), glVertex3d(w.xmax, value, 2.0);
            glEnd();
        };
        glLineStipple(1, 0xFFFF);
        line(at);
        if (IsSet(v[3 + a])) {
            glLineStipple(1, 0x3333);
            line(at + v[3 + a]);
        }
    }
    if (IsSet(v[6])) {
        const double u[2] = {std::cos(v[6] * kPi / 180.0), std::sin(v[6] * kPi / 180.0)};
        LongGuide(q, u);
    }
    if (IsSet(v[7])) {
        // LongGuide may just have switched the stipple off and changed the pattern.
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, 0x1111);
        PaletteGlColor(kGuideColour);
        CircleStrip(q, v[7], 0.0);
    }
    if (s.shiftFlag)
        for (int k = 0; k < 12; ++k) {
            const double a = k * kPi / 12.0;
            const double u[2] = {std::cos(a), std::sin(a)};
            LongGuide(q, u);
        }
    glDisable(GL_LINE_STIPPLE);
    return 0;
}

void ViewInput::PreviewDimension2()
{
    const CCaoDoc* doc = Doc();
    const InteractionState& s = doc->m_interaction;
    const auto& P = s.inputPoints;
    // The measured vector: variant 181 keeps only its x part, 182 only its y part, and 183 the
    // full distance.
    double v[2] = {P[1][0] - P[0][0], P[1][1] - P[0][1]};
    if (s.dimensionVariant == kDimension181)
        v[1] = 0.0;
    else if (s.dimensionVariant == kDimension182)
        v[0] = 0.0;
    const double L = std::hypot(v[0], v[1]);
    // Written as a negation so that a NaN length is refused as well.
    if (!(L > 1e-10))
        return;
    const double* A = P[0];
    const double* B = P[1];
    // Makes the vector point right, or straight up, so that the normal n does not depend on the
    // order of the clicks. From (10, 0) to (0, 0) the ends are swapped, u is (1, 0) and n is (0,
    // 1).
    if (v[0] < 0 || (v[0] == 0 && v[1] < 0)) {
        std::swap(A, B);
        v[0] = -v[0], v[1] = -v[1];
    }
    const double u[2] = {v[0] / L, v[1] / L}, n[2] = {-u[1], u[0]};
    const double* T = P[2];
    const double along = (T[0] - A[0]) * u[0] + (T[1] - A[1]) * u[1];
    // The dimension line lies 1 below the text point, measured along n from each end. The two
    // heights differ when the ends are not level: variant 181 with A = (0, 0), B = (10, 4) and T =
    // (5, 9) has hA = 8 and hB = 4.
    const double hA = (T[0] - A[0]) * n[0] + (T[1] - A[1]) * n[1] - 1.0;
    const double hB = (T[0] - B[0]) * n[0] + (T[1] - B[1]) * n[1] - 1.0;
    const double sA = hA > 0 ? 1.0 : -1.0, sB = hB > 0 ? 1.0 : -1.0;
    CCote2Points label;
    label.SetValue(L);
    label.SetOrientation(s.dimensionVariant - kDimension181);
    label.SetPoints(P[0], P[1]);
    label.SetTextPosition(P[2]);
    double W = 0.0, H = 0.0;
    LabelSize(label, doc->m_dimensionDefaults, W, H);
    const DimensionTextPlacement place = PlaceDimensionText(L, along, W);
    const double t0 = place.t0, e0 = place.e0, e1 = place.e1;
    auto at = [&](const double* base, double a, double b, double out[2]) {
        out[0] = base[0] + a * u[0] + b * n[0], out[1] = base[1] + a * u[1] + b * n[1];
    };
    double p1[2], p2[2], p3[2], p4[2], p5[2], p6[2];
    PaletteGlColor(doc->m_dimensionDefaults.colour);
    glLineWidth(static_cast<float>(kThinLine));
    // Extension lines leave a gap of 1 at the measured point and run 1 past the dimension line, on
    // whichever side it lies. The last pair is the dimension line itself, lengthened when the text
    // sits outside.
    at(A, 0, sA, p1), at(A, 0, sA + hA, p2), at(B, 0, sB, p3), at(B, 0, sB + hB, p4);
    at(A, e0, hA, p5), at(A, e1, hA, p6);
    Strip2({p1[0], p1[1], p2[0], p2[1], p3[0], p3[1], p4[0], p4[1], p5[0], p5[1], p6[0], p6[1]}, GL_LINES);
    glLineWidth(static_cast<float>(PixelsOf(doc->m_dimensionDefaults.thickness)));
    const double a = place.arrow;
    // The tip stays on the extension line and the sign of a moves only the base: at 3 it lies
    // between the ends, at -3 beyond them with the arrow pointing in.
    at(A, a, hA + kArrowHalf, p1), at(A, 0, hA, p2), at(A, a, hA - kArrowHalf, p3);
    Strip2({p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]});
    at(A, L - a, hA + kArrowHalf, p1), at(A, L, hA, p2), at(A, L - a, hA - kArrowHalf, p3);
    Strip2({p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]});
    // The text frame rests 1 above the dimension line, which brings its lower edge back to the
    // height of the text point.
    at(A, t0, hA + 1.0, p1), at(A, t0, hA + 1.0 + H, p2), at(A, t0 + W, hA + 1.0 + H, p3),
        at(A, t0 + W, hA + 1.0, p4);
    Strip2({p1[0], p1[1], p2[0], p2[1], p3[0], p3[1], p4[0], p4[1]}, GL_LINE_LOOP);
    glLineWidth(1.0f);
}

void ViewInput::PreviewRadiusDimension()
{
    const CCaoDoc* doc = Doc();
    const InteractionState& s = doc->m_interaction;
    const double* C = s.radiusArcCentre;
    const double R = s.radiusArcRadius;
    if (!(R > 1e-10))
        return;
    // The text point is never P[0], hence the lower bound of 1.
    const int c = std::clamp(s.inputPointCount, 1, kMaxInputPoints - 1);
    double T[3] = {s.inputPoints[c][0], s.inputPoints[c][1], s.inputPoints[c][2]};
    // A text point on the centre gives no direction, so it is moved halfway out to the right.
    if (std::hypot(T[0] - C[0], T[1] - C[1]) < 1e-10)
        T[0] = C[0] + R / 2.0, T[1] = C[1];
    const double d = std::hypot(T[0] - C[0], T[1] - C[1]);
    CCoteRayon label;
    label.SetValue(R);
    label.SetCentre(C);
    label.SetRadius(R);
    label.SetFullCircle(static_cast<std::uint8_t>(s.radiusArcFull));
    label.SetAngles(s.radiusArcAngles[0], s.radiusArcAngles[1]);
    label.SetTextPosition(T);
    double W = 0.0, H = 0.0;
    LabelSize(label, doc->m_dimensionDefaults, W, H);
    const bool outside = d >= R;
    // True in the upper right and lower left quarters around the centre. Inside the circle it puts
    // the text to the left of the anchor A: with C = (0, 0), T = (2, 3) and W = 4 the anchor is
    // (5, 2).
    const bool diagonal = (T[0] >= C[0]) == (T[1] >= C[1]);
    const bool textLeft = outside ? T[0] < C[0] : diagonal;
    double A[2] = {textLeft ? T[0] + W / 2.0 + 1.0 : T[0] - W / 2.0 - 1.0, T[1] - 1.0};
    if (outside)
        A[0] = T[0] >= C[0] ? T[0] - W / 2.0 - 1.0 : T[0] + W / 2.0 + 1.0;
    double u[2] = {A[0] - C[0], A[1] - C[1]};
    const double la = std::hypot(u[0], u[1]);
    if (!(la > 0.0))
        return;
    u[0] /= la, u[1] /= la;
    if (s.radiusArcFull == 0) {
        const double a0 = s.radiusArcAngles[0] * 0.017453292519943278;
        const double a1 = s.radiusArcAngles[1] * 0.017453292519943278;
        // Close to the x axis the angle snaps to 0 or pi; elsewhere acos covers the upper half and
        // the next step mirrors it for the lower one.
        double ang = u[0] > 0.999 ? 0.0 : u[0] < -0.999 ? kPi : std::acos(u[0]);
        if (u[1] < 0 && std::fabs(u[0]) <= 0.999)
            ang = 2.0 * kPi - ang;
        // Brings the angle into the turn that starts at a0, so that one comparison with a1 tells
        // whether it lies on the arc.
        while (ang < a0)
            ang += 2.0 * kPi;
        while (ang >= a0 + 2.0 * kPi)
            ang -= 2.0 * kPi;
        if (ang > a1) {
            // Off the arc, the nearer end is taken. For an arc from 0 to 90 degrees, 200 is 110
            // past the end and 160 before the start, so it goes to 90; 300 goes to 0.
            const double end = (ang - a1 > a0 + 2.0 * kPi - ang) ? a0 : a1;
            u[0] = std::cos(end), u[1] = std::sin(end);
        }
        // Keeps the anchor's distance from the centre while turning it to the chosen direction.
        A[0] = C[0] + la * u[0], A[1] = C[1] + la * u[1];
    }
    const double Q[2] = {C[0] + R * u[0], C[1] + R * u[1]};
    // Keeps at least 3 between anchor and circle, the length of the arrow that is drawn there.
    if (std::hypot(A[0] - Q[0], A[1] - Q[1]) < 3.0) {
        const double k = outside ? 3.0 : -3.0;
        A[0] = Q[0] + k * u[0], A[1] = Q[1] + k * u[1];
    }
    PaletteGlColor(doc->m_dimensionDefaults.colour);
    glLineWidth(static_cast<float>(kThinLine));
    // Outside, the line runs from the centre to the anchor and on as a shelf under the text, W + 2
    // long. Inside, it stops on the circle.
    if (outside)
        Strip2({C[0], C[1], A[0], A[1], T[0] < C[0] ? A[0] - W - 2.0 : A[0] + W + 2.0, A[1]});
    else
        Strip2({C[0], C[1], Q[0], Q[1]});
    glLineWidth(static_cast<float>(PixelsOf(doc->m_dimensionDefaults.thickness)));
    const double n[2] = {-u[1], u[0]};
    const double k = outside ? 3.0 : -3.0;
    // The tip is on the circle; the base lies beyond it for an outside text, so the arrow points
    // in, and within it otherwise.
    Strip2({Q[0] + k * u[0] + kArrowHalf * n[0], Q[1] + k * u[1] + kArrowHalf * n[1], Q[0], Q[1],
            Q[0] + k * u[0] - kArrowHalf * n[0], Q[1] + k * u[1] - kArrowHalf * n[1]});
    // Leaves 1 between anchor and frame on either side. With A at x = 10 and W = 4 the frame spans
    // 11 to 15, or 5 to 9 when the text is on the left.
    double x0 = A[0] + 1.0;
    if (textLeft)
        x0 -= W + 2.0;
    const double y0 = A[1] + 1.0;
    Strip2({x0, y0, x0 + W, y0, x0 + W, y0 + H, x0, y0 + H}, GL_LINE_LOOP);
    glLineWidth(1.0f);
}

void ViewInput::PreviewAngleDimension()
{
    const CCaoDoc* doc = Doc();
    const InteractionState& s = doc->m_interaction;
    const auto& P = s.inputPoints;
    // P[0] is the vertex, P[1] and P[2] end the legs and P[3] places the text. A leg without
    // length has no direction and ends the preview.
    const double l1 = std::hypot(P[1][0] - P[0][0], P[1][1] - P[0][1]);
    const double l2 = std::hypot(P[2][0] - P[0][0], P[2][1] - P[0][1]);
    if (l1 < 1e-10 || l2 < 1e-10)
        return;
    const double u1[2] = {(P[1][0] - P[0][0]) / l1, (P[1][1] - P[0][1]) / l1};
    const double u2[2] = {(P[2][0] - P[0][0]) / l2, (P[2][1] - P[0][1]) / l2};
    // Rounding can push the product just past 1, where acos would give NaN.
    double e = std::acos(std::clamp(u1[0] * u2[0] + u1[1] * u2[1], -1.0, 1.0));
    // Measures anticlockwise from leg 1 to leg 2, so the order of the legs matters: legs along (1,
    // 0) and (0, -1) give 270 degrees, not 90.
    if (u1[0] * u2[1] - u1[1] * u2[0] < 0)
        e = 2.0 * kPi - e;
    if (e < 1e-10)
        return;
    CCote3Points label;
    label.SetValue(e * 57.29577951308238);
    label.SetPoints(P[0], P[1], P[2]);
    label.SetTextPosition(P[3]);
    double W = 0.0, H = 0.0;
    LabelSize(label, doc->m_dimensionDefaults, W, H);
    // A text point nearer to the vertex than the text height is replaced by one straight above the
    // vertex at that height.
    double h = std::hypot(P[3][0] - P[0][0], P[3][1] - P[0][1]);
    double t[2] = {0.0, 1.0};
    if (h >= H && h > 0.0)
        t[0] = (P[3][0] - P[0][0]) / h, t[1] = (P[3][1] - P[0][1]) / h;
    else
        h = H;
    // Radius of the dimension arc: 1 less than h for a text level with or above the vertex. Below
    // it, 1 more than the distance to a corner half a width aside: h = 12 and W = 10 give 13 + 1 =
    // 14.
    const double rho = t[1] >= 0 ? h - 1.0 : std::sqrt(h * h + W * W / 4.0) + 1.0;
    // An arrow 3 long needs a larger radius to have an angle on the arc.
    if (!(rho > 3.0))
        return;
    // Angles from leg 1.
    auto angleOf = [&](const double d[2]) {
        double a = std::atan2(u1[0] * d[1] - u1[1] * d[0], u1[0] * d[0] + u1[1] * d[1]);
        return a < 0 ? a + 2.0 * kPi : a;
    };
    // The angle the text takes up as seen from the vertex. Below the vertex its nearer edge
    // counts, at h - H, with a floor that prevents a division by zero.
    const double span = 2.0 * std::asin(std::clamp(t[1] >= 0 ? W / (2.0 * h) : W / (2.0 * std::max(h - H, 1e-9)), -1.0, 1.0));
    const double mid = angleOf(t);
    double ts = mid - span / 2.0, te = mid + span / 2.0;
    // The lengths 3 (arrow) and 1 (gap) as angles on the arc.
    const double aA = std::asin(std::min(3.0 / rho, 1.0)), aG = std::asin(std::min(1.0 / rho, 1.0));
    double start = 0.0, end = e;
    // The rule of PlaceDimensionText in angles. With rho = 30, aA is about 5.7 degrees; for e =
    // 40, mid = 5 and span = 20 the text would start at -5, so it moves to about -25.7 to -5.7 and
    // the arc starts 1.9 degrees before it.
    if (mid < e / 2.0 && ts < aA) {
        if (te > -aA) {
            te = -aA, ts = te - span;
            start = ts - aG;
        }
    } else if (mid >= e / 2.0 && te > e - aA) {
        if (ts < e + aA) {
            ts = e + aA, te = ts + span;
            end = te + aG;
        }
    }
    // Turns an angle from leg 1 and a radius into a point of the drawing, around the vertex.
    auto point = [&](double a, double r, double out[2]) {
        const double c = std::cos(a), sn = std::sin(a);
        out[0] = P[0][0] + r * (c * u1[0] - sn * u1[1]);
        out[1] = P[0][1] + r * (sn * u1[0] + c * u1[1]);
    };
    PaletteGlColor(doc->m_dimensionDefaults.colour);
    glLineWidth(static_cast<float>(kThinLine));
    // Extension lines start 1 off the leg's end and run 1 past the arc, outwards or back along the
    // leg. For rho = 19 a leg of 10 is extended from 11 to 20, while a leg of 30 gets a line from
    // 29 to 18.
    const double s1 = rho > l1 ? 1.0 : -1.0, s2 = rho > l2 ? 1.0 : -1.0;
    Strip2({P[1][0] + s1 * u1[0], P[1][1] + s1 * u1[1], P[0][0] + (rho + s1) * u1[0], P[0][1] + (rho + s1) * u1[1],
            P[2][0] + s2 * u2[0], P[2][1] + s2 * u2[1], P[0][0] + (rho + s2) * u2[0], P[0][1] + (rho + s2) * u2[1]},
           GL_LINES);
    glLineWidth(static_cast<float>(PixelsOf(doc->m_dimensionDefaults.thickness)));
    // About one segment per 5 units of arc length, but at least 10: rho = 30 over 2 radians gives
    // 12.
    const int n = std::max(static_cast<int>(std::trunc(rho * (end - start) / 5.0)), 10);
    glBegin(GL_LINE_STRIP);
    for (int k = 0; k <= n; ++k) {
        double q[2];
        point(start + (end - start) * k / n, rho, q);
        glVertex3d(q[0], q[1], 0.0);
    }
    glEnd();
    // As in the linear case, the start of the text decides whether the arrow bases lie within the
    // angle or outside it.
    const double inwards = (ts > 0.0 && ts < e) ? 1.0 : -1.0;
    const double da = inwards * std::asin(std::min(3.0 / rho, 1.0));
    for (int side = 0; side < 2; ++side) {
        const double tip = side == 0 ? 0.0 : e;
        // The base is moved towards the other leg, so the sign is reversed for the second arrow.
        const double back = side == 0 ? tip + da : tip - da;
        double a[2], b[2], c[2];
        point(back, rho + kArrowHalf, a);
        point(tip, rho, b);
        point(back, rho - kArrowHalf, c);
        Strip2({a[0], a[1], b[0], b[1], c[0], c[1]});
    }
    // The text frame, turned to follow the direction from the vertex.
    const double am = (ts + te) / 2.0;
    // Half a text height beyond the arc, so the inner edge of the frame touches the arc at its
    // middle.
    double centre[2];
    point(am, rho + H / 2.0, centre);
    const double dir[2] = {std::cos(am) * u1[0] - std::sin(am) * u1[1],
                           std::sin(am) * u1[0] + std::cos(am) * u1[1]};
    // The frame's width runs along the tangent and its height along dir.
    const double ax[2] = {-dir[1], dir[0]};
    Strip2({centre[0] - ax[0] * W / 2 - dir[0] * H / 2, centre[1] - ax[1] * W / 2 - dir[1] * H / 2,
            centre[0] + ax[0] * W / 2 - dir[0] * H / 2, centre[1] + ax[1] * W / 2 - dir[1] * H / 2,
            centre[0] + ax[0] * W / 2 + dir[0] * H / 2, centre[1] + ax[1] * W / 2 + dir[1] * H / 2,
            centre[0] - ax[0] * W / 2 + dir[0] * H / 2, centre[1] - ax[1] * W / 2 + dir[1] * H / 2},
           GL_LINE_LOOP);
    glLineWidth(1.0f);
}

}  // namespace velmar
