// The machining order and its report, the machinings linked to the CAD
// layers, and the output to the machine-control program.
#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "MachiningTestSupport.h"
#include "control/core/PcbFile.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/MachiningOrder.h"

namespace {

using namespace mtest;

// The application services, the wizard entries and the report dialog are process-wide, so they are
// put back to neutral both before and after each test. The callbacks capture locals of the test by
// reference; one left installed would be called later with dangling references.
struct Fixture : ::testing::Test {
    Drawing d;
    // The lists the dialog callbacks were given, one entry per call. The callbacks copy the list
    // here before they change it, so this shows what the report offered and not what came back.
    std::vector<std::vector<int>> shown;

    void SetUp() override
    {
        GetCaoAppServices().moduleFlag = 0;
        GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 0);
        SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", "");
        GetMachiningWizardEntries() = {};
        SetMachiningReportDialog({});
    }
    void TearDown() override
    {
        GetCaoAppServices().moduleFlag = 0;
        GetMachiningWizardEntries() = {};
        SetMachiningReportDialog({});
    }

    // A toolpath of the kind; the finishing pass list gets one pass starting
    // at start (2D kinds).
    int Toolpath(int kind, int roughSlot, int finishSlot, std::array<double, 2> start = {0, 0},
                 int layer = 0)
    {
        // The record is copied out, changed and handed back through SetMachiningRecord. The
        // trajectory must be complete in this respect before Add, because the unique_ptr is moved
        // away there; afterwards it is reached only through the returned index, as for the layer.
        auto t = std::make_unique<CTrajectoire3D>();
        MachiningRecord r = *t->GetMachiningRecord();
        r.kind = kind;
        r.roughingTool.slot = roughSlot;
        r.finishingTool.slot = finishSlot;
        t->SetMachiningRecord(r);
        PassList l;
        l.passes.resize(1);
        // Points are flat x, y, z triples: two points at height 0, the second one unit further in
        // x. A start of {90, 10} therefore ends at (91, 10), which matters where the optimiser
        // looks for the start nearest to the previous end.
        l.passes[0].points = {start[0], start[1], 0, start[0] + 1, start[1], 0};
        t->SetPasses(1, l);
        const int index = d.Add(std::move(t), false);
        d.doc.GetEntity(index)->SetLayer(layer);
        return index;
    }
};

// A toolpath on a hidden layer is not offered to the dialog but keeps its slot in the order. From
// {7, 3, 9} the dialog gets {7, 9}; the reversed {9, 7} goes back into slots 0 and 2 and gives {9,
// 3, 7}.
TEST_F(Fixture, ReportReordersOnlyTheListedMachinings)
{
    // Entities 0..9; toolpaths at 3 (hidden layer), 7 and 9.
    std::map<int, int> made;
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7 || i == 9)
            made[i] = Toolpath(9, -1, 1, {0, 0}, i == 3 ? 4 : 0);
        else
            d.Point(i, 0, 0, false);
    }
    // The order below names entities by literal index, so the test stops here if the insertion
    // loop did not give the toolpaths the indices 3 and 9.
    ASSERT_EQ(made[3], 3);
    ASSERT_EQ(made[9], 9);
    d.doc.SetLayerVisible(4, false);
    d.doc.GetMachiningOrder() = {7, 3, 9};

    // Cancel: the order stays as it was.
    SetMachiningReportDialog([&](CCaoDoc&, std::vector<int>& list) {
        shown.push_back(list);
        std::reverse(list.begin(), list.end());
        return false;
    });
    // The callback did reverse its list before it returned false, so an unchanged order also shows
    // that the dialog works on a separate list and not on the document's order.
    EXPECT_EQ(ShowMachiningReport(d.doc), -1);
    EXPECT_EQ(d.doc.GetMachiningOrder(), (std::vector<std::int32_t>{7, 3, 9}));

    // OK with the list reversed.
    SetMachiningReportDialog([&](CCaoDoc&, std::vector<int>& list) {
        shown.push_back(list);
        std::reverse(list.begin(), list.end());
        return true;
    });
    EXPECT_EQ(ShowMachiningReport(d.doc), 0);
    EXPECT_EQ(shown.back(), (std::vector<int>{7, 9}));
    EXPECT_EQ(d.doc.GetMachiningOrder(), (std::vector<std::int32_t>{9, 3, 7}));

    // A dialog that hands back something else than a reordering is refused.
    SetMachiningReportDialog([&](CCaoDoc&, std::vector<int>& list) {
        // As long as the offered list and made only of an index that was in it, but 9 appears
        // twice and 7 is lost. Comparing sizes or looking up each index would not be enough to
        // refuse it.
        list = {9, 9};
        return true;
    });
    EXPECT_EQ(ShowMachiningReport(d.doc), -1);
    EXPECT_EQ(d.doc.GetMachiningOrder(), (std::vector<std::int32_t>{9, 3, 7}));
}

