// The time estimate and the speed update of a computed toolpath.
#include <gtest/gtest.h>

#include "editor/machining/MachiningTime.h"
#include "MachiningTestSupport.h"
#include "platform/profile/Profile.h"

using namespace mtest;

namespace {

// Builds toolpaths from hand-made passes and checks the times, feeds and cutting values that
// EstimateMachiningTime and UpdateToolpathSpeeds leave behind. The fixture puts the rapid speeds
// and the time coefficient in the settings and the cutting values in the document's machining
// record. An estimate reads all of these, writes the two times into the record it is given, and
// copies feeds and values to the toolpath. UpdateToolpathSpeeds is the narrower path for a
// toolpath that is already computed. Points are flat x, y, z triples, and pass kind 1 is a rapid,
// 2 a cut and 3 a plunge.
ToolPass Pass(int kind, std::vector<double> points)
{
    ToolPass p;
    p.kind = kind;
    p.points = std::move(points);
    return p;
}

// A toolpath of the given kind whose pass lists hold the given passes.
int AddToolpath(Drawing& d, int kind, int crossRecut, const std::vector<std::vector<ToolPass>>& lists)
{
    auto path = std::make_unique<CTrajectoire3D>();
    // Starts from the toolpath's own defaults, so that only the kind and the rest-job flag differ
    // from a new one.
    MachiningRecord r = *path->GetMachiningRecord();
    r.kind = kind;
    r.crossRecut = crossRecut;
    path->SetMachiningRecord(r);
    // The position of a list gives its role: 0 is roughing, 1 finishing and 2 the rest job.
    for (std::size_t i = 0; i < lists.size(); ++i)
        path->GetPassList(static_cast<int>(i))->passes = lists[i];
    // The document owns the toolpath from here on, so the tests get it back through its index. It
    // is added unselected.
    return d.Add(std::move(path), false);
}

// Speeds are passed as text so that a test can also store an empty or unreadable one. The estimate
// multiplies them by 1000 to get mm/s.
void SetRapids(const std::string& x, const std::string& y, const std::string& z)
{
    platform::Profile machine("Rastor");
    machine.WriteString("Vitesses", "VitRapideX", x);
    machine.WriteString("Vitesses", "VitRapideY", y);
    machine.WriteString("Vitesses", "VitRapideZ", z);
}

class MachiningTime : public ::testing::Test {
protected:
    // Settings outlive a test while the Drawing is made anew for each, so the speeds and the
    // coefficient are written again every time. Without this, the unusable speeds of
    // MissingRapidSpeedsCountNothing would reach the tests that run after it.
    void SetUp() override
    {
        SetRapids("0.05", "0.05", "0.01");  // 50, 50 and 10 mm/s
        SetSetting("Preferences\\Avances", "CoeffTime", "1.0");
        MachiningRecord& r = d.doc.m_machining;
        // The first three values are spindle speed, plunge feed and feed. Roughing and finishing
        // differ in all three, so a mix-up shows in the results.
        r.roughingCutting = {12000, 1.0, 5.0, 0, 0, 0, 0};
        r.finishingCutting = {18000, 2.0, 10.0, 0, 0, 0, 0};
        std::strcpy(r.materialName, "Bois");
    }
    Drawing d;
};

}  // namespace

