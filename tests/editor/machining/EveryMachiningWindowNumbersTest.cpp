// Every window of the machining wizard and of the store editor whose form gives a number field a
// range: each field's member stored at the ends of its range and one past each, the window
// opened the user's way and closed by its OK untouched. It closes, nothing is refused, every
// member keeps exactly the value stored, and the stores on disk are as they were. The one
// allowed refusal is a field declared usable only for some values (a value the toolpath kernel
// or the machining file cannot work with), naming that field; and a step that finishes asks for
// a value the machine needs that none was given for.
//
// The table's windows must be the windows the sources declare with a ranged number field, so a
// new one fails here until it has a row.
#include <gtest/gtest.h>

#include <QWidget>
#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "MachiningTestSupport.h"
#include "StepOpeners.h"
#include "editor/app/EditorResources.h"
#include "editor/armatelier/Armatelier.h"
#include "editor/armatelier/ArmatelierDlg.h"
#include "editor/machining/MachiningStores.h"
#include "platform/profile/Profile.h"
#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"
#include "tests/editor/armatelier/ArmatelierTestSupport.h"
#include "tests/platform/ui/DeclaredWindows.h"

namespace {

using ui::testing::BoundNumber;
using ui::testing::Exchange;
using ui::testing::NumberField;
using ui::testing::Script;

// What the use of a value left as shown makes of it.
enum class Need {
    Kept,
    Refused,   // its use cannot take it: the field, declared so, refuses it naming itself
    Asked,     // a value the step that finishes needs and none was given: asked for
    Untouched, // the window left as shown closes at OK and writes nothing, whatever it shows
};

struct Row {
    std::string className;
    // Opens the window as the user does, `act` on it (the clicks that reach it first).
    std::function<void(Script&, const steps::Act&)> open;
    int ok, cancel;
    // What a stored value of a field needs; every value is kept when not given.
    std::function<Need(unsigned id, double v)> need;
    // The bytes of the files the window saves to; none when not given.
    std::function<std::string()> disk;
    // Values besides the edges a store or a record may hold (another program's, a new pair's
    // zeros), each stored alone, with what `need` says of it.
    std::vector<std::pair<unsigned, double>> beyond = {};
};

std::string ClassName(const ui::Dialog& window)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(window).name(), nullptr, nullptr, &status),
                                                std::free);
    std::string text = status == 0 ? name.get() : typeid(window).name();
    const auto at = text.rfind("::");
    return at == std::string::npos ? text : text.substr(at + 2);
}

// Edge `edge` of a field: its bottom, one past it, its top, one past it. One past is by 1, or
// by a thousandth for a range under 1 wide; an infinite end has none, nor a whole value
// beyond an int.
std::optional<double> Edge(const NumberField& f, int edge)
{
    const double step = f.whole || f.max - f.min >= 1 ? 1.0 : 0.001;
    const double v = edge == 0 ? f.min : edge == 1 ? f.min - step : edge == 2 ? f.max : f.max + step;
    if (!std::isfinite(v))
        return std::nullopt;
    if (f.whole && (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()))
        return std::nullopt;
    return v;
}

// The kernel's parameter file keeps 3 (or 2) decimals of these numbers.
double Written(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

class EveryMachiningWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
        armatelier::RegisterArmatelierStrings();
        ui::RegisterFrameworkStrings();
    }
    void SetUp() override
    {
        // The store editor's copies of the shipped stores, as the editor's first start makes them.
        platform::Profile profile("Velmar");
        PrepareUserStores(profile, storetest::ShippedRoot());
    }
    void TearDown() override { ui::testing::OnNumberMembers({}); }

    std::vector<Row> Rows();
    void ExpectStoredEdgesKept(const Row& row);
    // One opening with `values` stored (by field id) before the window shows them.
    void RunStored(const Row& row, const std::vector<NumberField>& fields, const std::map<unsigned, double>& values,
                   Need expected);

    std::string AllStores() const
    {
        std::string all;
        for (const char* name : {kToolStoreFileName, kCuttingDataFileName, kMaterialStoreFileName}) {
            const std::vector<std::uint8_t> b = storetest::Bytes(m_user.StoreFolder() / name);
            all.append(b.begin(), b.end());
        }
        return all;
    }

    storetest::FreshUser m_user;   // first: the settings and stores of this test's own user
    mtest::Drawing d;
};

