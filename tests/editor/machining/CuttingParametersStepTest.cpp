// The 2D cutting-parameters step as the wizard runs it: the document's step
// opens the window on the current machining with the material found in the
// material store; a script types the values, picks the drilling cycle,
// saves them into the cutting-data store or reloads them from it.
#include <gtest/gtest.h>

#include <QWidget>

#include "MachiningTestSupport.h"
#include "editor/app/EditorResources.h"
#include "editor/document/pages/SettingsPassword.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/MachiningStores.h"
#include "platform/ui/Testing.h"

namespace {

using Dlg = CDlgParametresCoupe;
constexpr int kCancel = Dlg::kCancel;
constexpr int kToolSlot = 3, kMaterialSlot = 7;
const double kUnset = kMachiningUnsetValue;

std::size_t EntryAt(int table, int tool = kToolSlot, int material = kMaterialSlot)
{
    return 4 + 4000 * static_cast<std::size_t>(table) + 4 * static_cast<std::size_t>(50 * tool + material);
}

std::int32_t IntAt(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<std::string> Texts(const ui::testing::Script& script)
{
    std::vector<std::string> out;
    for (const auto& m : script.Messages())
        out.push_back(m.text);
    return out;
}

std::vector<std::string> TextsOf(std::initializer_list<int> ids)
{
    std::vector<std::string> out;
    for (int id : ids)
        out.push_back(CCaoDoc::LoadText(id));
    return out;
}

struct CuttingParameters : ::testing::Test {
    mtest::Drawing d;
    std::string store = mtest::TempFile("outils.prm");

    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
    }
    void SetUp() override
    {
        mtest::SetSetting("Outils et materiaux", "OutPath", mtest::TempFile("outils.out"));
        mtest::SetSetting("Outils et materiaux", "MatPath", mtest::TempFile("matieres.mat"));
        std::vector<std::uint8_t> materials(kMaterialStoreFileSize, 0);
        mtest::PutText(materials, 4 + 50 * 2, "Acier");
        mtest::PutText(materials, 4 + 50 * kMaterialSlot, "Bois");
        mtest::WriteBytes(mtest::TempFile("matieres.mat"), materials);
        std::filesystem::remove(store);
        GetCaoAppServices().WriteProfileInt("Alpha", "DlgPrepaUsi2", 0);
        GetCaoAppServices().WriteProfileInt("Alpha", "DlgPrepaUsi2Griser", 0);
        mtest::GiveFlatTool(R(), 6.0);  // cutting length 10, feed 10, plunge 2
        R().finishingTool.slot = kToolSlot;
        R().kind = kMachiningOutsideContour;
        R().depth = 5.0;
        // The step proposes the values of the drawing's material, which the
        // wizard copied into the record.
        d.doc.SetMaterialName("Bois");
        std::strcpy(R().materialName, "Bois");
    }
    MachiningRecord& R() { return d.doc.m_machining; }
    // A store whose every byte is known.
    std::vector<std::uint8_t> PatternStore(std::size_t size = kCuttingDataFileSize)
    {
        std::vector<std::uint8_t> b(size);
        for (std::size_t i = 0; i < size; ++i)
            b[i] = static_cast<std::uint8_t>(i * 7 + 3);
        mtest::WriteBytes(store, b);
        return b;
    }
};

TEST_F(CuttingParameters, SpindleSpeedText)
{
    struct Case {
        const char* name;
        int listRow;       // a row of the list picked, or -1
        const char* text;  // else typed
        int button;
        int result;
        double spindle;
        std::vector<std::string> messages;
        double stored = 18000;  // the machining's speed when the step opens
    };
    // A text that is no speed a machining file can hold is refused naming the field, whichever
    // button asked for it: "Précédent" stores nothing of it either.
    const std::vector<std::string> refused = {
        "Champ « Vitesse de broche (tr / min) » :\nEntrez un entier compris entre 1 et 65535."};
    const Case cases[] = {
        {"picked from the list", 2, nullptr, ui::IDOK, 0, 13500, {}},
        {"the last of the list", 4, nullptr, ui::IDOK, 0, 24000, {}},
        {"typed with blanks around", -1, "  12000 ", ui::IDOK, 0, 12000, {}},
        {"the slowest", -1, "1", ui::IDOK, 0, 1, {}},
        {"the fastest", -1, "'65535'", ui::IDOK, 0, 65535, {}},
        {"whole", -1, "12000", ui::IDOK, 0, 12000, {}},
        // The machining file writes whole turns: a decimal is refused, never rounded.
        {"a French decimal", -1, "12,5", ui::IDOK, -1, 18000, refused},
        {"a decimal", -1, "12000.5", ui::IDOK, -1, 18000, refused},
        {"a decimal, going back", -1, "12.5", Dlg::kPrevious, -1, 18000, refused},
        {"empty, going back", -1, "", Dlg::kPrevious, 1, kUnset, {}},
        {"0, going back", -1, "0", Dlg::kPrevious, 1, kUnset, {}},
        {"empty, finishing", -1, "", ui::IDOK, -1, 18000, TextsOf({202})},
        {"above what a spindle turns", -1, "70000", ui::IDOK, -1, 18000, refused},
        {"below a turn a minute", -1, "0,5", ui::IDOK, -1, 18000, refused},
        {"just below a turn", -1, "0,999", Dlg::kPrevious, -1, 18000, refused},
        {"a letter inside the number", -1, "15O00", ui::IDOK, -1, 18000, refused},
        {"no number at all", -1, "abc", ui::IDOK, -1, 18000, refused},
        {"a number and more", -1, "'12000' tr", ui::IDOK, -1, 18000, refused},
        {"negative", -1, "-1", ui::IDOK, -1, 18000, refused},
        {"nan", -1, "nan", ui::IDOK, -1, 18000, refused},
        {"inf", -1, "inf", ui::IDOK, -1, 18000, refused},
        {"hexadecimal", -1, "0x10", ui::IDOK, -1, 18000, refused},
        {"no number, going back", -1, "abc", Dlg::kPrevious, -1, 18000, refused},
        {"nan, going back", -1, "nan", Dlg::kPrevious, -1, 18000, refused},
        // A stored speed is shown as it is, and kept when left as shown.
        {"a stored decimal", -1, nullptr, ui::IDOK, 0, 12000.5, {}, 12000.5},
        {"a stored half turn", -1, nullptr, Dlg::kPrevious, 1, 0.5, {}, 0.5},
        {"a stored 70000, going back", -1, nullptr, Dlg::kPrevious, 1, 70000, {}, 70000},
        // One no machining file can hold is refused when the step ends, named with the speeds
        // a spindle turns, and kept till then.
        {"a stored half turn, finishing", -1, nullptr, ui::IDOK, -1, 0.5, refused, 0.5},
        {"a stored 70000, finishing", -1, nullptr, ui::IDOK, -1, 70000, refused, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().finishingCutting.spindleSpeed = c.stored;
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        if (c.listRow >= 0)
            step.Select(Dlg::kSpindle, c.listRow);
        else if (c.text != nullptr)
            step.Set(Dlg::kSpindle, c.text);
        step.Press(c.button);
        if (c.result < 0)
            step.Press(kCancel);
        EXPECT_EQ(d.doc.StepCuttingParameters2D(0), c.result);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Texts(script), c.messages);
        EXPECT_EQ(R().finishingCutting.spindleSpeed, c.spindle);
        EXPECT_EQ(R().finishingCutting.feed, 10.0);   // a refused exchange keeps every value
    }
}

// Every number of the step, typed as a French user types it: the shipped store's values and a
// decimal with a comma or a point are kept as the number typed; a text that is not one number
// is refused naming the field (a drill's heights included), and the machining keeps its value.
TEST_F(CuttingParameters, EveryNumberTakesOnlyANumber)
{
    using Get = double (*)(const MachiningRecord&);
    struct Field {
        const char* name;
        unsigned id;
        bool drill;      // shown for a drilling tool (in the cycle that uses it)
        unsigned cycle;  // the drilling cycle that shows it
        Get value;
        bool feed = false;   // a feed: 0 is no feed, refused by the field and named in its sentence
    };
    const Field fields[] = {
        {"Vitesse d'avance", Dlg::kFeed, false, 0, [](const MachiningRecord& r) { return r.finishingCutting.feed; },
         true},
        {"Vitesse de descente", Dlg::kPlunge, false, 0,
         [](const MachiningRecord& r) { return r.finishingCutting.plungeFeed; }, true},
        {"Profondeur de passe maximum", Dlg::kPass, false, 0,
         [](const MachiningRecord& r) { return r.finishingCutting.maxDepthPerPass; }},
        {"Hauteur de débourrage", Dlg::kPeck, true, Dlg::kPeckCycle,
         [](const MachiningRecord& r) { return r.finishingCutting.peckStep; }},
        {"Hauteur de descente", Dlg::kDescent, true, Dlg::kChipBreakCycle,
         [](const MachiningRecord& r) { return r.finishingCutting.chipBreakDescent; }},
        {"Hauteur de remontée", Dlg::kRetract, true, Dlg::kChipBreakCycle,
         [](const MachiningRecord& r) { return r.finishingCutting.chipBreakRetract; }},
    };
    const struct {
        const char* text;
        double value;
    } taken[] = {{"0,5", 0.5}, {"12,5", 12.5}, {"12.5", 12.5}, {" 49.8 ", 49.8}};
    // The record's unset mark typed is a number too large like any other: never stored as "no
    // value" behind the user's back.
    const std::vector<const char*> refusedEverywhere = {"nan", "inf", "0x10", "15O00", "abc", "1e3", "2147483648", "21474836,48", "-1"};
    for (const Field& f : fields) {
        std::vector<const char*> refused = refusedEverywhere;
        if (f.feed)
            refused.insert(refused.end(), {"0", "0,009"});
        SCOPED_TRACE(f.name);
        if (f.drill) {
            mtest::GiveFlatTool(R(), 5.0, 3);
            R().finishingCutting.peckStep = R().finishingCutting.chipBreakDescent = 1.0;
            R().finishingCutting.chipBreakRetract = 0.5;
        } else {
            mtest::GiveFlatTool(R(), 6.0);
        }
        R().finishingTool.slot = kToolSlot;
        R().kind = f.drill ? kMachiningDrilling : kMachiningOutsideContour;
        R().depth = 5.0;
        for (const auto& t : taken) {
            SCOPED_TRACE(t.text);
            ui::testing::Script script;
            auto& step = script.OnDialog(Dlg::kDialogId);
            if (f.drill)
                step.Check(f.cycle);
            step.Set(f.id, t.text).Press(ui::IDOK);
            EXPECT_EQ(d.doc.StepCuttingParameters2D(0), 0);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
            EXPECT_DOUBLE_EQ(f.value(R()), t.value);
        }
        const double before = f.value(R());
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        if (f.drill)
            step.Check(f.cycle);
        for (const char* text : refused)
            step.Set(f.id, text).Press(ui::IDOK);
        step.Press(kCancel);
        EXPECT_EQ(d.doc.StepCuttingParameters2D(0), -1);
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), std::size(refused)) << script.Report();
        for (size_t i = 0; i < std::size(refused); ++i)
            EXPECT_EQ(script.Messages()[i].text, "Champ « " + std::string(f.name) + " » :\nEntrez un nombre compris entre " +
                                                     (f.feed ? "0.01" : "0") + " et 21474836.47.")
                << refused[i];
        EXPECT_EQ(f.value(R()), before);
    }
}

