// Pasting a clipboard metafile: the shapes its records make, the refusal of
// damaged or hostile bytes, and the one selected group in one undo step.
#include "DocTestSupport.h"
#include "EmfBuilder.h"

#include "editor/document/MetafileImport.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Palette.h"
#include "editor/entities/PointCao.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testdoc;
using testemf::EmfBuilder;

namespace {

// The return value is checked with EXPECT, not ASSERT, so the shapes come back even when that
// check fails. Indexing the result needs a size check of its own.
std::vector<metafile::Shape> Read(const std::vector<unsigned char>& bytes, bool expectRead = true)
{
    std::vector<metafile::Shape> shapes;
    EXPECT_EQ(metafile::ReadMetafile(bytes.data(), bytes.size(), shapes), expectRead);
    return shapes;
}

TEST(MetafileRead, TextModeRectangleIsUprightWithItsLowerEdgeAtZero)
{
    // 1000 pixels for 100 mm: 0.1 mm a pixel.
    const auto shapes = Read(EmfBuilder().Rectangle(100, 200, 300, 600).End().bytes);
    ASSERT_EQ(shapes.size(), 1u);
    // Points are x, y, z triples, and the fifth repeats the first to close the outline. X is
    // scaled only: 100 pixels give 10 mm and 300 give 30. Y is turned upward from the lowest edge:
    // the top at 200 gives (600 - 200) * 0.1 = 40 and the bottom at 600 gives 0.
    const std::vector<double> expected = {10, 40, 0, 30, 40, 0, 30, 0, 0, 10, 0, 0, 10, 40, 0};
    ASSERT_EQ(shapes[0].points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(shapes[0].points[i], expected[i], 1e-9) << i;
    EXPECT_EQ(shapes[0].kind, metafile::Shape::kPolyline);
}

TEST(MetafileRead, RecordsMakeTheirShapes)
{
    struct Case {
        const char* name;
        // Held without its end record, which the loop appends.
        EmfBuilder emf;
        std::vector<metafile::Shape::Kind> kinds;
    };
    // The chained calls return a reference to a temporary that is still alive while its case is
    // built, so std::move takes over its bytes instead of copying them. Poly-Beziers need 3n + 1
    // points: four make one curve, three make none, and the read still succeeds. In the filled
    // case the single polyline expected is the one drawn after the path.
    const Case cases[] = {
        {"zero line-to is a point", std::move(EmfBuilder().MoveTo(50, 50).LineTo(50, 50)),
         {metafile::Shape::kPoint}},
        {"line-to", std::move(EmfBuilder().MoveTo(50, 50).LineTo(80, 50)), {metafile::Shape::kPolyline}},
        {"bezier", std::move(EmfBuilder().PolyBezier({{0, 0}, {10, 10}, {20, 10}, {30, 0}})),
         {metafile::Shape::kBezier}},
        {"bezier of a wrong count is skipped", std::move(EmfBuilder().PolyBezier({{0, 0}, {10, 10}, {20, 0}})), {}},
        {"filled path leaves nothing",
         std::move(EmfBuilder()
                       .Add(U_EMRBEGINPATH_set())
                       .MoveTo(0, 0)
                       .LineTo(100, 0)
                       .LineTo(100, 100)
                       .Add(U_EMRCLOSEFIGURE_set())
                       .Add(U_EMRENDPATH_set())
                       .Add(U_EMRFILLPATH_set(rectl_set(point32_set(0, 0), point32_set(100, 100))))
                       .Polyline({{0, 0}, {5, 5}})),
         {metafile::Shape::kPolyline}},
        {"stroked path stays",
         std::move(EmfBuilder()
                       .Add(U_EMRBEGINPATH_set())
                       .MoveTo(0, 0)
                       .LineTo(100, 0)
                       .Add(U_EMRENDPATH_set())
                       .Add(U_EMRSTROKEPATH_set(rectl_set(point32_set(0, 0), point32_set(100, 100))))),
         {metafile::Shape::kPolyline}},
        {"ended path never used is dropped at the end",
         std::move(EmfBuilder().Add(U_EMRBEGINPATH_set()).Rectangle(0, 0, 9, 9).Add(U_EMRENDPATH_set())), {}},
        {"flat ellipse is skipped", std::move(EmfBuilder().Ellipse(0, 10, 40, 10)), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // End appends to the builder and the case is const, so the end record goes on a copy.
        EmfBuilder emf = c.emf;
        const auto shapes = Read(emf.End().bytes);
        std::vector<metafile::Shape::Kind> kinds;
        for (const auto& s : shapes)
            kinds.push_back(s.kind);
        // Comparing whole vectors checks the number and order of the shapes as well as their
        // kinds.
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(MetafileRead, EllipseIsACircleOnItsHeightStretchedAlongX)
{
    // One pixel a millimetre: a 40 x 20 mm box.
    const auto shapes = Read(EmfBuilder(100, 100).Ellipse(0, 0, 40, 20).End().bytes);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].kind, metafile::Shape::kEllipse);
    // The radii are half the box: 20 / 2 = 10 in height and 40 / 2 = 20 in width. The first
    // coordinate is the centre's x, (0 + 40) / 2 = 20.
    EXPECT_DOUBLE_EQ(shapes[0].radiusY, 10.0);
    EXPECT_DOUBLE_EQ(shapes[0].radiusX, 20.0);
    EXPECT_DOUBLE_EQ(shapes[0].points[0], 20.0);
}

TEST(MetafileRead, PenStyleWidthAndBackgroundColour)
{
    const platform::gfx::COLORREF bg = PaletteGetCaoBackground();
    const int bgIndex = PaletteNearestBasicColour(bg);
    // The nearest palette entry may differ from the background, and then the substitution checked
    // below would have nothing to act on.
    if (PaletteGetColour(bgIndex) != bg)
        GTEST_SKIP() << "the background is not a palette colour";
    const U_COLORREF colour = colorref3_set(platform::gfx::GetRValue(bg), platform::gfx::GetGValue(bg), platform::gfx::GetBValue(bg));
    const auto shapes =
        Read(EmfBuilder(100, 100).Pen(U_PS_DASHDOT, 0, colour).Polyline({{0, 0}, {9, 9}}).End().bytes);
    ASSERT_EQ(shapes.size(), 1u);
    // The pen asks for the background's own index, so another must come back: 0, or 7 when the
    // background is itself 0.
    EXPECT_EQ(shapes[0].colour, bgIndex != 0 ? 0 : 7) << "never drawn in the background's colour";
    EXPECT_EQ(shapes[0].lineType, 2);
    // Every paste starts again with the initial pen.
    const auto next = Read(EmfBuilder().Polyline({{0, 0}, {9, 9}}).End().bytes);
    EXPECT_EQ(next[0].lineType, 0);
    EXPECT_EQ(next[0].widthIndex, 2);
}

TEST(MetafileRead, ZeroExtentsLeaveTheMappingAndNothingIsNotANumber)
{
    // The window extents are 0 in both rounds, and in the second the header also gives a device of
    // 0 pixels. Used unchecked as divisors, they would put infinities or NaN into the coordinates.
    for (bool zeroDevice : {false, true}) {
        EmfBuilder emf(zeroDevice ? 0 : 100, 100);
        emf.MapMode(U_MM_ANISOTROPIC)
            .Add(U_EMRSETWINDOWEXTEX_set(sizel_set(0, 0)))
            .Add(U_EMRSETVIEWPORTEXTEX_set(sizel_set(10, 10)))
            .Rectangle(0, 0, 10, 10)
            .Ellipse(0, 0, 10, 10);
        // Read expects success, so zero extents are no reason to refuse the metafile. The number
        // of shapes is left open.
        const auto shapes = Read(emf.End().bytes);
        for (const auto& s : shapes)
            for (double v : s.points)
                EXPECT_TRUE(std::isfinite(v));
    }
}

// Damaged and hostile metafiles are refused whole: no shape at all.
TEST(MetafileRead, DamagedOrHostileMetafilesAreRefused)
{
    const std::vector<unsigned char> good =
        EmfBuilder().Rectangle(0, 0, 10, 10).Polyline({{0, 0}, {5, 5}, {9, 0}}).End().bytes;
    auto patched = [&](size_t at, std::uint32_t value) {
        auto b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    const size_t header = U_SIZE_EMRHEADER;  // libuemf's header has no description
    // A record begins with its type and then its size, four bytes each, hence rect + 4 for the
    // size field. The records lie without gaps: header, rectangle, polyline, end.
    const size_t rect = header, poly = header + sizeof(U_EMRRECTANGLE);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // Stopping at poly + 12 keeps the polyline's type and size but cuts its body, and dropping 20
    // bytes removes exactly the end record. A size of 26 still fits in the bytes left, so
    // alignment is the rule it breaks.
    std::vector<Case> cases = {
        {"empty", {}},
        {"cut in a record", std::vector<unsigned char>(good.begin(), good.begin() + poly + 12)},
        {"cut before the end record", std::vector<unsigned char>(good.begin(), good.end() - 20)},
        {"no header first", std::vector<unsigned char>(good.begin() + header, good.end())},
        {"record larger than the bytes left", patched(rect + 4, 0x7FFFFFF0u)},
        {"record size zero", patched(rect + 4, 0)},
        {"record size not a multiple of 4", patched(rect + 4, 26)},
        {"point count beyond its record", patched(poly + offsetof(U_EMRPOLYLINE, cptl), 0xFFFFFFFFu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // It starts with one shape inside, so the empty check proves that a refusal clears the
        // output and does not merely add nothing.
        std::vector<metafile::Shape> shapes{metafile::Shape{}};
        EXPECT_FALSE(metafile::ReadMetafile(c.bytes.data(), c.bytes.size(), shapes));
        EXPECT_TRUE(shapes.empty());
    }
    std::vector<metafile::Shape> shapes;
    // The intact bytes are accepted, which ties the refusals above to the damage.
    EXPECT_TRUE(metafile::ReadMetafile(good.data(), good.size(), shapes));
    metafile::Limits few;
    // The rectangle reads as 5 points and the polyline adds 3, so the 8 together exceed the limit.
    few.maxPoints = 5;
    EXPECT_FALSE(metafile::ReadMetafile(good.data(), good.size(), shapes, few)) << "point limit";
    few = {};
    few.maxBytes = good.size() - 1;
    EXPECT_FALSE(metafile::ReadMetafile(good.data(), good.size(), shapes, few)) << "size limit";
}

// ---- Through the document ----

class FakeClipboard : public IClipboard {
public:
    std::string type;
    std::vector<unsigned char> bytes;
    // An empty type stands for an empty clipboard, so even a query for an empty name gets no.
    bool HasData(const std::string& t) const override { return !type.empty() && t == type; }
    std::vector<unsigned char> Data(const std::string& t) const override
    {
        return t == type ? bytes : std::vector<unsigned char>{};
    }
};

struct Paste : ::testing::Test {
    DocFixture f;
    FakeClipboard clipboard;
    void SetUp() override { f.doc->SetClipboard(&clipboard); }
    bool UndoEnabled()
    {
        DocCmdUI ui;
        f.doc->OnUpdateEditUndo(ui);
        return ui.enabled;
    }
};

TEST_F(Paste, MetafileBecomesOneSelectedGroupUndoneInOneStep)
{
    f.doc->AddEntity(MakeSquare(0, 0, 5));
    f.doc->SelectEntity(0, false);
    clipboard.type = "image/x-emf";
    // After the square at index 0 the records make a rectangle at 1, a point at 2 and an ellipse
    // at 3. The group follows its members at 4, which gives the count of 5.
    clipboard.bytes =
        EmfBuilder(100, 100).Rectangle(0, 0, 10, 10).MoveTo(0, 0).LineTo(0, 0).Ellipse(0, 0, 40, 20).End().bytes;
    DocCmdUI ui;
    f.doc->OnUpdatePasteMetafile(ui);
    EXPECT_TRUE(ui.enabled);
    f.doc->PasteMetafile();
    ASSERT_EQ(f.doc->GetEntityCount(), 5);
    auto* group = dynamic_cast<CGroupe*>(f.doc->GetEntity(4));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetCount(), 3);
    EXPECT_EQ(GroupDisagreements(*f.doc), "");
    EXPECT_EQ(f.doc->GetEntity(0)->GetSelectionState(), 0) << "the selection is replaced by the group";
    EXPECT_EQ(f.doc->GetEntity(4)->GetSelectionState(), 1);
    EXPECT_NE(dynamic_cast<CPointCao*>(f.doc->GetEntity(2)), nullptr);
    auto* ellipse = dynamic_cast<CArcCercle*>(f.doc->GetEntity(3));
    ASSERT_NE(ellipse, nullptr);
    ellipse->ComputeExtents();
    // The extents run xmin, xmax, ymin, ymax, so these differences are the width and the height.
    const double* box = ellipse->GetExtents();
    EXPECT_NEAR(box[1] - box[0], 40.0, 1e-6);
    EXPECT_NEAR(box[3] - box[2], 20.0, 1e-6);
    f.doc->OnEditUndo();
    // Undo marks entities deleted and leaves them in the store. One call must mark indices 1 to 4,
    // the shapes and their group, while the square added before the paste survives.
    for (int i = 1; i < f.doc->GetEntityCount(); ++i)
        EXPECT_TRUE(f.doc->GetEntity(i)->IsDeleted()) << i;
    EXPECT_FALSE(f.doc->GetEntity(0)->IsDeleted());
}

TEST_F(Paste, UnreadableOrAbsentMetafileAddsNothingAndTakesNoStep)
{
    auto damaged = EmfBuilder().Rectangle(0, 0, 10, 10).End().bytes;
    // The end record is 20 bytes long, so losing 8 cuts into it and leaves the rectangle whole.
    damaged.resize(damaged.size() - 8);
    struct Case {
        const char* name;
        std::string type;
        std::vector<unsigned char> bytes;
    };
    // The last case is a well-formed metafile of header and end alone. With nothing to draw it
    // gets the same message as damaged bytes.
    const Case cases[] = {
        {"nothing on the clipboard", "", {}},
        {"damaged", "image/emf", damaged},
        {"nothing drawable", "image/emf", EmfBuilder().End().bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.type = c.type;
        clipboard.bytes = c.bytes;
        // Cleared for each case so that the comparison below proves exactly one message. The texts
        // are not cleared, so their last element is read.
        f.messages.ids.clear();
        f.doc->PasteMetafile();
        EXPECT_EQ(f.doc->GetEntityCount(), 0);
        EXPECT_FALSE(UndoEnabled());
        EXPECT_EQ(f.messages.ids, std::vector<int>{CCaoDoc::kMsgClipboardUnreadable});
        EXPECT_EQ(f.messages.texts.back(), "Le presse-papiers ne contient pas de dessin lisible.");
    }
}

TEST_F(Paste, MachiningModuleNeitherPastesNorOffersIt)
{
    clipboard.type = "image/x-emf";
    clipboard.bytes = EmfBuilder().Rectangle(0, 0, 10, 10).End().bytes;
    // The flag is shared by the whole process, so it goes back to 0 before the checks. The
    // clipboard holds a readable metafile, which leaves the module as the reason for the refusal.
    GetCaoAppServices().moduleFlag = 1;
    DocCmdUI ui;
    f.doc->OnUpdatePasteMetafile(ui);
    f.doc->PasteMetafile();
    GetCaoAppServices().moduleFlag = 0;
    EXPECT_FALSE(ui.enabled);
    EXPECT_EQ(f.doc->GetEntityCount(), 0);
}

}  // namespace