std::vector<Row> EveryMachiningWindow::Rows()
{
    std::vector<Row> rows;
    CCaoDoc& doc = d.doc;
    const auto diameter = [&doc] { return doc.m_machining.finishingTool.diameter; };
    // The kernel's limits of the 3D values, with the prepared flat tool.
    const auto tolerance = [diameter](double v) {
        const double t = Written(v, 3);
        return t > 0 && t < diameter() ? Need::Kept : Need::Refused;
    };
    const auto stock = [diameter](double v) { return diameter() / 2 + Written(v, 2) > 0 ? Need::Kept : Need::Refused; };
    std::map<std::string, std::function<Need(unsigned, double)>> needs = {
        {"CDlgFonctionsAvancees",
         [](unsigned id, double v) {
             // A pocket overlap of a whole tool or more, or below none, leaves the pocket no step;
             // a coefficient of 2^31 is the record's "no value yet", asked for.
             if (id == CDlgFonctionsAvancees::kOverlap)
                 return v >= 0 && v < 100 ? Need::Kept : Need::Refused;
             return v == kMachiningUnsetValue ? Need::Asked : Need::Kept;
         }},
        {"CDlgParametresCoupe",
         [](unsigned id, double v) {
             // The 2D machining ends here: it needs feeds and a pass depth the machine can run with.
             if (id == CDlgParametresCoupe::kFeed || id == CDlgParametresCoupe::kPlunge)
                 return v > 0 ? Need::Kept : Need::Asked;
             if (id == CDlgParametresCoupe::kPass)
                 return v >= 0 ? Need::Kept : Need::Asked;
             return Need::Kept;
         }},
        {"CDlgStrategieEbaucheAvancee",
         [=](unsigned id, double v) {
             using D = CDlgStrategieEbaucheAvancee;
             if (id == D::kTolerance)
                 return tolerance(v);
             if (id == D::kStepOver)
                 return Written(v * diameter() / 100, 3) > 0 ? Need::Kept : Need::Refused;
             return id == D::kStock ? stock(v) : Need::Kept;
         }},
        {"CDlgStrategieFinitionAvancee",
         [=](unsigned id, double v) {
             using D = CDlgStrategieFinitionAvancee;
             if (id == D::kTolerance)
                 return tolerance(v);
             if (id == D::kScallop)
                 return Written(v, 3) > 0 ? Need::Kept : Need::Refused;
             return id == D::kStock ? stock(v) : Need::Kept;
         }},
        {"CDlgParametresCoupe3D",
         [](unsigned id, double v) {
             using D = CDlgParametresCoupe3D;
             // Feeds the machine moves at: none given yet is asked for, as the 2D step asks.
             if (id == D::kRoughFeed || id == D::kRoughPlunge || id == D::kFinishFeed || id == D::kFinishPlunge)
                 return v > 0 ? Need::Kept : v == 0 ? Need::Asked : Need::Refused;
             // Whole turns the machining file writes: none given yet is asked for.
             if (id != D::kRoughSpindle && id != D::kFinishSpindle)
                 return Need::Kept;
             return v >= 1 && v <= 65535 ? Need::Kept : v == 0 ? Need::Asked : Need::Refused;
         }},
    };
    for (const steps::Window& w : steps::Windows()) {
        const bool threeD = w.dialog != CDlgTrajectoireUsinage::kDialogId && w.dialog != CDlgFonctionsAvancees::kDialogId &&
                            w.dialog != CDlgParametresCoupe::kDialogId;
        rows.push_back({w.className,
                        [w, &doc, threeD](Script& script, const steps::Act& act) {
                            w.prepare(doc);
                            if (threeD) {
                                // Every sweep at an angle, and the cross recut: the angles can be typed.
                                MachiningRecord& r = doc.m_machining;
                                r.roughingSweepDirection = 2;
                                r.finishingMethod = 2;
                                r.crossRecut = 1;
                                r.recutDirection = 3;
                            }
                            w.run(doc, script, act);
                        },
                        w.ok, w.cancel, needs.count(w.className) ? needs[w.className] : nullptr, nullptr});
        // A new pair's feeds of none, below the range typed: asked for.
        if (w.className == "CDlgParametresCoupe3D")
            rows.back().beyond = {{CDlgParametresCoupe3D::kRoughFeed, 0}, {CDlgParametresCoupe3D::kRoughPlunge, 0},
                                  {CDlgParametresCoupe3D::kFinishFeed, 0}, {CDlgParametresCoupe3D::kFinishPlunge, 0}};
    }
    // The store editor: a milling tool of the shipped stores and its cutting data in a material,
    // each edited from the main window's buttons.
    using namespace armatelier;
    constexpr int kMill6 = 4, kMdf = 6;
    const auto run = [] {
        platform::Profile profile("Velmar");
        EXPECT_EQ(RunArmatelier(profile, storetest::ShippedRoot()), 0);
    };
    const auto stores = [this] { return AllStores(); };
    // A diameter of none or below cuts nothing: left as shown, it is refused naming its field.
    // Cutting data left as shown close and write nothing, whatever the pair holds; typed, they
    // are checked whole (the window's own tests).
    rows.push_back({"CDlgOutil",
                    [run](Script& script, const steps::Act& act) {
                        script.OnDialog(kMainDialog).Select(kToolCombo, kMill6).Click(kToolEdit).Press(ui::IDCANCEL);
                        act(script.OnDialog(kToolDialog));
                        run();
                    },
                    ui::IDOK, ui::IDCANCEL,
                    [](unsigned id, double v) { return id == kToolDiameter && !(v > 0) ? Need::Refused : Need::Kept; },
                    stores, {{kToolDiameter, 0}, {kToolDiameter, -5}}});
    rows.push_back({"CDlgDonneesCoupe",
                    [run](Script& script, const steps::Act& act) {
                        script.OnDialog(kMainDialog)
                            .Select(kToolCombo, kMill6)
                            .Select(kMaterialCombo, kMdf)
                            .Click(kCuttingEdit)
                            .Press(ui::IDCANCEL);
                        act(script.OnDialog(kCuttingDialog));
                        run();
                    },
                    ui::IDOK, ui::IDCANCEL,
                    // Whatever the pair holds, a usable one or one no machine could cut with.
                    [](unsigned, double) { return Need::Untouched; },
                    stores, {{kCuttingSpindle, 0}, {kCuttingPlunge, 0}, {kCuttingFeed, 0}, {kCuttingFeed, -5}}});
    return rows;
}