// The stored order may be out of step with the entities: p is a point and 42 is beyond the three
// entities made here. Both are dropped, b keeps its place at the front, and a, which the order
// lacked, comes after it, giving {b, a}.
TEST_F(Fixture, ReportDropsDeletedAndAddsMissingToolpaths)
{
    const int a = Toolpath(2, -1, 1);
    const int b = Toolpath(2, -1, 1);
    const int p = d.Point(0, 0, 0, false);
    d.doc.GetMachiningOrder() = {p, b, 42};
    SetMachiningReportDialog([&](CCaoDoc&, std::vector<int>& list) {
        shown.push_back(list);
        return true;
    });
    EXPECT_EQ(ShowMachiningReport(d.doc), 0);
    EXPECT_EQ(shown.back(), (std::vector<int>{b, a}));
}

TEST_F(Fixture, NothingToReportShowsNoDialog)
{
    d.Point(0, 0, 0, false);
    bool opened = false;
    // The callback answers OK as well as recording the call, so the -1 below cannot come from a
    // cancelled dialog.
    SetMachiningReportDialog([&](CCaoDoc&, std::vector<int>&) { return opened = true; });
    EXPECT_EQ(ShowMachiningReport(d.doc), -1);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(HasReportableMachining(d.doc));
}

// The kind weighs more than the tool slot: the finishing pass with slot 3 comes before the contour
// with slot 2. Between the two roughings the slot decides, 1 before 4, although the list gave them
// the other way round.
TEST_F(Fixture, OptimiserPutsRoughingFirstThenNearestStarts)
{
    // The stock's Y size sets where the search for the nearest start begins, here the corner (0,
    // 100).
    const double size[3] = {100, 100, 10};
    d.doc.SetStockSize(size);
    const int contour = Toolpath(9, -1, 2);
    const int finish = Toolpath(2, -1, 3);
    const int rough4 = Toolpath(1, 4, -1);
    const int rough1 = Toolpath(1, 1, -1);
    std::vector<int> list = {contour, finish, rough4, rough1};
    OptimiseMachiningOrder(d.doc, list);
    EXPECT_EQ(list, (std::vector<int>{rough1, rough4, finish, contour}));

    // 2D machinings of one tool: nearest start to (0, stock Y) first, then
    // nearest to the end of the machining before.
    const int far = Toolpath(9, -1, 5, {90, 10});
    const int near = Toolpath(9, -1, 5, {5, 95});
    const int other = Toolpath(9, -1, 6, {0, 100});
    const int nearest = Toolpath(9, -1, 6, {0, 99});
    list = {far, near, other, nearest};
    OptimiseMachiningOrder(d.doc, list);
    EXPECT_EQ(list, (std::vector<int>{near, far, nearest, other}));
}

TEST(ReportTextTest, TimesAndCoefficient)
{
    struct Case {
        double t;
        const char* text;
    };
    // 3725 is 1 x 3600 + 2 x 60 + 5. Leading units that are zero are left out, fractions of a
    // second are cut and not rounded (59.9 gives 59s), and a time below one second prints a
    // question mark.
    for (const Case& c : std::vector<Case>{{3725, "\tTemps estimé :\t1h 2mn 5s\n"},
                                          {59.9, "\tTemps estimé :\t59s\n"},
                                          {61, "\tTemps estimé :\t1mn 1s\n"},
                                          {0.5, "\tTemps estimé :\t?\n"}})
        EXPECT_EQ(EstimatedTimeText(c.t), c.text) << c.t;

    Drawing d;
    auto t = std::make_unique<CTrajectoire3D>();
    MachiningRecord r = *t->GetMachiningRecord();
    r.kind = 9;
    r.roughAndFinish = 1;
    // A finishing feed of 0 beside a roughing feed of 12 must still give a printable coefficient,
    // which is 1.000.
    r.roughingCutting.feed = 12.0;
    r.finishingCutting.feed = 0.0;
    t->SetMachiningRecord(r);
    const int index = d.Add(std::move(t), false);
    const std::string text = JoinReport(BuildMachiningReport(d.doc, index));
    EXPECT_NE(text.find("\tCoefficient de vitesse en finition :\t1.000\n"), std::string::npos);
    EXPECT_NE(text.find("Contournage extérieur\n\n"), std::string::npos);
    const std::string rtf = ReportToRtf(BuildMachiningReport(d.doc, index));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. In the title, RTF writes the accented letter as its decimal Unicode number 233, and
    // the question mark after it is what a reader without Unicode support shows.
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("{\\b\\ul\\cf1 Contournage ext\\u233?rieur}"), std::string::npos);
}

