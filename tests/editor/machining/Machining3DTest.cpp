// The kernel's job files as the editor writes them, the toolpath files read
// back, and a 3D finishing computed by the kernel through the document.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "MachiningTestSupport.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/SurfaceNurbs.h"
#include "editor/machining/KernelFiles.h"
#include "editor/machining/Machining3D.h"
#include "kernel/core/KernelJob.h"

namespace {

using namespace mtest;

void SetInt(const std::string& section, const std::string& entry, int v)
{
    GetCaoAppServices().WriteProfileInt(section, entry, v);
}

std::string ReadText(const std::string& path)
{
    // Read in binary so that CR LF pairs survive; the line-end checks depend on it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills an entry of the tool store. The cases below use shape 2 for a ball, 0 for a flat end and 5
// for a corner radius, which the parameter file writes as Type 0, 2 and 1. The corner value
// matters for shape 5.
void Tool(ToolStoreEntry& t, int shape, double diameter, double corner = 0.0)
{
    t.slot = 1;
    std::strcpy(t.name, "Outil");
    t.shape = shape;
    t.toolKind = 2;
    t.diameter = diameter;
    t.angleOrCorner = corner;
}

// Each expected line appears, in the given order.
void ExpectLinesInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    std::size_t at = 0;
    for (const auto& line : lines) {
        // The line is searched with a line feed on both sides, so it must match whole. After a
        // hit, at is the index of the closing line feed: found at 10, "[Tool]" gives 10 + 6 + 1 =
        // 17. Starting the next search one character earlier lets that line feed also open the
        // following line. A failed ASSERT leaves this helper, not the calling test.
        const std::size_t found = text.find("\n" + line + "\n", at == 0 ? 0 : at - 1);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size() + 1;
    }
}

class KernelFilesTest : public ::testing::Test {
protected:
    // Puts the settings that shape the files in a known state, with leads and mesh options off.
    // The parameter test calls it again for each case, since some cases switch leads on.
    void SetUp() override
    {
        SetSetting("Preferences\\Avances", "Retrait", "5.0");
        SetInt("Preferences\\Approche", "UtiliseArc", 0);
        SetInt("Preferences\\Approche", "UtiliseNormale", 0);
        SetSetting("Preferences\\Approche", "Rayon", "100");
        SetInt("Preferences\\Avances", "UseMesh3", 0);
        SetInt("Preferences\\Avances", "MaillageOriente", 0);
    }
    Drawing d;
};

// One parameter file to check: setup fills a fresh record and may change settings, lines must
// appear whole and in this order, and absent texts must not occur anywhere. Job 0 is the roughing,
// 1 the finishing and 2 the rest pass.
struct ParamCase {
    const char* name;
    int job;
    std::function<void(MachiningRecord&)> setup;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
};

TEST_F(KernelFilesTest, ParameterFilesHoldTheRecordsValuesInTheirSections)
{
    const std::vector<ParamCase> cases = {
        {"ball roughing tool", 0,
         [](MachiningRecord& r) {
             r.kind = 1;
             Tool(r.roughingTool, 2, 6.0);
             // Half of the 6 mm diameter, written as StepOver 3.000. The clearance plane of 8.00
             // is the 5.0 retract setting plus the ball's radius of 3; the flat tool of the next
             // case gets the bare 5.00.
             r.roughingStepOver = 50.0;
             r.roughingMethod = 0;
             r.roughingContourFinish = 0;
             r.roughingSweepDirection = 0;
             r.roughingCutting.maxDepthPerPass = 1.5;
         },
         {"[Tool]", "Type\t= 0", "Diam\t= 6.00", "Corn\t= 3.00", "[Mach]", "StepOver\t= 3.000",
          "CutPlane = 0", "RoughMode =\t3", "MaxDepth\t= 1.50", "ClearPlaneZabs =\t8.00",
          "ApproachPlaneZinc = 3.50", "RetractRatio\t= 10.0"},
         {"CutAngle"}},
        {"flat roughing tool, plunging, at an angle", 0,
         [](MachiningRecord& r) {
             r.kind = 1;
             Tool(r.roughingTool, 0, 6.0);
             r.roughingMethod = 1;
             r.roughingSweepDirection = 2;
             // Sweep direction 2 is the one that uses this angle: it selects CutPlane 3 and adds
             // the CutAngle line, which the case above must not have.
             r.roughingSweepAngle = 15.0;
         },
         {"Type\t= 2", "Corn\t= 0.0", "CutPlane = 3", "CutAngle\t= 15.00", "RoughMode =\t0",
          "ClearPlaneZabs =\t5.00"},
         {}},
        {"corner radius, contour finish", 0,
         [](MachiningRecord& r) {
             r.kind = 3;
             // The 1.5 goes out as Corn, while the clearance plane uses half the diameter: 5.0 +
             // 10 / 2 = 10.00.
             Tool(r.roughingTool, 5, 10.0, 1.5);
             r.roughingMethod = 0;
             r.roughingContourFinish = 1;
         },
         {"Type\t= 1", "Corn\t= 1.50", "RoughMode =\t5", "ClearPlaneZabs =\t10.00"},
         {}},
        {"rest pass across an angled finishing", 2,
         [](MachiningRecord& r) {
             r.kind = 2;
             r.crossRecut = 1;
             Tool(r.finishingTool, 2, 6.0);
             r.finishingMethod = 2;
             // Recut direction 0 crosses the finishing at a right angle: 30 + 90 = 120 for the
             // rest pass, with the finishing's own 30 passed on in the prv_ lines.
             r.finishingSweepAngle = 30.0;
             r.recutDirection = 0;
         },
         {"CutPlane = 3", "CutAngle = 120.00", "CrossCut\t= 1", "prv_cutplane\t= 3",
          "prv_cutangle\t= 30.00", "OptimPath  =\t1", "ApproachPlaneZinc = 2.00"},
         {"RecutMode"}},
        {"rest pass after a concentric finishing", 2,
         [](MachiningRecord& r) {
             r.kind = 2;
             r.crossRecut = 1;
             Tool(r.finishingTool, 2, 6.0);
             r.finishingMethod = 3;
             // A concentric finishing has no single direction to cross, so the rest pass takes its
             // own angle of 45, and RecutMode stands in place of CrossCut.
             r.recutDirection = 3;
             r.recutAngle = 45.0;
         },
         {"CutPlane = 3", "CutAngle = 45.00", "RecutMode = 5"},
         {"CrossCut"}},
        {"concentric finishing with arc leads", 1,
         [](MachiningRecord& r) {
             // Setup runs after the settings have been reset, so this wins over the 0 written
             // there. With Rayon at 100 and a 6 mm ball, both lead radii come out as 3.00, the
             // radius of the tool.
             SetInt("Preferences\\Approche", "UtiliseArc", 1);
             r.kind = 3;
             Tool(r.finishingTool, 2, 6.0);
             r.finishingMethod = 3;
         },
         {"CutPlane = 2", "RecutAngle =\t0.0", "LaceMode\t= 1", "FallOverSurfMode\t= 2",
          "LeadInMode =\t3", "LeadInRad = 3.00", "LeadOutMode = 3", "LeadOutRad =\t3.00"},
         {"LeadInLen"}},
        {"finishing along Y with normal leads", 1,
         [](MachiningRecord& r) {
             SetInt("Preferences\\Approche", "UtiliseNormale", 1);
             // SetUp does not touch this length, so any further case with normal leads has to set
             // its own.
             SetSetting("Preferences\\Approche", "Longueur", "4.5");
             r.kind = 2;
             Tool(r.finishingTool, 0, 6.0);
             r.finishingMethod = 1;
         },
         {"CutPlane = 1", "FallOverSurfMode = 0", "LeadInMode =\t2", "LeadInLen = 4.50",
          "LeadOutLen =\t4.50"},
         {"LaceMode", "LeadInRad"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The drawing is shared by the whole list of cases, so the record goes back to its
        // defaults before each setup; otherwise values from the previous case would leak into the
        // next file.
        InitMachiningRecord(d.doc.m_machining);
        c.setup(d.doc.m_machining);
        const std::string path = TempFile("job.prm");
        ASSERT_EQ(WriteKernelParamFile(d.doc, path, c.job), 0);
        const std::string bytes = ReadText(path);
        // CR LF line ends, and no bare LF.
        EXPECT_NE(bytes.find("[Tool]\r\n"), std::string::npos);
        std::string text;
        // Drops the CR of each CR LF pair and copies the rest. A CR without a line feed after it
        // is not skipped and fails the assertion. What remains can be compared with
        // KernelParamText, which ends its lines with a line feed alone.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                continue;
            ASSERT_NE(bytes[i], '\r');
            text += bytes[i];
        }
        EXPECT_EQ(text, KernelParamText(d.doc, c.job));
        ExpectLinesInOrder(text, c.lines);
        for (const auto& a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << a;
    }
}

TEST_F(KernelFilesTest, ParameterFileInAMissingFolderFails)
{
    EXPECT_EQ(WriteKernelParamFile(d.doc, TempFile("no-such-folder/job.prm"), 0), -1);
}

// A unit square in the plane Z = 0, cut into two triangles whose vertices run counterclockwise
// seen from above. With nz at 1 the stored normals agree with that order; with -1 they point down,
// against it.
std::unique_ptr<CMaillage> TwoFacetMesh(double nz)
{
    // normal, then three vertices.
    const double facets[24] = {0, 0, nz, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                               0, 0, nz, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    auto m = std::make_unique<CMaillage>();
    m->SetFacets(2, facets);
    return m;
}

TEST_F(KernelFilesTest, GeometryFileFollowsTheMeshSettings)
{
    struct Case {
        const char* mesh3;
        const char* oriented;
        double nz;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // When the orientation setting is on, the facets facing down are left out, so the mesh3 list
    // is empty and the surface form has no spole. When it is off, the same facets are kept and
    // nbfct is 2.
    const std::vector<Case> cases = {
        {"1", "1", -1.0, {"type\t = mesh3", "nbfct = 0", "fct\t = "}, {"spole"}},
        {"0", "1", -1.0, {"model = surface"}, {"spole", "mesh3"}},
        {"1", "0", -1.0, {"nbfct = 2"}, {}},
        {"0", "0", 1.0, {"type\t = spole", "deg\t = 1 1", "nbloop =\t0"}, {"mesh3"}},
    };
    for (const auto& c : cases) {
        Drawing local;
        SetInt("Preferences\\Avances", "UseMesh3", c.mesh3[0] - '0');
        SetInt("Preferences\\Avances", "MaillageOriente", c.oriented[0] - '0');
        local.Add(TwoFacetMesh(c.nz));
        kernel::GeomSource source;
        std::strcpy(source.path, TempFile("mesh.geo").c_str());
        ASSERT_EQ(WriteKernelGeometryFile(local.doc, source), 0);
        const std::string text = ReadText(source.path);
        // The CR LF is part of the search, so the text must end its line; for the fct entry this
        // shows that nothing follows the equals sign.
        for (const auto& p : c.present)
            EXPECT_NE(text.find(p + "\r\n"), std::string::npos) << c.mesh3 << c.oriented << p;
        for (const auto& a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << c.mesh3 << c.oriented << a;
    }
}

TEST_F(KernelFilesTest, GeometryWithoutSelectedSurfaceMakesNoFile)
{
    d.Add(TwoFacetMesh(1.0), false);
    d.Rectangle(0, 0, 5, 5);
    kernel::GeomSource source;
    std::strcpy(source.path, TempFile("none.geo").c_str());
    // Clears a leftover from an earlier run, so that a file found afterwards can have been made by
    // this call alone.
    std::remove(source.path);
    EXPECT_EQ(WriteKernelGeometryFile(d.doc, source), -1);
    EXPECT_FALSE(fs::exists(source.path));
}

TEST_F(KernelFilesTest, ZoneCurvesAndRestrictionSurfacesOnlyWhenAsked)
{
    // The selected mesh is the one to machine. With avoidance on, the unselected one next to it
    // becomes the restriction surface that the first check looks for.
    d.Add(TwoFacetMesh(1.0));
    d.Add(TwoFacetMesh(1.0), false);
    d.doc.m_machining.zoneActive = 1;
    d.doc.m_machining.avoidRestrictionSurfaces = 1;
    kernel::GeomSource source;
    std::strcpy(source.path, TempFile("zone.geo").c_str());
    ASSERT_EQ(WriteKernelGeometryFile(d.doc, source), 0);
    std::string text = ReadText(source.path);
    EXPECT_NE(text.find("model = contain_surf"), std::string::npos);
    EXPECT_EQ(text.find("contain_string"), std::string::npos);  // no curve selected

    // A selected curve is what the zone option was waiting for: the same call on the same path now
    // adds the contain_string section.
    d.Rectangle(0, 0, 5, 5);
    ASSERT_EQ(WriteKernelGeometryFile(d.doc, source), 0);
    text = ReadText(source.path);
    EXPECT_NE(text.find("model = contain_string\r\n\r\ntype\t = string\r\nnbpts = "), std::string::npos);
}

TEST(ToolpathFileTest, BlocksBecomePassesAndDamagedFilesFail)
{
    struct Case {
        const char* name;
        const char* text;
        int result;
        std::vector<int> counts;
    };
    const std::vector<Case> cases = {
        {"two blocks", "# toolpath\n3\t1\n0 0 5\n1 0 5\n2 0 5\n2\t2\n2 0 5\n2 0 1\n", 0, {3, 2}},
        {"short of a block's points", "# toolpath\n3\t2\n0 0 5\n1 0 5\n", -1, {}},
        {"non-finite coordinate", "# toolpath\n2\t2\n0 0 5\nnan 0 5\n", -1, {}},
        {"infinite coordinate", "# toolpath\n2\t2\n0 0 5\n1 inf 5\n", -1, {}},
    };
    for (const auto& c : cases) {
        const std::string path = TempFile("read.prc");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before it is read.
        std::ofstream(path, std::ios::binary) << c.text;
        PassList list;
        // Four passes are there beforehand to show that reading replaces the contents. After a
        // failure the list must be empty, with neither the old passes nor the part read before the
        // damage.
        list.passes.resize(4);
        EXPECT_EQ(ReadKernelToolpathFile(path, &list), c.result) << c.name;
        ASSERT_EQ(list.GetPassCount(), static_cast<int>(c.counts.size())) << c.name;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(list.passes[i].GetPointCount(), c.counts[i]);
            // The toolpath file carries points but no feed, so the reader leaves it at zero.
            EXPECT_EQ(list.passes[i].feed, 0.0);
        }
    }
    PassList list;
    EXPECT_EQ(ReadKernelToolpathFile(TempFile("missing.prc"), &list), -1);
}

// The position is the sum of the weights of the finished phases plus the current weight times the
// fraction. With 20, 50 and 30, phase 1 half done gives 20 + 0.5 * 50 = 45. A phase number below 0
// or from the count upwards gives 0.
TEST(KernelProgressTest, PositionFromPhasesAndWeights)
{
    struct Case {
        int count, current;
        double fraction;
        int expected;
    };
    const std::vector<Case> cases = {
        {3, 0, 0.5, 10}, {3, 1, 0.5, 45}, {3, 2, 1.0, 100}, {3, -1, 0.5, 0}, {3, 3, 0.5, 0}, {3, 7, 0.5, 0},
    };
    for (const auto& c : cases) {
        kernel::ProgressState s;
        s.phaseCount = c.count;
        s.currentPhase = c.current;
        s.fraction = c.fraction;
        s.weights[0] = 20;
        s.weights[1] = 50;
        s.weights[2] = 30;
        EXPECT_EQ(KernelProgressPosition(s), c.expected) << c.current << " " << c.fraction;
    }
}

std::unique_ptr<CSurfaceNurbs> Patch() { return BulgePatch(); }

class Compute3DTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TempFile("cfao");
        fs::create_directories(folder);
        // The job files go to this folder, so the tests can look for them there and can provoke a
        // write failure by changing the setting.
        SetSetting("Temp", "Path", folder);
        SetInt("Preferences\\Avances", "UseMesh3", 0);
        SetInt("Preferences\\Avances", "MaillageOriente", 0);
        InitMachiningRecord(d.doc.m_machining);
        MachiningRecord& r = d.doc.m_machining;
        r.kind = 2;
        Tool(r.finishingTool, 2, 6.0);
        r.finishingMethod = 0;
        r.finishingTolerance = 0.05;
        r.scallopHeight = 0.2;
        r.finishingCutting.feed = 10.0;
        r.finishingCutting.plungeFeed = 2.0;
        r.finishingCutting.spindleSpeed = 12000.0;
        const double size[3] = {40.0, 40.0, 20.0};
        d.doc.SetStockSize(size);
    }
    Drawing d;
    std::string folder;
};

TEST_F(Compute3DTest, NurbsPatchFinishedByTheKernel)
{
    d.Add(Patch());
    ASSERT_EQ(Compute3DToolpath(d.doc), 0) << (d.messages.texts.empty() ? "" : d.messages.texts.back());
    ASSERT_GE(d.doc.m_lastToolpath, 0);
    auto* t = static_cast<CTrajectoire3D*>(d.doc.GetEntity(d.doc.m_lastToolpath));
    ASSERT_EQ(t->GetType(), kEntTrajectoire3D);
    // A finishing alone fills the middle list; the other two stay empty.
    EXPECT_EQ(t->GetPassList(0)->GetPassCount(), 0);
    EXPECT_GT(t->GetPassList(1)->GetPassCount(), 0);
    EXPECT_EQ(t->GetPassList(2)->GetPassCount(), 0);
    EXPECT_EQ(t->GetSurfaceCount(), 1);
    // The passes follow the bulge: some point rises clearly above the border.
    double top = -1e9;
    for (const auto& p : t->GetPassList(1)->passes)
        for (int i = 0; i < p.GetPointCount(); ++i)
            top = std::max(top, p.GetPoint(i)[2]);
    EXPECT_GT(top, -6.0);
    // The digit in the name is the job number: the finishing writes mrdl1.prm, and no roughing
    // file may appear.
    EXPECT_TRUE(fs::exists(folder + "/mrdl1.prm"));
    EXPECT_TRUE(fs::exists(folder + "/mrdl.geo"));
    EXPECT_FALSE(fs::exists(folder + "/mrdl0.prm"));
    EXPECT_GT(d.doc.m_machining.finishingTime, 0.0);
}

TEST_F(Compute3DTest, FailuresAddNothingAndAreShown)
{
    // No surface selected.
    d.Rectangle(0, 0, 5, 5);
    // Counted with the rectangle already drawn, so after the patch is added the expected number is
    // before + 1.
    const int before = d.doc.GetEntityCount();
    EXPECT_EQ(Compute3DToolpath(d.doc), -1);
    EXPECT_EQ(d.doc.GetEntityCount(), before);
    EXPECT_FALSE(d.messages.texts.empty());

    // A kernel refusal (a tool without diameter) names the value in words and where to change it.
    d.Add(Patch());
    d.doc.m_machining.finishingTool.diameter = 0.0;
    // Earlier messages are cleared so that the count of one below belongs to this call.
    d.messages.texts.clear();
    EXPECT_EQ(Compute3DToolpath(d.doc), -1);
    EXPECT_EQ(d.doc.GetEntityCount(), before + 1);
    ASSERT_EQ(d.messages.texts.size(), 1u);
    EXPECT_NE(d.messages.texts[0].find("le diamètre de l'outil (0) ne convient pas"), std::string::npos)
        << d.messages.texts[0];
    EXPECT_NE(d.messages.texts[0].find("magasin d'outils"), std::string::npos) << d.messages.texts[0];

    // A folder that cannot be written.
    SetSetting("Temp", "Path", folder + "/missing");
    d.messages.texts.clear();
    EXPECT_EQ(Compute3DToolpath(d.doc), -1);
    ASSERT_EQ(d.messages.texts.size(), 1u);
    // The tool still has no diameter at this point, so a single message naming the folder also
    // shows that the write failure is reported before the kernel can refuse the tool.
    EXPECT_NE(d.messages.texts[0].find(folder + "/missing"), std::string::npos);
}

}  // namespace