TEST_F(MachiningTime, FeedsAndRapidsGiveTheTimesTimesTheCoefficient)
{
    const ToolPass finishing = Pass(2, {0, 0, 0, 60, 0, 0, 60, 40, 0});  // 100 mm
    // The axes move together and the slowest one sets the time: X takes 100 / 50 = 2 s, Y 50 / 50
    // = 1 s and Z 10 / 10 = 1 s.
    const ToolPass rapid = Pass(1, {0, 0, 0, 100, 50, 10});              // X decides: 2 s
    const ToolPass plunge = Pass(3, {0, 0, 0, 0, 0, -4});                // 4 mm at 2 mm/s
    const struct {
        const char* coeff;
        int kind;
        int crossRecut;
        // In the rest-job case the finishing time is 10 + 10 + 4 / 2 = 22 s. For kind 3, the same
        // 100 mm in list 0 run at the roughing feed of 5, so 20 s plus the 2 s rapid give 22.
        std::vector<std::vector<ToolPass>> lists;
        double roughing, finishing;
    } cases[] = {
        {"1.0", 2, 0, {{}, {finishing}}, 0.0, 10.0},
        {"1.5", 2, 0, {{}, {finishing}}, 0.0, 15.0},
        {"1.0", 1, 0, {{rapid}}, 2.0, 0.0},
        {"1.0", 2, 1, {{}, {finishing}, {finishing, plunge}}, 0.0, 22.0},  // rest job too
        {"1.0", 2, 0, {{}, {finishing}, {finishing}}, 0.0, 10.0},          // no rest job
        {"1.0", 3, 0, {{finishing, rapid}, {plunge}}, 22.0, 2.0},
        {"1.0", 12, 0, {{}, {finishing}}, 0.0, 0.0},                      // 2D: no time
    };
    for (const auto& c : cases) {
        SetSetting("Preferences\\Avances", "CoeffTime", c.coeff);
        const int index = AddToolpath(d, c.kind, c.crossRecut, c.lists);
        // The same record serves every case, so the times must be replaced, not added up. Kind 12
        // still returns 0 and sets both times back to zero after the 22 and 2 of the case before.
        ASSERT_EQ(EstimateMachiningTime(d.doc, index, &d.doc.m_machining), 0);
        EXPECT_NEAR(d.doc.m_machining.roughingTime, c.roughing, 1e-9) << c.kind << " " << c.coeff;
        EXPECT_NEAR(d.doc.m_machining.finishingTime, c.finishing, 1e-9) << c.kind << " " << c.coeff;
    }
}

TEST_F(MachiningTime, PassesTakeTheirFeedAndTheToolpathTheValues)
{
    // Kind 3 with the rest-job flag uses all three lists, so one estimate covers each choice of
    // feed.
    const int index = AddToolpath(d, 3, 1,
                                  {{Pass(2, {0, 0, 0, 1, 0, 0}), Pass(1, {0, 0, 0, 1, 0, 0})},
                                   {Pass(3, {0, 0, 0, 0, 0, -1})},
                                   {Pass(2, {0, 0, 0, 1, 0, 0})}});
    ASSERT_EQ(EstimateMachiningTime(d.doc, index, &d.doc.m_machining), 0);
    auto* path = static_cast<CTrajectoire3D*>(d.doc.GetEntity(index));
    EXPECT_DOUBLE_EQ(path->GetPassList(0)->passes[0].feed, 5.0);   // roughing feed
    EXPECT_DOUBLE_EQ(path->GetPassList(0)->passes[1].feed, 0.0);   // rapids keep theirs
    EXPECT_DOUBLE_EQ(path->GetPassList(1)->passes[0].feed, 2.0);   // finishing plunge feed
    EXPECT_DOUBLE_EQ(path->GetPassList(2)->passes[0].feed, 10.0);  // rest job: finishing feed
    // The toolpath had its default record until the estimate; the values, times and material
    // checked here were copied from the document's record.
    const MachiningRecord& e = *path->GetMachiningRecord();
    EXPECT_DOUBLE_EQ(e.roughingCutting.spindleSpeed, 12000.0);
    EXPECT_DOUBLE_EQ(e.finishingCutting.feed, 10.0);
    EXPECT_DOUBLE_EQ(e.roughingTime, d.doc.m_machining.roughingTime);
    EXPECT_DOUBLE_EQ(e.finishingTime, d.doc.m_machining.finishingTime);
    EXPECT_STREQ(e.materialName, "Bois");
}