TEST_F(CuttingParameters, DepthQuestionsAndRequiredValues)
{
    struct Case {
        const char* name;
        const char* pass;
        double depth;
        const char* feed;
        std::vector<int> answers;
        int result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"no depth per pass, deeper than the cutting length", "0", 12, "10", {ui::IDYES}, 0, TextsOf({198})},
        {"pass above the cutting length, depth below it", "12", 5, "10", {}, 0, {}},
        {"pass and depth above it, refused", "12", 12, "10", {ui::IDNO}, -1, TextsOf({197})},
        // No feed is refused by its field, whose sentence names the least feed.
        {"no feed", "0", 5, "0", {}, -1,
         {"Champ « Vitesse d'avance » :\nEntrez un nombre compris entre 0.01 et 21474836.47."}},
        // A negative pass is refused by its field before the step's own checks.
        {"negative pass", "-1", 5, "10", {}, -1,
         {"Champ « Profondeur de passe maximum » :\nEntrez un nombre compris entre 0 et 21474836.47."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().depth = c.depth;
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId).Set(Dlg::kPass, c.pass).Set(Dlg::kFeed, c.feed).Press(ui::IDOK);
        if (c.result < 0)
            step.Press(kCancel);
        for (int a : c.answers)
            script.OnMessageBox().Answer(a);
        EXPECT_EQ(d.doc.StepCuttingParameters2D(0), c.result);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Texts(script), c.messages);
    }
}