void EveryMachiningWindow::RunStored(const Row& row, const std::vector<NumberField>& fields,
                                            const std::map<unsigned, double>& values, Need expected)
{
    std::string stored;
    for (const auto& [id, v] : values)
        stored += " " + std::to_string(id) + "=" + ui::NumberText(v);
    SCOPED_TRACE("stored" + stored + (expected == Need::Kept ? "" : expected == Need::Asked ? " (asked)" : " (refused)"));
    std::map<unsigned, double> saved;
    std::map<unsigned, bool> declaredUsableOnly;
    ui::testing::OnNumberMembers([&](Exchange when, ui::Dialog& window, const std::vector<BoundNumber>& bound) {
        if (ClassName(window) != row.className)
            return;
        for (const BoundNumber& b : bound) {
            const auto it = values.find(b.id);
            if (it == values.end())
                continue;
            if (when == Exchange::BeforeShown) {
                b.set(it->second);
                EXPECT_EQ(b.get(), it->second) << b.name << ": the member does not hold what was stored";
                declaredUsableOnly[b.id] = b.keptOnlyIfUsable;
            } else {
                saved[b.id] = b.get();
            }
        }
    });
    const std::string before = row.disk ? row.disk() : std::string();
    Script script;
    // A question on a value kept (a depth past the stock) is answered "Oui": keep it.
    script.OnAnyMessageBox([](const std::string&, unsigned type) {
        return (type & 0xFu) == unsigned(ui::MB_YESNO) ? ui::IDYES : ui::IDOK;
    });
    bool stayed = false;
    row.open(script, [&](Script::DialogStep& step) {
        step.Press(row.ok).Look([&stayed](QWidget*) { stayed = true; }).Press(row.cancel);
    });
    ui::testing::OnNumberMembers({});
    EXPECT_TRUE(script.Errors().empty()) << script.Report();
    std::vector<std::string> refusals;
    for (const auto& m : script.Messages())
        if (m.text.rfind("Champ", 0) == 0)
            refusals.push_back(m.text);
    EXPECT_EQ(declaredUsableOnly.size(), values.size()) << "not every field stored was shown";
    if (row.disk)
        EXPECT_TRUE(row.disk() == before) << "the files the window saves to changed";
    switch (expected) {
    case Need::Kept:
        EXPECT_FALSE(stayed) << script.Report();
        EXPECT_TRUE(refusals.empty()) << script.Report();
        for (const auto& [id, v] : values) {
            ASSERT_TRUE(saved.count(id)) << id << " was not taken";
            EXPECT_EQ(saved[id], v) << id << ": not kept as stored";
        }
        break;
    case Need::Refused: {
        EXPECT_TRUE(stayed) << script.Report();
        ASSERT_EQ(refusals.size(), 1u) << script.Report();
        const unsigned id = values.begin()->first;
        for (const NumberField& f : fields)
            if (f.id == id)
                EXPECT_TRUE(ui::testing::NamesField(refusals[0], f)) << refusals[0];
        EXPECT_TRUE(declaredUsableOnly[id]) << "refused by a check of the window's own, not by its field";
        break;
    }
    case Need::Untouched:
        EXPECT_FALSE(stayed) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        break;
    case Need::Asked:
        EXPECT_TRUE(stayed) << script.Report();
        EXPECT_TRUE(refusals.empty()) << script.Report();
        EXPECT_FALSE(script.Messages().empty());
        for (const auto& [id, v] : saved)
            EXPECT_EQ(v, values.at(id)) << id << ": not kept as stored";
        break;
    }
}