// ---- Layer links ----

std::vector<std::uint8_t> LinkFile(int layer, int kind)
{
    // Builds the bytes of a link file in which a single layer is linked, so tests can put a valid
    // file on disk without going through WriteLinkTable.
    UpcLinkTable t;
    t.head = {1, 2, 3, 4};
    t.linked[layer] = 1;
    // Initialising resets the kind and the depth to 0, so both are given their values only after
    // this call.
    InitMachiningRecord(t.records[layer]);
    t.records[layer].kind = kind;
    GiveFlatTool(t.records[layer], 3.0, 3);
    t.records[layer].depth = 2.0;
    return EncodeLinkTable(t);
}

TEST_F(Fixture, LinkFileRoundTripsByteForByte)
{
    std::vector<std::uint8_t> bytes = LinkFile(6, 4);
    ASSERT_EQ(bytes.size(), kLinkTableSize);
    // The four head bytes come first, then one flag byte per layer, so layer 6 has its flag at
    // byte 4 + 6 = 10.
    EXPECT_EQ(bytes[10], 1);
    UpcLinkTable t;
    ASSERT_TRUE(DecodeLinkTable(bytes, t));
    EXPECT_EQ(t.records[6].kind, 4);
    EXPECT_EQ(EncodeLinkTable(t), bytes);
    const std::string path = TempFile("round.upc");
    ASSERT_TRUE(WriteLinkTable(d.doc, path, t));
    EXPECT_EQ(ReadBytes(path), bytes);
    // One byte less than kLinkTableSize is enough for a refusal; a table is not decoded in part.
    bytes.pop_back();
    EXPECT_FALSE(DecodeLinkTable(bytes, t));
}

// Reading is repeated often, so an unreadable file must not bring up a message each time. Three
// reads of the short file give one message; removing it is a new state and gives a second one,
// which the last read does not repeat.
TEST_F(Fixture, ShortOrMissingLinkFileReportedOncePerState)
{
    const std::string path = TempFile("short.upc");
    // Each of the 100 bytes is 1, so a partial decode would show layer 0 as linked. The flag read
    // as 0 below shows that nothing of the short file gets into the table.
    WriteBytes(path, std::vector<std::uint8_t>(100, 1));
    SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", path);
    for (int i = 0; i < 3; ++i) {
        const UpcLinkTable t = ReadLinkTable(d.doc);
        EXPECT_EQ(t.linked[0], 0);
    }
    ASSERT_EQ(d.messages.texts.size(), 1u);
    EXPECT_NE(d.messages.texts[0].find("Erreur de lecture du fichier '" + path + "'"), std::string::npos);
    fs::remove(path);
    ReadLinkTable(d.doc);
    ReadLinkTable(d.doc);
    EXPECT_EQ(d.messages.texts.size(), 2u);
}