TEST_F(MachiningTime, MissingRapidSpeedsCountNothing)
{
    // Empty, not a number and zero: with no usable speed the move counts 0 s instead of a division
    // by zero. With the fixture's speeds it would take 2 s.
    SetRapids("", "abc", "0");
    const int index = AddToolpath(d, 1, 0, {{Pass(1, {0, 0, 0, 100, 50, 10})}});
    ASSERT_EQ(EstimateMachiningTime(d.doc, index, &d.doc.m_machining), 0);
    EXPECT_DOUBLE_EQ(d.doc.m_machining.roughingTime, 0.0);
}

TEST_F(MachiningTime, SpeedUpdateCarriesOnlySpindleSpeedsAndMaterial)
{
    const int index = AddToolpath(d, 3, 0, {{Pass(2, {0, 0, 0, 10, 0, 0})}, {Pass(2, {0, 0, 0, 10, 0, 0})}});
    ASSERT_EQ(EstimateMachiningTime(d.doc, index, &d.doc.m_machining), 0);
    auto* path = static_cast<CTrajectoire3D*>(d.doc.GetEntity(index));
    // A copy, not a reference, because the update below changes the toolpath's record in place.
    const MachiningRecord before = *path->GetMachiningRecord();

    MachiningRecord edited = d.doc.m_machining;
    // Feeds of 7 and 8 and times of 99 occur nowhere else, so any of them carried over by mistake
    // would fail the checks below.
    edited.roughingCutting = {9000, 7.0, 7.0, 0, 0, 0, 0};
    edited.finishingCutting = {24000, 8.0, 8.0, 0, 0, 0, 0};
    edited.roughingTime = edited.finishingTime = 99.0;
    std::strcpy(edited.materialName, "Alu");
    ASSERT_EQ(UpdateToolpathSpeeds(d.doc, index, &edited), 0);
    const MachiningRecord& after = *path->GetMachiningRecord();
    EXPECT_DOUBLE_EQ(after.roughingCutting.spindleSpeed, 9000.0);
    EXPECT_DOUBLE_EQ(after.finishingCutting.spindleSpeed, 24000.0);
    EXPECT_STREQ(after.materialName, "Alu");
    EXPECT_DOUBLE_EQ(after.roughingCutting.feed, before.roughingCutting.feed);
    EXPECT_DOUBLE_EQ(after.finishingCutting.plungeFeed, before.finishingCutting.plungeFeed);
    EXPECT_DOUBLE_EQ(after.roughingTime, before.roughingTime);
    EXPECT_DOUBLE_EQ(after.finishingTime, before.finishingTime);
    // The feed already given to the passes stays as well, so the stored times still fit the
    // toolpath.
    EXPECT_DOUBLE_EQ(path->GetPassList(0)->passes[0].feed, 5.0);

    // Kind 2: the roughing speed is not the toolpath's.
    const int finishingOnly = AddToolpath(d, 2, 0, {{}, {Pass(2, {0, 0, 0, 1, 0, 0})}});
    ASSERT_EQ(UpdateToolpathSpeeds(d.doc, finishingOnly, &edited), 0);
    const MachiningRecord& f =
        *static_cast<CTrajectoire3D*>(d.doc.GetEntity(finishingOnly))->GetMachiningRecord();
    EXPECT_DOUBLE_EQ(f.roughingCutting.spindleSpeed, 0.0);
    EXPECT_DOUBLE_EQ(f.finishingCutting.spindleSpeed, 24000.0);
}

TEST_F(MachiningTime, AnEntityThatIsNotAToolpathChangesNothing)
{
    const int line = d.Rectangle(0, 0, 1, 1, false);
    // A marker value: a refused call must leave the caller's record as it was, not reset the
    // times. Index 999 lies past the end of the document.
    d.doc.m_machining.roughingTime = 7.0;
    EXPECT_EQ(EstimateMachiningTime(d.doc, line, &d.doc.m_machining), -1);
    EXPECT_EQ(EstimateMachiningTime(d.doc, 999, &d.doc.m_machining), -1);
    EXPECT_EQ(UpdateToolpathSpeeds(d.doc, line, &d.doc.m_machining), -1);
    EXPECT_DOUBLE_EQ(d.doc.m_machining.roughingTime, 7.0);
}