TEST_F(CuttingParameters, DrillingCycle)
{
    struct Case {
        const char* name;
        int kindBefore;
        unsigned radio;  // 0: none clicked
        // Typed into the fields the chosen cycle shows (null: the field is not shown).
        const char *peck, *descent, *retract;
        int result, kind;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"chip break without descent nor retract", 6, 0, nullptr, "0", "0", -1, 6, TextsOf({204, 205})},
        {"peck cycle chosen", 4, Dlg::kPeckCycle, "1.5", nullptr, nullptr, 0, 5, {}},
        {"peck cycle without its step", 4, Dlg::kPeckCycle, "0", nullptr, nullptr, -1, 4, TextsOf({203})},
        {"back to no cycle", 6, Dlg::kNoCycle, nullptr, nullptr, nullptr, 0, 4, {}},
    };
    // A drilling is one whatever tool was chosen for it: a cutter plunges as a drill does.
    for (int toolKind : {3, 2}) {
        SCOPED_TRACE("tool kind " + std::to_string(toolKind));
        mtest::GiveFlatTool(R(), 5.0, toolKind);
        R().finishingTool.slot = kToolSlot;
        R().finishingCutting.feed = 0;  // a drilling has no feed to give
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            R().kind = c.kindBefore;
            ui::testing::Script script;
            auto& step = script.OnDialog(Dlg::kDialogId);
            if (c.radio != 0)
                step.Check(c.radio);
            for (auto [id, text] : {std::pair{Dlg::kPeck, c.peck}, {Dlg::kDescent, c.descent}, {Dlg::kRetract, c.retract}})
                if (text != nullptr)
                    step.Set(id, text);
            step.Press(ui::IDOK);
            if (c.result < 0)
                step.Press(kCancel);
            EXPECT_EQ(d.doc.StepCuttingParameters2D(0), c.result);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_EQ(Texts(script), c.messages);
            EXPECT_EQ(R().kind, c.kind);
        }
        // A drilling shows no feed and no depth per pass.
        R().kind = 5;
        Dlg dlg(0, kMaterialSlot, &R());
        ASSERT_TRUE(dlg.EnsureWindow());
        auto hidden = [&dlg](unsigned id) { return dlg.GetDlgItem(id).Widget()->isHidden(); };
        for (unsigned id : {Dlg::kFeed, Dlg::kFeedLabel, Dlg::kPass, Dlg::kPassLabel, Dlg::kDescent, Dlg::kRetract})
            EXPECT_TRUE(hidden(id)) << id;
        for (unsigned id : {Dlg::kPlunge, Dlg::kSpindle, Dlg::kPeck, Dlg::kNoCycle})
            EXPECT_FALSE(hidden(id)) << id;
    }
}