TEST_F(Fixture, LinkedLayerPointsAreDrilledOnce)
{
    const std::string path = TempFile("links.upc");
    WriteBytes(path, LinkFile(6, 4));
    SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", path);
    // The link needs both this setting and the module flag on the next line; SetUp has switched
    // them off.
    GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 1);
    GetCaoAppServices().moduleFlag = 1;
    // The wizard's immediate computation: the 2D machining of the selection.
    GetMachiningWizardEntries().editWizard = [](CCaoDoc& doc, int step) {
        EXPECT_EQ(step, 12);
        return Compute2DMachining(doc) < 0 ? -1 : doc.m_lastToolpath;
    };
    auto onLayer = [&](int index, int layer) { d.doc.GetEntity(index)->SetLayer(layer); return index; };
    const int used = onLayer(d.Point(1, 1, 0, false), 6);
    const int free1 = onLayer(d.Point(5, 5, 0, false), 6);
    const int free2 = onLayer(d.Point(8, 2, 0, false), 6);
    onLayer(d.Point(3, 3, 0, false), 5);                        // layer not linked
    onLayer(d.Rectangle(0, 0, 10, 10, false), 6);               // a curve on a drilling layer
    const int old = Toolpath(4, -1, 2);
    // Being in the curve list of an existing toolpath is what makes the point count as machined,
    // and so keeps it out of the new drilling although it lies on the linked layer.
    static_cast<CTrajectoire3D*>(d.doc.GetEntity(old))->SetCurves(1, std::vector<std::int32_t>{used}.data());

    // Cancel at the question: nothing is made.
    d.messages.answers = {kIdCancel};
    AutoMachineLinkedLayers(d.doc);
    // The one toolpath is old, made by hand above.
    EXPECT_EQ(d.Toolpaths().size(), 1u);

    AutoMachineLinkedLayers(d.doc);
    const auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 2u);
    const auto& order = d.doc.GetMachiningOrder();
    ASSERT_EQ(order.size(), 2u);
    // The new toolpath goes to the end of the order, behind old. Its curves are sorted before the
    // comparison because the sequence of the holes is not what this test settles.
    auto* made = static_cast<CTrajectoire3D*>(d.doc.GetEntity(order[1]));
    EXPECT_EQ(made->GetMachiningRecord()->kind, 4);
    std::vector<int> drilled(made->GetCurveIndices(), made->GetCurveIndices() + made->GetCurveCount());
    std::sort(drilled.begin(), drilled.end());
    EXPECT_EQ(drilled, (std::vector<int>{free1, free2}));

    // Everything is machined now: no question the next time.
    const auto asked = d.messages.texts.size();
    AutoMachineLinkedLayers(d.doc);
    EXPECT_EQ(d.messages.texts.size(), asked);
    EXPECT_EQ(d.Toolpaths().size(), 2u);
}

// A toolpath is stale when one of its curves has a later date than its own: here 200 against 100.
// The new toolpath must take over the old one's slot between first and last, because the order is
// the sequence of machining.
TEST_F(Fixture, StaleToolpathRecomputedInItsPlace)
{
    // The linked-layer setting stays at 0 from SetUp; recomputing stale toolpaths depends on the
    // module flag and not on that setting.
    GetCaoAppServices().moduleFlag = 1;
    const int curve = d.Rectangle(0, 0, 10, 10, false);
    const int first = Toolpath(9, -1, 2);
    const int stale = Toolpath(9, -1, 2);
    const int last = Toolpath(9, -1, 2);
    auto* t = static_cast<CTrajectoire3D*>(d.doc.GetEntity(stale));
    t->SetCurves(1, std::vector<std::int32_t>{curve}.data());
    t->SetDate(100.0);
    d.doc.GetEntity(curve)->SetDate(200.0);
    static_cast<CTrajectoire3D*>(d.doc.GetEntity(first))->SetDate(300.0);
    static_cast<CTrajectoire3D*>(d.doc.GetEntity(last))->SetDate(300.0);
    d.doc.GetMachiningOrder() = {first, stale, last};
    std::vector<int> recomputed;
    GetMachiningWizardEntries().modifySelected = [&](CCaoDoc& doc, int step) {
        EXPECT_EQ(step, 12);
        // The entry receives no index, so it finds its toolpath by the selection state. This also
        // checks that the caller selects the stale toolpath and nothing else.
        for (int i = 0; i < doc.GetEntityCount(); ++i)
            if (doc.GetEntity(i)->GetSelectionState() == 1)
                recomputed.push_back(i);
        // The new toolpath is added while the old one still exists, so it cannot be given the same
        // index; the check on order[1] relies on that.
        const int fresh = doc.AddEntity(std::make_unique<CTrajectoire3D>());
        doc.GetEntity(fresh)->SetDate(400.0);
        doc.DeleteEntity(recomputed.back());
        ReplaceInMachiningOrder(doc, recomputed.back(), fresh);
        return 0;
    };
    AutoMachineLinkedLayers(d.doc);
    EXPECT_EQ(recomputed, (std::vector<int>{stale}));
    const auto& order = d.doc.GetMachiningOrder();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], first);
    EXPECT_NE(order[1], stale);
    EXPECT_EQ(order[2], last);

    // Outside the machining module nothing is recomputed.
    GetCaoAppServices().moduleFlag = 0;
    d.doc.GetEntity(curve)->SetDate(500.0);
    recomputed.clear();
    AutoMachineLinkedLayers(d.doc);
    EXPECT_TRUE(recomputed.empty());
}

// SetUp has emptied the entries. Each function must then answer -1 instead of calling an entry
// that is not there.
TEST_F(Fixture, WizardEntriesAnswerMinusOneUntilInstalled)
{
    EXPECT_EQ(MachiningDefinitionWizard(d.doc), -1);
    EXPECT_EQ(MachiningEditWizard(d.doc, 12), -1);
    EXPECT_EQ(ModifySelectedMachinings(d.doc, 12), -1);
}

