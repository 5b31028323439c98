/*
 * Turns the document's current machining record and its entities into the two text files the
 * machining kernel reads: parameters and geometry. The parameter text is built whole in memory,
 * section by section, with the job number choosing the tool and the lines: 0 for roughing, 1 for
 * finishing, any other for the rest pass. The geometry can be large, so GeometryWriter empties its
 * buffer into the file as it goes, moves the progress window and gives up when Stop is pressed.
 * Both writers return 0 on success and -1 otherwise.
 */
#include "editor/machining/KernelFiles.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfaceNurbs.h"
#include "editor/entities/SurfacePlane.h"
#include "kernel/core/KernelTextFile.h"
#include "platform/base/Numeric.h"

namespace {

constexpr const char* kAdvanced = "Preferences\\Avances";
constexpr const char* kApproach = "Preferences\\Approche";

// printf-style building blocks over the kernel's locale-free formatting.
class Text {
public:
    Text& operator<<(const char* s)
    {
        out += s;
        return *this;
    }
    Text& Fixed(double v, int decimals)
    {
        kernel::AppendFixed(out, v, decimals);
        return *this;
    }
    Text& Int(long long v)
    {
        kernel::AppendInt(out, v);
        return *this;
    }
    // "\t  %f %f\t%f"
    Text& Point(const double* p)
    {
        *this << "\t  ";
        Fixed(p[0], 6) << " ";
        Fixed(p[1], 6) << "\t";
        Fixed(p[2], 6);
        return *this;
    }
    std::string out;
};

// Real settings are stored as text, so the default is text too and goes through the same
// conversion.
double ProfileReal(const char* section, const char* entry, const char* def)
{
    return platform::SettingNumber(GetCaoAppServices().GetProfileString(section, entry, def));
}

// Keep this list in step with the switch in GeometryWriter::Surface: a type accepted here but
// unknown there would count in the progress and write nothing.
bool IsMachinedSurface(int type)
{
    return type == 10 || type == 30 || type == 50 || type == 20;
}

bool IsZoneCurve(int type)
{
    return type == 2 || type == 3 || type == 40 || type == 4;
}

// Shape 2 gets a Corn of half its diameter (10 gives 5.00) and shape 5 its own stored corner.
// Other shapes are written as type 2 with none.
void ToolSection(Text& t, const ToolStoreEntry& tool)
{
    t << "[Tool]\n";
    if (tool.shape == 2) {
        t << "Type\t= 0\n" << "Diam\t= ";
        t.Fixed(tool.diameter, 2) << "\n" << "Corn\t= ";
        t.Fixed(tool.diameter / 2.0, 2) << "\n";
    } else if (tool.shape == 5) {
        t << "Type\t= 1\n" << "Diam\t= ";
        t.Fixed(tool.diameter, 2) << "\n" << "Corn\t= ";
        t.Fixed(tool.angleOrCorner, 2) << "\n";
    } else {
        t << "Type\t= 2\n" << "Diam\t= ";
        t.Fixed(tool.diameter, 2) << "\n" << "Corn\t= 0.0\n";
    }
    t << "#\n\n";
}

// The plane of a sweep: 0 X, 1 Y, 2 at an angle (3), 3 Z levels (2).
const char* FinishingPlane(int method)
{
    switch (method) {
    case 0: return "CutPlane = 0\n";
    case 1: return "CutPlane = 1\n";
    case 2: return "CutPlane = 3\n";
    case 3: return "CutPlane = 2\n";
    // An unknown method adds no line to the file.
    default: return "";
    }
}

// Roughing is controlled by StepOver with Scallop at 0.0; the two other jobs do the reverse, with
// StepOver at 0.0 and the record's scallop height.
void MachSection(Text& t, const MachiningRecord& r, const ToolStoreEntry& tool, int job)
{
    t << "[Mach]\n";
    if (job == 0) {
        t << "CHTol = ";
        t.Fixed(r.roughingTolerance, 3) << "\n" << "StepOver\t= ";
        // The step is stored as a percentage of the tool diameter: 50 with a 10 mm tool gives
        // 5.000.
        t.Fixed(r.roughingStepOver * tool.diameter / 100.0, 3) << "\n" << "Scallop\t= 0.0\n";
        // The range check keeps out 3, which FinishingPlane would turn into Z levels; such a value
        // leaves roughing without a CutPlane line.
        if (r.roughingSweepDirection >= 0 && r.roughingSweepDirection <= 2)
            t << FinishingPlane(r.roughingSweepDirection);
        if (r.roughingSweepDirection == 2) {
            t << "CutAngle\t= ";
            t.Fixed(r.roughingSweepAngle, 2) << "\n";
        }
        t << "Stock = ";
        t.Fixed(r.roughingStock, 2) << "\n" << "OptimPath = 1\n";
    } else {
        t << "CHTol = ";
        t.Fixed(r.finishingTolerance, 3) << "\n" << "StepOver\t= 0.0\n" << "Scallop = ";
        t.Fixed(r.scallopHeight, 3) << "\n" << "VarStep = ";
        t.Int(r.variableStep) << "\n";
        if (job == 1) {
            t << FinishingPlane(r.finishingMethod);
            if (r.finishingMethod == 2) {
                t << "CutAngle\t= ";
                t.Fixed(r.finishingSweepAngle, 2) << "\n";
            }
            t << "Stock = ";
            t.Fixed(r.finishingStock, 2) << "\n" << "RecutAngle =\t0.0\n" << "OptimPath = 1\n";
        } else {
            // The rest pass runs across the finishing unless told otherwise.
            switch (r.recutDirection) {
            // Direction 0 derives the plane from the finishing method: X and Y are swapped, and an
            // angle is turned by 90 degrees, so 30 becomes 120.00. Z levels have no direction to
            // cross and take plane 0.
            case 0:
                switch (r.finishingMethod) {
                case 0: t << "CutPlane = 1\n"; break;
                case 1: t << "CutPlane = 0\n"; break;
                case 2:
                    t << "CutPlane = 3\n" << "CutAngle = ";
                    t.Fixed(r.finishingSweepAngle + 90.0, 2) << "\n";
                    break;
                case 3: t << "CutPlane = 0\n"; break;
                default: break;
                }
                break;
            case 1: t << "CutPlane = 0\n"; break;
            case 2: t << "CutPlane = 1\n"; break;
            case 3:
                t << "CutPlane = 3\n" << "CutAngle = ";
                t.Fixed(r.recutAngle, 2) << "\n";
                break;
            default: break;
            }
            // After Z levels the rest pass has a mode of its own. Otherwise the prv_ lines repeat
            // the plane and angle of the finishing pass, in the file's numbering (method 2 is
            // plane 3) and without the 90 degrees added above.
            if (r.finishingMethod == 3) {
                t << "RecutMode = 5\n";
            } else {
                t << "CrossCut\t= 1\n";
                switch (r.finishingMethod) {
                case 0: t << "prv_cutplane\t= 0\n"; break;
                case 1: t << "prv_cutplane\t= 1\n"; break;
                case 2:
                    t << "prv_cutplane\t= 3\n" << "prv_cutangle\t= ";
                    t.Fixed(r.finishingSweepAngle, 2) << "\n";
                    break;
                default: break;
                }
            }
            t << "Stock = ";
            t.Fixed(r.finishingStock, 2) << "\n" << "OptimPath  =\t1\n";
        }
    }
    t << "#\n\n";
}

void PathSection(Text& t, const MachiningRecord& r, const ToolStoreEntry& tool, int job)
{
    auto& app = GetCaoAppServices();
    const double depth = r.roughingCutting.maxDepthPerPass;
    t << "[Path]\n";
    if (job == 0) {
        // The contour finish counts only when roughingMethod is 0; any other method gives mode 0
        // whatever that option says.
        if (r.roughingMethod != 0)
            t << "RoughMode =\t0\n";
        else if (r.roughingContourFinish != 0)
            t << "RoughMode =\t5\n";
        else
            t << "RoughMode =\t3\n";
        t << "MaxDepth\t= ";
        t.Fixed(depth, 2) << "\n";
    } else if (job == 1) {
        if (r.finishingMethod == 3)
            t << "LaceMode\t= 1\n";
        t << (r.kind == 3 ? "FallOverSurfMode\t= 2\n" : "FallOverSurfMode = 0\n");
    }
    // The setting is raised by the tool radius except for shape 0: 5.0 with a 10 mm tool gives
    // 10.00.
    double clear = ProfileReal(kAdvanced, "Retrait", "5.0");
    if (tool.shape != 0)
        clear += tool.diameter / 2.0;
    t << "ToolTip = 1\n" << "ClearPlaneZabs =\t";
    t.Fixed(clear, 2) << "\n" << "ApproachPlaneType = 1\n" << "ApproachPlaneZinc = ";
    // Roughing starts its approach 2 mm above a full pass depth: a depth of 3 gives 5.00, where
    // the other jobs write 2.00.
    t.Fixed(job == 0 ? depth + 2.0 : 2.0, 2) << "\n";
    if (job == 0) {
        // Roughing has a fixed ratio and no lead-in or lead-out lines; the settings read below
        // serve the other jobs.
        t << "RetractRatio\t= 10.0\n";
    } else {
        t << "RetractRatio\t= ";
        t.Fixed(ProfileReal(kAdvanced, "RetractRatio", "10.0"), 2) << "\n" << "RetractMode = ";
        t.Int(app.GetProfileInt(kAdvanced, "RetractMode", 1)) << "\n" << "RetractZInc = ";
        t.Fixed(ProfileReal(kAdvanced, "RetractZInc", "0.5"), 2) << "\n";
        const int useNormal = app.GetProfileInt(kApproach, "UtiliseNormale", 0);
        const int useArc = app.GetProfileInt(kApproach, "UtiliseArc", 0);
        const double length = ProfileReal(kApproach, "Longueur", "3.0");
        // "Rayon" is a percentage of the tool radius.
        const double radius = ProfileReal(kApproach, "Rayon", "100.0") * tool.diameter / 200.0;
        // Z-level finishing can take the arc and ignores the normal setting. All else here,
        // including a rest pass after Z levels, can take the normal and ignores the arc. With the
        // setting in question not equal to 1, no lead lines are written.
        if (job == 1 && r.finishingMethod == 3) {
            if (useArc == 1) {
                t << "LeadInMode =\t3\n" << "LeadInRad = ";
                t.Fixed(radius, 2) << "\n" << "LeadOutMode = 3\n" << "LeadOutRad =\t";
                t.Fixed(radius, 2) << "\n";
            }
        } else if (useNormal == 1) {
            t << "LeadInMode =\t2\n" << "LeadInAng = 90.0\n" << "LeadInLen = ";
            t.Fixed(length, 2) << "\n" << "LeadOutMode = 2\n" << "LeadOutAng =\t90.0\n" << "LeadOutLen =\t";
            t.Fixed(length, 2) << "\n";
        }
    }
    t << "#\n\n";
}

bool WriteAll(const std::string& path, const std::string& text)
{
    // Binary mode leaves the line ends to WriteTextCrLf, with no further translation by the C
    // runtime.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = kernel::WriteTextCrLf(f, text);
    // Buffered text may reach the disk only at the close, so a failure here counts as a failed
    // write. The file is closed even when writing has already failed.
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

// Writes the geometry in chunks and follows the progress window.
class GeometryWriter {
public:
    // The caller opens and closes the file. A total of 0 becomes 1 because the percentages divide
    // by it, and the window may be null.
    GeometryWriter(CCaoDoc& doc, std::FILE* file, int total)
        : doc_(doc), file_(file), total_(total > 0 ? total : 1), window_(doc.GetProgressWindow())
    {
        auto& app = GetCaoAppServices();
        orientedOnly_ = app.GetProfileInt(kAdvanced, "MaillageOriente", 0) != 0;
        mesh3_ = app.GetProfileInt(kAdvanced, "UseMesh3", 0) != 0;
    }

    Text t;

    // Writes once 64 KiB (65536 characters) have gathered. Below that it returns the state of the
    // earlier writes, so a past failure still stops the caller.
    bool Flush()
    {
        if (t.out.size() < (1u << 16))
            return ok_;
        return FlushNow();
    }
    bool FlushNow()
    {
        // Once false, ok_ stays false. The buffer is emptied even after a failure, so it cannot
        // keep growing.
        if (!kernel::WriteTextCrLf(file_, t.out))
            ok_ = false;
        t.out.clear();
        return ok_;
    }
    bool Ok() const { return ok_; }

    // false when Stop was pressed.
    bool Progress(int position)
    {
        if (window_ == nullptr)
            return true;
        // Events are pumped only when the percentage changes, since Mesh calls this for each
        // facet; between changes the Stop flag is merely read. Without a window nothing can stop
        // the writing.
        if (position != lastPos_) {
            lastPos_ = position;
            window_->SetPos(position);
            return !window_->StopPressedAfterPumping();
        }
        return !window_->StopPressed();
    }

    // false when Stop was pressed or a write failed.
    bool Surface(CEntite& e)
    {
        // Only Mesh can set this to false, as it flushes and checks Stop between facets. The other
        // kinds put a whole surface in the buffer, and the flush below deals with it.
        bool go = true;
        switch (e.GetType()) {
        case 10: go = Mesh(static_cast<CMaillage&>(e)); break;
        case 30: Plane(static_cast<CSurfacePlane&>(e)); break;
        case 20: Bezier(static_cast<CSurfaceBezier&>(e)); break;
        case 50: Nurbs(static_cast<CSurfaceNurbs&>(e)); break;
        default: break;
        }
        // Counted before the position is computed, so the first of four entities ends at 25. Mesh
        // runs before this and adds its own fraction to the entities already finished.
        ++finished_;
        if (!Flush() || !go)
            return false;
        return Progress(finished_ * 100 / total_);
    }

    bool Curve(CEntite& e)
    {
        CDiscretisation d;
        // A curve that cannot be discretized, or that yields fewer than three coordinates per
        // announced point, is left out. It still counts in the progress and does not fail the
        // file.
        if (e.Discretize(doc_.m_segmentationStep, d, 0.0) >= 0 && d.count > 0 &&
            d.points.size() >= 3u * static_cast<std::size_t>(d.count)) {
            t << "type\t = string\n" << "nbpts = ";
            t.Int(d.count) << "\n" << "pts = \n";
            for (int i = 0; i < d.count; ++i)
                t.Point(&d.points[3 * i]) << "\n";
        }
        ++finished_;
        if (!Flush())
            return false;
        return Progress(finished_ * 100 / total_);
    }

private:
    // A facet is 12 doubles: a direction in the first three, then its three corners at 3, 6 and 9.
    // With orientedOnly_ set, a facet is kept when the Z of that direction is above 0.
    bool Mesh(const CMaillage& m)
    {
        const int n = m.GetFacetCount();
        const double* f = m.GetFacets();
        // A mesh3 block announces its facet count before the facets, hence this first pass. Its
        // test must stay the same as the one in the writing loop, or the count would not match.
        if (mesh3_) {
            int written = 0;
            for (int i = 0; i < n; ++i)
                if (!orientedOnly_ || f[12 * i + 2] > 0.0)
                    ++written;
            t << "type\t = mesh3\n" << "nbfct = ";
            t.Int(written) << "\n" << "fct\t = \n";
        }
        for (int i = 0; i < n; ++i) {
            const double* facet = f + 12 * i;
            if (!orientedOnly_ || facet[2] > 0.0) {
                if (mesh3_) {
                    t.Point(facet + 3) << "\n";
                    t.Point(facet + 6) << "\n";
                    t.Point(facet + 9) << "\n";
                    t.Point(facet) << "\n";
                } else {
                    // Without mesh3 each facet becomes a patch of 2 by 2 poles. The first corner
                    // is written twice, which shrinks one side to a point and leaves a triangle.
                    t << "type\t = spole\n" << "deg\t = 1 1\n" << "poles = \n";
                    t.Point(facet + 3) << "\n";
                    t.Point(facet + 6) << "\n";
                    t.Point(facet + 3) << "\n";
                    t.Point(facet + 9) << "\n";
                    t << "nbloop =\t0\n\n";
                }
            }
            if (!Flush())
                return false;
            // Example: with 1 of 4 entities finished and facet 50 of 100 reached, (100 + 50) / 4
            // gives 37. The wide type is needed because i * 100 passes the int range beyond about
            // 21 million facets.
            const long long pos =
                (static_cast<long long>(finished_) * 100 + static_cast<long long>(i) * 100 / n) / total_;
            if (!Progress(static_cast<int>(pos)))
                return false;
        }
        return true;
    }

    // Writes the plane as a NURBS surface of degree 1 in both directions: four corners as poles of
    // weight 1.0, and knots 0 0 1 1, which is two poles plus the degree plus one.
    void Plane(const CSurfacePlane& p)
    {
        double c[12];
        p.GetCorners(c);
        t << "type\t   = nurbs\n" << "deg\t   = 1 1\n" << "nbknots = 4 4\n" << "nbpoles = 2 2\n"
          << "org\t = 0.0 0.0 0.0\n";
        for (const char* name : {"knotU = \n", "knotV = \n"})
            t << name << "\t  0.0\n" << "\t  0.0\n" << "\t  1.0\n" << "\t  1.0\n";
        t << "poles = \n";
        for (int k = 0; k < 4; ++k)
            t.Point(c + 3 * k) << " 1.0\n";
        const int loops = p.GetTrimLoopCount();
        t << "nbloop =\t";
        t.Int(loops) << "\n";
        // Each trim loop is a single polyline here, so it has one edge, numbered 0.
        for (int l = 0; l < loops; ++l) {
            const TrimPolyline& loop = p.GetTrimLoops()[l];
            t << "loop\t  =\t";
            t.Int(l) << "\n" << "nbedge =\t1\n" << "edge\t  =\t0\n" << "nbpts  =\t";
            t.Int(loop.GetPointCount()) << "\n" << "pts\t  =\t\n";
            UvPoints(loop);
        }
        t << "\n";
    }

    void Bezier(const CSurfaceBezier& b)
    {
        const int nu = b.GetCountU();
        const int nv = b.GetCountV();
        const double* pts = b.GetControlPoints();
        // Splits the control net into bicubic patches of 4 by 4 points. Neighbours share their
        // border row, hence the step of 3: with 7 points in U, the patches cover 0 to 3 and 3 to
        // 6. A direction with fewer than 4 points gives no patch.
        for (int i = 0; i < nu - 3; i += 3) {
            for (int j = 0; j < nv - 3; j += 3) {
                t << "type\t = spole\n" << "deg\t = 3 3\n" << "poles = \n";
                // The net is stored with V running fastest, so going one step in U skips nv
                // points.
                for (int a = 0; a < 4; ++a)
                    for (int c = 0; c < 4; ++c)
                        t.Point(pts + 3 * ((i + a) * nv + (j + c))) << "\n";
                t << "nbloop =\t0\n\n";
            }
        }
    }

    void Nurbs(const CSurfaceNurbs& s)
    {
        t << "type\t   = nurbs\n" << "deg\t   = ";
        t.Int(s.GetDegreeU()) << "\t";
        t.Int(s.GetDegreeV()) << "\n" << "nbknots = ";
        t.Int(s.GetKnotCountU()) << "\t";
        t.Int(s.GetKnotCountV()) << "\n" << "nbpoles = ";
        t.Int(s.GetPoleCountU()) << "\t";
        t.Int(s.GetPoleCountV()) << "\n";
        t << "knotU = \n";
        for (int k = 0; k < s.GetKnotCountU(); ++k) {
            t << "\t ";
            t.Fixed(s.GetKnotsU()[k], 6) << "\n";
        }
        t << "knotV = \n";
        for (int k = 0; k < s.GetKnotCountV(); ++k) {
            t << "\t ";
            t.Fixed(s.GetKnotsV()[k], 6) << "\n";
        }
        t << "poles = \n";
        const int poles = s.GetPoleCountU() * s.GetPoleCountV();
        for (int k = 0; k < poles; ++k) {
            // A pole is four doubles: the three coordinates, then the weight, which is written as
            // a fourth column.
            const double* p = s.GetPoles() + 4 * k;
            t.Point(p) << " ";
            t.Fixed(p[3], 6) << "\n";
        }
        const int loops = s.GetTrimLoopCount();
        t << "nbloop =\t";
        t.Int(loops) << "\n\n";
        // Unlike a plane's loop, a wire may have several pieces, each written as an edge with its
        // own point count.
        for (int l = 0; l < loops; ++l) {
            const TrimWire& wire = s.GetTrimLoops()[l];
            t << "loop\t= ";
            t.Int(l) << "\n\n" << "nbedge =\t";
            t.Int(wire.GetPieceCount()) << "\n\n";
            for (int e = 0; e < wire.GetPieceCount(); ++e) {
                const TrimPolyline& piece = wire.pieces[e];
                t << "edge\t= ";
                t.Int(e) << "\n\n" << "nbpts = ";
                t.Int(piece.GetPointCount()) << "\n\n" << "pts = \n";
                UvPoints(piece);
                t << "\n";
            }
        }
    }

    // Trim points have two values, in the parameters of the surface rather than in space.
    void UvPoints(const TrimPolyline& loop)
    {
        for (int k = 0; k < loop.GetPointCount(); ++k) {
            t << "\t  ";
            t.Fixed(loop.GetPoint(k)[0], 6) << " ";
            t.Fixed(loop.GetPoint(k)[1], 6) << "\n";
        }
    }

    CCaoDoc& doc_;
    // Not owned: WriteKernelGeometryFile closes it after the last flush.
    std::FILE* file_;
    int total_;
    IProgressWindow* window_;
    bool orientedOnly_ = false;
    bool mesh3_ = false;
    bool ok_ = true;
    // Entities completed so far, surfaces and curves together.
    int finished_ = 0;
    // Starts at -1 so that position 0 already counts as a change.
    int lastPos_ = -1;
};

}  // namespace

// Reads the document's current machining record, so that record must be set before the call. Every
// job but 0 uses the finishing tool.
std::string KernelParamText(CCaoDoc& doc, int job)
{
    const MachiningRecord& r = doc.m_machining;
    const ToolStoreEntry& tool = job == 0 ? r.roughingTool : r.finishingTool;
    Text t;
    t << "#\n" << "# Meridial -\tfichier\tparametres (v3.1)\n" << "#\n\n";
    t << "[Adm]\n" << "SaveTessel =\t0\n" << "SavePlans  =\t0\n" << "MemTessel  =\t1\n"
      << "MemPlans\t  =\t0\n" << "#\n\n";
    t << "[File]\n" << "OutputFormat\t= 1\n" << "#\n\n";
    t << "[Limit]\n" << "UseXYZmin = 1 1 1\n" << "UseXYZmax = 1 1 1\n" << "XYZmin =\t0.0\t0.0\t";
    // The lower Z limit moves by a hundredth according to the job: for -20, roughing gets -19.99
    // and the others -20.01. The upper Z limit is 0.0.
    t.Fixed(doc.m_selectionExtents[4] + (job == 0 ? 0.01 : -0.01), 2) << "\n" << "XYZmax =\t";
    t.Fixed(doc.GetStockX(), 2) << " ";
    t.Fixed(doc.GetStockY(), 2) << " 0.0\n" << "CurvContMode\t= ";
    t.Int(r.zoneToolInside) << "\n" << "#\n\n";
    ToolSection(t, tool);
    MachSection(t, r, tool, job);
    PathSection(t, r, tool, job);
    return t.out;
}

int WriteKernelParamFile(CCaoDoc& doc, const std::string& path, int job)
{
    return WriteAll(path, KernelParamText(doc, job)) ? 0 : -1;
}

int WriteKernelGeometryFile(CCaoDoc& doc, const kernel::GeomSource& source)
{
    const MachiningRecord& r = doc.m_machining;
    std::vector<int> surfaces, restrictions, curves;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        CEntite* e = doc.GetEntity(i);
        if (e == nullptr)
            continue;
        // State 1 makes a surface machined. State 0 makes it a restriction if the record asks to
        // avoid those; surfaces in other states are left out. A zone curve needs state 1 and an
        // active zone.
        const int state = e->GetSelectionState();
        if (IsMachinedSurface(e->GetType())) {
            if (state == 1)
                surfaces.push_back(i);
            else if (state == 0 && r.avoidRestrictionSurfaces != 0)
                restrictions.push_back(i);
        } else if (IsZoneCurve(e->GetType()) && state == 1 && r.zoneActive != 0) {
            curves.push_back(i);
        }
    }
    // Tested before the file is opened, so an existing file at that path is left untouched when
    // there is nothing to machine.
    if (surfaces.empty())
        return -1;
    std::FILE* f = std::fopen(source.path, "wb");
    if (f == nullptr)
        return -1;
    // The total covers the three lists, so the percentage runs once from start to end and not once
    // per section.
    GeometryWriter w(doc, f, static_cast<int>(surfaces.size() + restrictions.size() + curves.size()));
    w.t << "#\n" << "# Meridial -\tfichier\tgeometrie (v3.1)\n" << "#\n\n" << "model = surface\n\n";
    bool go = true;
    // The order matters: each "model" line applies to the entities after it, so the machined
    // surfaces directly follow the header. Once go is false, the remaining entities and sections
    // are skipped.
    for (int i : surfaces)
        if (go)
            go = w.Surface(*doc.GetEntity(i));
    if (go && !restrictions.empty()) {
        w.t << "model = contain_surf\n\n";
        for (int i : restrictions)
            if (go)
                go = w.Surface(*doc.GetEntity(i));
    }
    if (go && !curves.empty()) {
        w.t << "model = contain_string\n\n";
        for (int i : curves)
            if (go)
                go = w.Curve(*doc.GetEntity(i));
    }
    // Writes what is still below the 64 KiB threshold, also after a Stop. The file is closed in
    // either case, and an incomplete one stays on the disk with -1 returned.
    w.FlushNow();
    const bool closed = std::fclose(f) == 0;
    return go && w.Ok() && closed ? 0 : -1;
}