// "Terminé" keeps the finishing passes' feed at the same ratio to the feed.
TEST_F(CuttingParameters, FinishingPassFeedFollowsTheFeed)
{
    R().roughingCutting.feed = 20;
    R().finishingCutting.feed = 10;
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Set(Dlg::kFeed, "4").Press(ui::IDOK);
    EXPECT_EQ(d.doc.StepCuttingParameters2D(0), 0);
    EXPECT_DOUBLE_EQ(R().finishingCutting.feed, 4.0);
    EXPECT_DOUBLE_EQ(R().roughingCutting.feed, 8.0);
}

// A save writes the seven entries of the tool and material, and nothing else;
// the defaults read them back at their hundredths.
TEST_F(CuttingParameters, SaveChangesOnlyThePairAndReloads)
{
    const std::vector<std::uint8_t> before = PatternStore(kCuttingDataFileSize + 10);
    {
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId)
            .Set(Dlg::kSpindle, "'13500'")
            .Set(Dlg::kPlunge, "2.5")
            .Set(Dlg::kFeed, "12.345")
            .Set(Dlg::kPass, "1.5")
            .Click(Dlg::kSave)
            .Press(kCancel);
        EXPECT_EQ(d.doc.StepCuttingParameters2D(0), -1);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
    }
    const std::vector<std::uint8_t> after = mtest::ReadBytes(store);
    ASSERT_EQ(after.size(), before.size());
    const std::int32_t expected[7] = {13500, 250, 1235, 150, 0, 0, 0};   // 12.345 to the nearest hundredth
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(IntAt(after, EntryAt(k)), expected[k]) << k;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        bool inEntry = false;
        for (int k = 0; k < 7; ++k)
            inEntry = inEntry || (i >= EntryAt(k) && i < EntryAt(k) + 4);
        if (!inEntry)
            differing += before[i] != after[i];
    }
    EXPECT_EQ(differing, 0u);

    R().finishingCutting = CuttingDataValues{};
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Click(Dlg::kDefaults).Press(kCancel);
    d.doc.StepCuttingParameters2D(0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(R().finishingCutting.feed, 12.35);
    EXPECT_DOUBLE_EQ(R().finishingCutting.spindleSpeed, 13500);
    EXPECT_DOUBLE_EQ(R().finishingCutting.plungeFeed, 2.5);
}