// ---- Output ----

struct OutputFixture : Fixture {
    std::string folder, program, argsFile;
    void SetUp() override
    {
        // The base part runs first, so the settings made below are added to a neutral state.
        Fixture::SetUp();
        folder = TempFile("usinage");
        fs::create_directories(folder);
        SetSetting("Path", "UsinageDir", folder);
        argsFile = TempFile("stub-args.txt");
        // Arguments left by an earlier run would otherwise be taken for those of this one.
        fs::remove(argsFile);
        program = TempFile("Rastor-stub");
        // The stub writes its arguments, one per line, to a temporary name and renames it when
        // done, so a waiting test never sees half a list. The unnamed stream is closed at the end
        // of the statement, so the script is complete before anything starts it.
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                               << argsFile << ".tmp\nmv " << argsFile << ".tmp " << argsFile << "\n";
        // Includes the execute right, without which the script could not be started.
        fs::permissions(program, fs::perms::owner_all);
        SetSetting("USINAGE", "Programme", program);
    }
    std::vector<std::string> StubArguments() { return WaitForLines(argsFile); }
};

TEST_F(OutputFixture, SimulateAndExecuteHandTheFileAndTheirSwitch)
{
    d.doc.SetMaterialName("");
    for (bool simulate : {true, false}) {
        // Without this the second turn could read the /S left by the first and not wait for its
        // own /U.
        fs::remove(argsFile);
        ASSERT_TRUE(MachineControlAvailable());
        ASSERT_EQ(RunMachineControl(d.doc, simulate), 0)
            << (d.messages.texts.empty() ? "" : d.messages.texts.back());
        const std::string pcb = folder + "/FAOTEMP.PCB";
        EXPECT_EQ(StubArguments(), (std::vector<std::string>{pcb, simulate ? "/S" : "/U"}));
        const std::vector<std::uint8_t> bytes = ReadBytes(pcb);
        control::PcbReader reader(bytes);
        control::PcbRecord rec;
        int records = 0;
        // Each record must decode up to the end of the file. The assertion leaves the test at the
        // first error, so a reader that stops advancing cannot keep the loop running.
        while (!reader.Finished()) {
            ASSERT_EQ(reader.Next(rec), 0);
            ++records;
        }
        EXPECT_GE(records, 2);
    }
}

TEST_F(OutputFixture, MissingProgramStartsNothing)
{
    SetSetting("USINAGE", "Programme", folder + "/absent");
    EXPECT_FALSE(MachineControlAvailable());
    EXPECT_EQ(RunMachineControl(d.doc, true), -1);
    ASSERT_FALSE(d.messages.texts.empty());
    // The message has to name both the path that was tried and the settings section it came from,
    // so that a user can correct it.
    EXPECT_NE(d.messages.texts.back().find(folder + "/absent"), std::string::npos);
    EXPECT_NE(d.messages.texts.back().find("USINAGE"), std::string::npos);
}

// The machine-control program may be reading the previous file (a load, the start of a run)
// when the next simulation rewrites it: its reader keeps the previous program whole, and the
// new one is handed over.
TEST_F(OutputFixture, RewritingTheFileLeavesItsReaderThePreviousProgram)
{
    // The same path that RunMachineControl writes, filled beforehand with content that is easy to
    // recognise.
    const std::string pcb = folder + "/FAOTEMP.PCB";
    const std::string previous(4000, 'p');
    std::ofstream(pcb, std::ios::binary) << previous;
    std::ifstream reader(pcb, std::ios::binary);
    ASSERT_TRUE(reader.good());
    char head[10];
    reader.read(head, sizeof head);  // the reader is half-way through when the file is rewritten

    d.doc.SetMaterialName("");
    ASSERT_EQ(RunMachineControl(d.doc, true), 0) << (d.messages.texts.empty() ? "" : d.messages.texts.back());
    EXPECT_EQ(StubArguments(), (std::vector<std::string>{pcb, "/S"}));
    std::string rest((std::istreambuf_iterator<char>(reader)), {});
    EXPECT_EQ(std::string(head, sizeof head) + rest, previous);
    // Opened by name after the run, this gives the new content, while the stream opened earlier
    // still belongs to the previous file.
    const std::vector<std::uint8_t> now = ReadBytes(pcb);
    control::PcbReader pcbReader(now);
    control::PcbRecord rec;
    EXPECT_EQ(pcbReader.Next(rec), 0) << "the file now holds the new program";
}

}  // namespace