void EveryMachiningWindow::ExpectStoredEdgesKept(const Row& row)
{
    std::vector<NumberField> fields;
    {
        Script look;
        row.open(look, [&](Script::DialogStep& step) {
            step.Look([&](QWidget* window) { fields = ui::testing::NumberFields(window); }).Press(row.cancel);
        });
        ASSERT_TRUE(look.Done()) << look.Report();
    }
    std::vector<NumberField> ranged;
    for (const NumberField& f : fields)
        if (f.enabled && f.hasRange && !f.blank)   // greyed: not the user's to give, it never blocks
            ranged.push_back(f);
    ASSERT_FALSE(ranged.empty()) << "no number field with a range the user can change";
    for (int edge = 0; edge < 4; ++edge) {
        // Every field at once, but those whose use cannot take the value: each of them alone.
        std::map<unsigned, double> kept;
        std::vector<std::pair<unsigned, double>> apart;
        for (const NumberField& f : ranged)
            if (const std::optional<double> v = Edge(f, edge)) {
                if (row.need && row.need(f.id, *v) != Need::Kept)
                    apart.emplace_back(f.id, *v);
                else
                    kept[f.id] = *v;
            }
        if (!kept.empty())
            RunStored(row, fields, kept, Need::Kept);
        for (const auto& [id, v] : apart)
            RunStored(row, fields, {{id, v}}, row.need(id, v));
    }
    for (const auto& [id, v] : row.beyond)
        RunStored(row, fields, {{id, v}}, row.need(id, v));
}