// A typed value is stored to the nearest hundredth: 0.29 and 0.57 are a hair
// under 29 and 57 hundredths in binary, and must not lose one.
TEST_F(CuttingParameters, SaveKeepsTheTypedHundredths)
{
    const struct {
        const char* typed;
        std::int32_t stored;
    } cases[] = {{"0.29", 29}, {"0.57", 57}, {"2.5", 250}, {"12.344", 1234}, {"12.346", 1235}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId)
            .Set(Dlg::kSpindle, "'13500'")
            .Set(Dlg::kPlunge, c.typed)
            .Set(Dlg::kFeed, c.typed)
            .Set(Dlg::kPass, "1.5")
            .Click(Dlg::kSave)
            .Press(kCancel);
        d.doc.StepCuttingParameters2D(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        const std::vector<std::uint8_t> after = mtest::ReadBytes(store);
        EXPECT_EQ(IntAt(after, EntryAt(1)), c.stored);
        EXPECT_EQ(IntAt(after, EntryAt(2)), c.stored);
    }
}

TEST_F(CuttingParameters, StoreThatCannotTakeTheSave)
{
    struct Case {
        const char* name;
        int storeSize;  // -1: no store
        const char* spindle;
        unsigned button;
        std::vector<std::string> messages;
        bool written;
        double stored = 18000;  // the machining's speed when the step opens
    };
    const std::string unusable = "Le fichier des paramètres de coupe '" + store +
                                 "' est illisible ou incomplet.\nAucune valeur n'y a été lue ni enregistrée.";
    // The refusal says why, on a line of its own.
    const auto shorter = [&](int size) {
        return unusable + "\nLe fichier " + store + " est plus court que son format : " + std::to_string(size) +
               " octets (au moins 28100).";
    };
    const Case cases[] = {
        {"missing: made as a zero block", -1, "9500", Dlg::kSave, {}, true},
        {"shorter than its layout", 28099, "9500", Dlg::kSave, {shorter(28099)}, false},
        {"defaults from a short store", 100, "9500", Dlg::kDefaults, {shorter(100)}, false},
        {"no spindle speed", kCuttingDataFileSize, "", Dlg::kSave, TextsOf({202}), false},
        // A stored speed left as shown that no spindle turns: named with its range.
        {"a stored 70000", kCuttingDataFileSize, nullptr, Dlg::kSave,
         {"Champ « Vitesse de broche (tr / min) » :\nEntrez un entier compris entre 1 et 65535."}, false, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(store);
        std::vector<std::uint8_t> before;
        if (c.storeSize >= 0)
            before = PatternStore(static_cast<std::size_t>(c.storeSize));
        R().finishingCutting.spindleSpeed = c.stored;
        const CuttingDataValues values = R().finishingCutting;
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        if (c.spindle != nullptr)
            step.Set(Dlg::kSpindle, c.spindle);
        step.Click(c.button).Press(kCancel);
        d.doc.StepCuttingParameters2D(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Texts(script), c.messages);
        const std::vector<std::uint8_t> after = mtest::ReadBytes(store);
        if (!c.written) {
            EXPECT_EQ(after, before);
            if (c.button == Dlg::kDefaults) {
                EXPECT_EQ(R().finishingCutting.spindleSpeed, values.spindleSpeed);
            }
            continue;
        }
        ASSERT_EQ(after.size(), static_cast<std::size_t>(kCuttingDataFileSize));
        std::size_t nonZero = 0;
        for (std::uint8_t byte : after)
            nonZero += byte != 0;
        EXPECT_EQ(IntAt(after, EntryAt(0)), 9500);
        EXPECT_EQ(IntAt(after, EntryAt(2)), 1000);  // feed 10
        EXPECT_LE(nonZero, 7u * 4u);
    }
}

// A store that cannot be written is reported, never taken for saved.
TEST_F(CuttingParameters, SaveThatFailsIsShown)
{
    const std::string folder = mtest::TempFile("absent");
    mtest::SetSetting("Outils et materiaux", "OutPath", folder + "/outils.out");
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Set(Dlg::kSpindle, "9500").Click(Dlg::kSave).Press(kCancel);
    d.doc.StepCuttingParameters2D(0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Texts(script), std::vector<std::string>{"Impossible d'enregistrer le fichier des paramètres de coupe '" +
                                                      folder + "/outils.prm'."});
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The store named in capitals by an older store editor is the one saved
// into and reloaded from.
TEST_F(CuttingParameters, StoreFoundWhateverItsCase)
{
    const std::string upper = mtest::TempFile("outils.PRM");
    mtest::WriteBytes(upper, std::vector<std::uint8_t>(kCuttingDataFileSize, 0));
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Set(Dlg::kSpindle, "9500").Click(Dlg::kSave).Press(kCancel);
    script.OnDialog(Dlg::kDialogId).Set(Dlg::kSpindle, "1").Click(Dlg::kDefaults).Press(ui::IDOK);
    d.doc.StepCuttingParameters2D(0);
    EXPECT_EQ(d.doc.StepCuttingParameters2D(0), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_EQ(IntAt(mtest::ReadBytes(upper), EntryAt(0)), 9500);
    EXPECT_EQ(R().finishingCutting.spindleSpeed, 9500);
    std::filesystem::remove(upper);
}

TEST_F(CuttingParameters, DefaultsNeedAToolAndAMaterial)
{
    struct Case {
        const char* material;
        int slot;
        int message;
    };
    const Case cases[] = {{"Inconnu", kToolSlot, 153}, {"Bois", -1, 152}, {"Inconnu", -1, 151}};
    PatternStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        d.doc.SetMaterialName(c.material);
        std::strcpy(R().materialName, c.material);
        R().finishingTool.slot = c.slot;
        const CuttingDataValues values = R().finishingCutting;
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kDefaults).Press(kCancel);
        d.doc.StepCuttingParameters2D(0);
        EXPECT_EQ(Texts(script), TextsOf({c.message}));
        EXPECT_EQ(R().finishingCutting.feed, values.feed);
        EXPECT_EQ(R().finishingCutting.spindleSpeed, values.spindleSpeed);
    }
}

// With the protection on, the save asks the settings password (checked
// against its hash); ticking "do not ask again" turns the protection off.
TEST_F(CuttingParameters, SaveGuardedByThePassword)
{
    ASSERT_TRUE(settings_password::Store("Copeau"));
    GetCaoAppServices().WriteProfileInt("Alpha", "DlgPrepaUsi2", 1);
    {
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kSave).Press(kCancel);
        script.OnDialog(207).Press(ui::IDCANCEL);
        d.doc.StepCuttingParameters2D(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_FALSE(std::filesystem::exists(store));
    }
    {
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kSave).Press(kCancel);
        script.OnDialog(207).Set(1134, "copeau").Press(ui::IDOK).Set(1134, "Copeau").Check(1041).Press(ui::IDOK);
        d.doc.StepCuttingParameters2D(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Texts(script), (std::vector<std::string>{
                                     "mot de passe invalide !",
                                     "Vous pouvez réactivez la protection dans le menu \"Paramètres\" -->\"Généraux\""}));
        EXPECT_TRUE(std::filesystem::exists(store));
        EXPECT_EQ(GetCaoAppServices().GetProfileInt("Alpha", "DlgPrepaUsi2", 1), 0);
    }
    std::filesystem::remove(store);
    {
        ui::testing::Script script;  // no prompt now: any window but the step's is an error
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kSave).Press(kCancel);
        d.doc.StepCuttingParameters2D(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(std::filesystem::exists(store));
    }
}

TEST_F(CuttingParameters, SaveOfferedOnlyForAToolAndAMaterial)
{
    struct Case {
        const char* material;
        int slot, forbidden;
        bool saveEnabled;
    };
    const Case cases[] = {
        {"Bois", kToolSlot, 0, true}, {"Bois", kToolSlot, 1, false}, {"Inconnu", kToolSlot, 0, false},
        {"Bois", -1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material);
        d.doc.SetMaterialName(c.material);
        std::strcpy(R().materialName, c.material);
        R().finishingTool.slot = c.slot;
        GetCaoAppServices().WriteProfileInt("Alpha", "DlgPrepaUsi2Griser", c.forbidden);
        Dlg dlg(0, FindMaterialSlot(mtest::TempFile("matieres.mat"), c.material), &R());
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kSave).IsWindowEnabled(), c.saveEnabled);
        const bool expert = c.slot != -1 && std::string(c.material) == "Bois";
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kExpertBanner).Widget()->isHidden(), !expert);
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kWarningBanner).Widget()->isHidden(), expert);
        EXPECT_EQ(dlg.GetDlgItemText(Dlg::kFeedUnit), "mm/s");
        dlg.DestroyWindow();
    }
}

}  // namespace