class EveryMachiningWindowNumbers : public EveryMachiningWindow, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> RowNames()
{
    return {"CDlgTrajectoireUsinage", "CDlgFonctionsAvancees", "CDlgParametresCoupe",
            "CDlgStrategieEbauche",   "CDlgStrategieEbaucheAvancee", "CDlgStrategieFinitionAvancee",
            "CDlgParametresCoupe3D",  "CDlgOutil",                  "CDlgDonneesCoupe"};
}

TEST_P(EveryMachiningWindowNumbers, StoredAtTheEdgesOfItsRangesAndLeftAsShownIsKeptByOK)
{
    for (const Row& row : Rows())
        if (row.className == GetParam())
            return ExpectStoredEdgesKept(row);
    FAIL() << GetParam() << " has no row";
}

INSTANTIATE_TEST_SUITE_P(Windows, EveryMachiningWindowNumbers, ::testing::ValuesIn(RowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The rows are the windows of these folders whose declarations give a number field a range.
TEST_F(EveryMachiningWindow, EveryWindowWithARangedNumberFieldHasARow)
{
    const std::vector<std::string> list = RowNames();
    std::set<std::string> rows, names(list.begin(), list.end());
    for (const Row& row : Rows())
        rows.insert(row.className);
    EXPECT_EQ(rows, names);
    const std::set<std::string> declared =
        ui::testing::declared::WindowsWithRangedNumbers({"editor/machining", "editor/armatelier"});
    for (const std::string& name : declared)
        EXPECT_TRUE(rows.count(name)) << name << " has a number field with a range and no row";
    for (const std::string& name : rows)
        EXPECT_TRUE(declared.count(name)) << name << " has a row and no number field with a range";
}

// A pair of the store editor whose stored value lies outside its field's range and a machine can
// still use (a pass depth below 0 written by another program, taken as no step): OK untouched
// keeps the store as it is, and a value typed beside it is written with it unchanged.
TEST_F(EveryMachiningWindow, StoredCuttingDataOutsideTheRangesIsWrittenBackAsItWas)
{
    using namespace armatelier;
    constexpr int kMill6 = 4, kMdf = 6;
    const std::string file = (m_user.StoreFolder() / kCuttingDataFileName).string();
    std::vector<std::uint8_t> image = storetest::Bytes(file);
    ASSERT_EQ(image.size(), std::size_t(kCuttingDataFileSize));
    const std::int32_t entries[kCuttingDataTables] = {18000, 150, 800, -99, 0, 0, 0};
    PutCuttingEntries(image, kMill6, kMdf, entries);
    ASSERT_TRUE(SaveStoreImage(file, image));
    const struct {
        const char* what;
        const char* feed;   // typed; none: left as shown
        double stored;      // the feed read back
    } cases[] = {{"untouched", nullptr, 8}, {"feed typed", "12,5", 12.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> before = storetest::Bytes(file);
        Script script;
        script.OnDialog(kMainDialog).Select(kToolCombo, kMill6).Select(kMaterialCombo, kMdf).Click(kCuttingEdit).Press(ui::IDCANCEL);
        Script::DialogStep& step = script.OnDialog(kCuttingDialog);
        if (c.feed != nullptr)
            step.Set(kCuttingFeed, c.feed);
        step.Press(ui::IDOK);
        platform::Profile profile("Velmar");
        EXPECT_EQ(RunArmatelier(profile, storetest::ShippedRoot()), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        CuttingDataValues v;
        ASSERT_EQ(ReadCuttingDataFile(file, &v, kMill6, kMdf), 0);
        EXPECT_EQ(v.spindleSpeed, 18000);
        EXPECT_DOUBLE_EQ(v.maxDepthPerPass, -0.99);
        EXPECT_DOUBLE_EQ(v.feed, c.stored);
        if (c.feed == nullptr)
            EXPECT_EQ(storetest::Bytes(file), before);
    }
}

}  // namespace
