#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/StringTable.h"
#include "platform/ui/Ui.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {
using ui::testing::Script;

// A dialog as the subsystems write them: plain members and a declaration of the controls.
class CDlgConge : public ui::Dialog {
public:
    double radius = 1.0;
    int decimals = 3;
    std::string name = "Congé";
    bool chained = false;
    int side = 0;
    int kind = 1;
    int changes = 0;
    CDlgConge() : ui::Dialog(187, "Congé") {}
    void Declare(ui::Form& form) override {
        form.Edit(1095, radius).Range(0.0, 10000.0).Label("Rayon");
        form.Edit(1096, decimals).Range(0, 6).Label("Décimales");
        form.Edit(1097, name).MaxChars(8).Label("Nom").OnChange([this] { ++changes; });
        form.Group("Options");
        form.Check(1098, chained);
        form.Radio(1100, side, {"Gauche", "Droite"});
        form.Combo(1110, kind, {"Arrondi", "Chanfrein", "Aucun"});
        form.EndGroup();
    }
};

TEST(DialogExchange, ScriptedValuesReachTheMembers) {
    Script script;
    script.OnDialog(187)
        .Set(1095, "2.5")
        .Set(1096, " 4 ")
        .Set(1097, "Arête")
        .Check(1098)
        .Check(1101)
        .Select(1110, 2)
        .Press(ui::IDOK);
    CDlgConge dlg;
    ASSERT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(dlg.radius, 2.5);
    EXPECT_EQ(dlg.decimals, 4);
    EXPECT_EQ(dlg.name, "Arête");
    EXPECT_TRUE(dlg.chained);
    EXPECT_EQ(dlg.side, 1);
    EXPECT_EQ(dlg.kind, 2);
    EXPECT_EQ(dlg.changes, 1);   // the fill at start is not a change of the user
    EXPECT_TRUE(script.Messages().empty());
}

// The controls show the members when the dialog opens.
class Probe : public CDlgConge {
public:
    std::string shown;
    int sideShown = -1;
    bool OnInitDialog() override {
        ui::ComboBox kindBox = GetComboBox(1110);
        shown = GetDlgItemText(1095) + "|" + GetDlgItemText(1097) + "|" + kindBox.GetLBText(kindBox.GetCurSel());
        sideShown = IsDlgButtonChecked(1101);
        return true;
    }
};

TEST(DialogExchange, MembersFillTheControls) {
    Script script;
    script.OnDialog(187).Press(ui::IDCANCEL);
    Probe probe;
    probe.radius = 0.1;
    probe.name = "abc";
    probe.side = 1;
    EXPECT_EQ(probe.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(probe.shown, "0.1|abc|Chanfrein");
    EXPECT_EQ(probe.sideShown, ui::BST_CHECKED);
    EXPECT_TRUE(script.Done()) << script.Report();
}

// Each refused value keeps the dialog open with the framework's message, which names the
// field by its label; the member is untouched, and the corrected value then closes it.
TEST(DialogExchange, RefusedValuesShowTheirMessageAndKeepTheDialog) {
    struct Case { unsigned id; const char* bad; const char* good; const char* message; };
    const Case cases[] = {
        {1095, "20000", "2.5", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "-0.5", "0", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        // A text that is no number is told the range too: the user learns what is wanted.
        {1095, "abc", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "2.5mm", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "15O00", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "1e400", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "nan", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "inf", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "0x10", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1095, "12,5,0", "1", "Champ « Rayon » :\nEntrez un nombre compris entre 0 et 10000."},
        {1096, "7", "6", "Champ « Décimales » :\nEntrez un entier compris entre 0 et 6."},
        {1096, "2.5", "2", "Champ « Décimales » :\nEntrez un entier compris entre 0 et 6."},
        {1096, "2,5", "2", "Champ « Décimales » :\nEntrez un entier compris entre 0 et 6."},
        {1096, "99999999999", "2", "Champ « Décimales » :\nEntrez un entier compris entre 0 et 6."},
        {1096, "0x10", "2", "Champ « Décimales » :\nEntrez un entier compris entre 0 et 6."},
    };
    for (const Case& c : cases) {
        Script script;
        script.OnDialog(187).Set(c.id, c.bad).Press(ui::IDOK).Set(c.id, c.good).Press(ui::IDOK);
        CDlgConge dlg;
        // A refused field that is not the first: the fields before it must not block.
        ASSERT_EQ(dlg.DoModal(), ui::IDOK) << c.bad;
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 1u) << c.bad;
        EXPECT_EQ(script.Messages()[0].text, c.message) << c.bad;
    }
}

namespace {
// A length of any size from 0 up: its range has no top.
class CDlgLongueur : public ui::Dialog {
public:
    double length = 1.0;
    CDlgLongueur() : ui::Dialog(188, "Longueur") {}
    void Declare(ui::Form& form) override {
        form.Edit(1095, length).Range(0.0, std::numeric_limits<double>::infinity()).Label("Longueur");
    }
};
}  // namespace

// A range with no top takes any number from its bottom up, a stored one of any size included,
// and its message asks for a number from the bottom up; the shared tables neither take nor
// refuse a text for its missing top.
TEST(DialogExchange, ARangeWithNoTopTakesAnyNumberFromItsBottomUp) {
    const struct {
        const char* typed;
        bool taken;
        double value;
    } cases[] = {
        {"6000", true, 6000},
        {"1000000000000,5", true, 1000000000000.5},
        {"0", true, 0},
        {"-1", false, 1},
        {"-0,001", false, 1},
        {"abc", false, 1},
        {"inf", false, 1},
        {"", false, 1},
    };
    for (const auto& c : cases) {
        Script script;
        auto& step = script.OnDialog(188).Set(1095, c.typed).Press(ui::IDOK);
        if (!c.taken) step.Press(ui::IDCANCEL);
        CDlgLongueur dlg;
        EXPECT_EQ(dlg.DoModal(), c.taken ? ui::IDOK : ui::IDCANCEL) << c.typed;
        EXPECT_TRUE(script.Done()) << c.typed << script.Report();
        EXPECT_EQ(dlg.length, c.value) << c.typed;
        if (c.taken) {
            EXPECT_TRUE(script.Messages().empty()) << c.typed << script.Report();
        } else {
            ASSERT_EQ(script.Messages().size(), 1u) << c.typed;
            EXPECT_EQ(script.Messages()[0].text, "Champ « Longueur » :\nEntrez un nombre supérieur ou égal à 0.");
        }
    }
    {
        Script script;
        script.OnDialog(188).Press(ui::IDOK);
        CDlgLongueur dlg;
        dlg.length = 1e300;
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_EQ(dlg.length, 1e300);
    }
    Script look;
    std::vector<ui::testing::NumberField> fields;
    look.OnDialog(188).Look([&fields](QWidget* w) { fields = ui::testing::NumberFields(w); }).Press(ui::IDCANCEL);
    CDlgLongueur probe;
    probe.DoModal();
    ASSERT_EQ(fields.size(), 1u);
    const std::vector<std::string> refused = ui::testing::TextsRefusedBy(fields[0]);
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "inf"), 1);   // no "one past the top"
    const std::vector<ui::testing::TakenText> taken = ui::testing::TextsTakenBy(fields[0]);
    ASSERT_FALSE(taken.empty());
    for (const ui::testing::TakenText& t : taken) EXPECT_TRUE(std::isfinite(t.value)) << t.text;
}

// Every way a user writes a number in range is taken and stored as that number: the shared
// tables of every window start from these texts.
TEST(DialogExchange, TypedNumbersInRangeAreTakenAsTheirNumber) {
    Script look;
    std::vector<ui::testing::NumberField> fields;
    look.OnDialog(187).Look([&fields](QWidget* w) { fields = ui::testing::NumberFields(w); }).Press(ui::IDCANCEL);
    CDlgConge probe;
    probe.DoModal();
    ASSERT_EQ(fields.size(), 2u);
    std::vector<std::pair<unsigned, ui::testing::TakenText>> rows;
    for (const auto& f : fields)
        for (const auto& t : ui::testing::TextsTakenBy(f)) rows.push_back({f.id, t});
    rows.push_back({1095, {" 12,5 ", 12.5}});
    rows.push_back({1095, {"-0", 0}});
    rows.push_back({1095, {"+7", 7}});
    rows.push_back({1095, {",5", 0.5}});
    rows.push_back({1096, {" 6 ", 6}});
    // The shared texts: both ends, and a value with a comma and with a point for the radius.
    std::vector<std::string> radiusTexts;
    for (const auto& r : rows)
        if (r.first == 1095) radiusTexts.push_back(r.second.text);
    for (const char* wanted : {"0", "10000", "12.5", "12,5"})
        EXPECT_NE(std::find(radiusTexts.begin(), radiusTexts.end(), wanted), radiusTexts.end()) << wanted;
    for (const auto& [id, taken] : rows) {
        Script script;
        script.OnDialog(187).Set(id, taken.text).Press(ui::IDOK);
        CDlgConge dlg;
        ASSERT_EQ(dlg.DoModal(), ui::IDOK) << taken.text;
        EXPECT_TRUE(script.Done()) << taken.text << script.Report();
        EXPECT_DOUBLE_EQ(id == 1095 ? dlg.radius : dlg.decimals, taken.value) << taken.text;
    }
}

// A stored value is shown as a user would type it, so that OK reads it back unchanged: never
// with an exponent, which no field takes.
TEST(DialogExchange, StoredValuesShowWithoutExponentAndReadBackTheSame) {
    for (const double radius : {0.00001, 0.000000123456789012345, 9999.99999999999, 1e-300}) {
        Script script;
        std::string shown;
        script.OnDialog(187)
            .Look([&shown](QWidget* w) { shown = ui::testing::FindControl(w, 1095).GetWindowText(); })
            .Press(ui::IDOK);
        CDlgConge dlg;
        dlg.radius = radius;
        ASSERT_EQ(dlg.DoModal(), ui::IDOK) << radius << script.Report();
        EXPECT_TRUE(script.Done()) << radius << script.Report();
        EXPECT_EQ(shown.find('e'), std::string::npos) << shown;
        EXPECT_EQ(dlg.radius, radius) << shown;
    }
}

// A stored number of any size or precision: OK on the text as shown stores it unchanged, a
// field shown with fewer decimals included; a typed text is stored as typed.
class StoredNumbers : public ui::Dialog {
public:
    double plain = 0;
    double rounded = 0;
    StoredNumbers() : ui::Dialog(189, "Nombres") {}
    void Declare(ui::Form& form) override {
        form.Edit(1095, plain).Label("Valeur");
        form.Edit(1096, rounded).Decimals(3).Label("Arrondie");
    }
};

TEST(DialogExchange, StoredNumbersOfAnySizeSurviveAnUnchangedOk) {
    struct Case { double value; const char* roundedShown; };
    const Case cases[] = {
        {0.30000000000000004, "0.300"},
        {0.0004, "0.000"},
        {2.0005, "2.001"},
        {-123456.78912, "-123456.789"},
        {1e300, nullptr},
        {-1.7976931348623157e308, nullptr},
    };
    for (const Case& c : cases) {
        Script script;
        std::string plainShown, roundedShown;
        script.OnDialog(189)
            .Look([&](QWidget* w) {
                plainShown = ui::testing::FindControl(w, 1095).GetWindowText();
                roundedShown = ui::testing::FindControl(w, 1096).GetWindowText();
            })
            .Press(ui::IDOK);
        StoredNumbers dlg;
        dlg.plain = dlg.rounded = c.value;
        ASSERT_EQ(dlg.DoModal(), ui::IDOK) << c.value << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << c.value << script.Report();
        EXPECT_EQ(dlg.plain, c.value) << plainShown;
        EXPECT_EQ(dlg.rounded, c.value) << roundedShown;
        EXPECT_EQ(plainShown.find('e'), std::string::npos) << plainShown;
        if (c.roundedShown) EXPECT_EQ(roundedShown, c.roundedShown);
        else EXPECT_EQ(roundedShown.substr(roundedShown.size() - 4), ".000") << roundedShown;
    }
    // A text typed in place of the one shown is stored as typed.
    Script script;
    script.OnDialog(189).Set(1096, "0.3").Set(1095, "12,5").Press(ui::IDOK);
    StoredNumbers dlg;
    dlg.rounded = 0.30000000000000004;
    ASSERT_EQ(dlg.DoModal(), ui::IDOK) << script.Report();
    EXPECT_EQ(dlg.rounded, 0.3);
    EXPECT_EQ(dlg.plain, 12.5);
}

// A field the user cannot change (greyed, hidden) never blocks OK: its stored value, even out
// of its range, is kept as it was, and the other fields are stored.
class GreyedFields : public ui::Dialog {
public:
    double radius = 20000;          // out of its range, stored by an older version
    int decimals = 9;
    std::string name = "beaucoup trop long";
    double depth = -5;
    double step = 1;
    GreyedFields() : ui::Dialog(188, "Gris") {}
    void Declare(ui::Form& form) override {
        form.Edit(1095, radius).Range(0.0, 10000.0).Label("Rayon").Disabled();
        form.Edit(1096, decimals).Range(0, 6).Label("Décimales");
        form.Edit(1097, name).MaxChars(8).Label("Nom");
        form.Group("Profondeur");
        form.Edit(1098, depth).Range(0.0, 100.0).Label("Profondeur");
        form.EndGroup();
        form.Edit(1099, step).Range(0.01, 100.0).Label("Pas");
    }
    bool OnInitDialog() override {
        GetDlgItem(1096).EnableWindow(false);   // greyed by the window's own logic
        GetDlgItem(1097).ShowWindow(false);
        // A group hidden whole: its field hides with it.
        GetDlgItem(1098).Widget()->parentWidget()->hide();
        return true;
    }
};

TEST(DialogExchange, FieldsTheUserCannotChangeNeverBlockOk) {
    Script script;
    std::vector<ui::testing::NumberField> fields;
    script.OnDialog(188)
        .Look([&fields](QWidget* w) { fields = ui::testing::NumberFields(w); })
        .Set(1099, "2,5")
        .Press(ui::IDOK);
    GreyedFields dlg;
    ASSERT_EQ(dlg.DoModal(), ui::IDOK) << script.Report();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(script.Messages().empty()) << script.Report();
    EXPECT_DOUBLE_EQ(dlg.radius, 20000);
    EXPECT_EQ(dlg.decimals, 9);
    EXPECT_EQ(dlg.name, "beaucoup trop long");
    EXPECT_DOUBLE_EQ(dlg.depth, -5);
    EXPECT_DOUBLE_EQ(dlg.step, 2.5);
    // The test helpers tell those fields as ones the user cannot change.
    for (const auto& f : fields) EXPECT_EQ(f.enabled, f.id == 1099) << f.name;
}

// Enter in a field moves the keyboard on to the next control the user can reach, past greyed
// and hidden ones, and never ends the dialog; Enter on a push button is that button.
TEST(DialogExchange, EnterInAFieldMovesOnToTheNextReachableControl) {
    class Fields : public GreyedFields {
    public:
        bool OnInitDialog() override {
            GreyedFields::OnInitDialog();
            GetDlgItem(1095).EnableWindow(true);
            ui::EnterMovesToTheNextControl(*this);
            return true;
        }
    };
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        Fields dlg;
        dlg.radius = 5;
        ASSERT_TRUE(dlg.EnsureWindow());
        QWidget* window = dlg.Widget();
        window->show();
        // 1096 is greyed, 1097 and 1098 hidden: the next control the user can reach is 1099.
        QWidget* radius = dlg.GetDlgItem(1095).Widget();
        radius->setFocus();
        ASSERT_EQ(window->focusWidget(), radius);
        QKeyEvent inField(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(radius, &inField);
        EXPECT_EQ(window->focusWidget(), dlg.GetDlgItem(1099).Widget());
        EXPECT_FALSE(dlg.ScriptFinished(nullptr));
        EXPECT_TRUE(window->isVisible());

        QWidget* ok = dlg.GetDlgItem(ui::IDOK).Widget();
        ASSERT_NE(ok, nullptr);
        ok->setFocus();
        QKeyEvent onOk(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(ok, &onOk);
        int result = 0;
        EXPECT_TRUE(dlg.ScriptFinished(&result));
        EXPECT_EQ(result, ui::IDOK);
        dlg.DestroyWindow();
    }
}

// Once the user can change it again, a field is read again: its stored value, even past its
// range, is kept while left as shown (the one rule of the exchange below); typed, it is checked.
TEST(DialogExchange, AFieldShownAgainIsCheckedAgain) {
    class Shown : public GreyedFields {
    public:
        bool OnInitDialog() override {
            GreyedFields::OnInitDialog();
            GetDlgItem(1096).EnableWindow(true);
            return true;
        }
    };
    {
        Script script;
        script.OnDialog(188).Press(ui::IDOK);
        Shown dlg;
        ASSERT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        EXPECT_EQ(dlg.decimals, 9);
    }
    Script script;
    script.OnDialog(188).Set(1096, "7").Press(ui::IDOK).Set(1096, "2").Press(ui::IDOK);
    Shown dlg;
    ASSERT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0].text, "Champ « Décimales » :\nEntrez un entier compris entre 0 et 6.");
    EXPECT_EQ(dlg.decimals, 2);
    EXPECT_DOUBLE_EQ(dlg.radius, 20000);
}

// One rule for every kind of number field: a text left as shown keeps the stored value exactly,
// whatever the field's range (at its ends, past them, more precise than the digits shown); the
// range applies to what is typed, the same value typed is refused naming the field.
class RangedFields : public ui::Dialog {
public:
    double plain = 0, rounded = 0, own = 0;
    int whole = 0;
    std::string speed = "1";
    RangedFields() : ui::Dialog(190, "Bornes") {}
    void Declare(ui::Form& form) override {
        form.Edit(1095, plain).Range(0.0, 5000.0).Label("X (mm)");
        form.Edit(1096, rounded).Range(-100.0, 100.0).Decimals(3).Label("Surépaisseur");
        form.Edit(1097, whole).Range(0, 64).Label("Entrée");
        form.ComboText(1098, speed, {"100", "200"}).Range(1, 1000).Label("Vitesse");
        // An edit of the window's own conversion.
        form.Edit(
                1099, [this] { return ui::NumberText(own); },
                [this](const std::string& text, bool store) {
                    double v = 0;
                    if (!ui::ReadNumber(text, &v) || v < 0 || v > 600) return false;
                    if (store) own = v;
                    return true;
                })
            .Range(0, 600)
            .Label("Temps");
    }
    // The stored value of field `id` as a number.
    double Value(unsigned id) const {
        switch (id) {
        case 1095: return plain;
        case 1096: return rounded;
        case 1097: return whole;
        case 1098: return std::stod(speed);
        default: return own;
        }
    }
    void Store(unsigned id, double v) {
        switch (id) {
        case 1095: plain = v; break;
        case 1096: rounded = v; break;
        case 1097: whole = static_cast<int>(v); break;
        case 1098: speed = ui::NumberText(v); break;
        default: own = v; break;
        }
    }
};

TEST(DialogExchange, AStoredValueLeftAsShownIsKeptWhateverItsRange) {
    struct Field { unsigned id; const char* name; double min, max; bool whole; };
    const Field fields[] = {
        {1095, "X (mm)", 0, 5000, false}, {1096, "Surépaisseur", -100, 100, false},
        {1097, "Entrée", 0, 64, true}, {1098, "Vitesse", 1, 1000, true}, {1099, "Temps", 0, 600, false},
    };
    for (const Field& f : fields) {
        std::vector<double> stored = {f.min, f.max, f.min - 1, f.max + 1, f.max * 3};
        if (!f.whole) {
            stored.push_back(f.max + 0.0004);    // shown rounded on a field of 3 decimals
            stored.push_back(f.min - 1e-9);
        }
        for (const double v : stored) {
            SCOPED_TRACE(std::string(f.name) + " " + ui::NumberText(v));
            // Left as shown: closes, nothing refused, the value exactly as it was.
            Script script;
            std::string shown;
            script.OnDialog(190)
                .Look([&](QWidget* w) { shown = ui::testing::FindControl(w, f.id).GetWindowText(); })
                .Press(ui::IDOK);
            RangedFields dlg;
            dlg.Store(f.id, v);
            const double before = dlg.Value(f.id);
            ASSERT_EQ(dlg.DoModal(), ui::IDOK) << script.Report();
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
            EXPECT_EQ(dlg.Value(f.id), before) << shown;
            if (v >= f.min && v <= f.max) continue;
            // The same value typed is refused with the field's range, the value kept.
            Script typed;
            typed.OnDialog(190).Set(f.id, "0").Set(f.id, ui::NumberText(v)).Press(ui::IDOK).Press(ui::IDCANCEL);
            RangedFields again;
            again.Store(f.id, f.whole ? f.min : (f.min + f.max) / 2);
            const double kept = again.Value(f.id);
            EXPECT_EQ(again.DoModal(), ui::IDCANCEL);
            ASSERT_EQ(typed.Messages().size(), 1u) << typed.Report();
            EXPECT_EQ(typed.Messages()[0].text.rfind(std::string("Champ « ") + f.name + " » :\n", 0), 0u)
                << typed.Messages()[0].text;
            EXPECT_EQ(again.Value(f.id), kept);
        }
    }
}

// A zero is shown and stored without a sign, typed "-0" included; a range bound computed in
// single precision (a machine's travel) is told with the field's digits, not its noise.
TEST(DialogExchange, ZeroHasNoSignAndBoundsShowTheFieldsDigits) {
    for (const char* text : {"-0", "-0,000", " -0.0 "}) {
        SCOPED_TRACE(text);
        Script script;
        script.OnDialog(190).Set(1095, "5").Set(1095, text).Set(1096, "2").Set(1096, text).Press(ui::IDOK);
        RangedFields dlg;
        ASSERT_EQ(dlg.DoModal(), ui::IDOK) << script.Report();
        EXPECT_EQ(dlg.plain, 0.0);
        EXPECT_FALSE(std::signbit(dlg.plain));
        EXPECT_FALSE(std::signbit(dlg.rounded));
    }
    Script script;
    std::string plain, rounded;
    script.OnDialog(190)
        .Look([&](QWidget* w) {
            plain = ui::testing::FindControl(w, 1095).GetWindowText();
            rounded = ui::testing::FindControl(w, 1096).GetWindowText();
        })
        .Press(ui::IDCANCEL);
    RangedFields dlg;
    dlg.plain = -0.0;
    dlg.rounded = -0.0001;
    dlg.DoModal();
    EXPECT_EQ(plain, "0");
    EXPECT_EQ(rounded, "0.000");

    const double travel = 310.0000066757202;   // a travel summed in single precision
    const struct { double max; int decimals; const char* told; } bounds[] = {
        {travel, 3, "entre 0 et 310."}, {travel, -1, "entre 0 et 310.0000066757202."},
        {12.5, 3, "entre 0 et 12.5."}, {0.0625, 2, "entre 0 et 0.06."},
    };
    // The window sets the range once open, as the dashboard sets the machine's travel.
    class Bounded : public ui::Dialog {
    public:
        double value = 0, max;
        int decimals;
        Bounded(double m, int d) : ui::Dialog(191, "Course"), max(m), decimals(d) {}
        void Declare(ui::Form& form) override {
            ui::Field f = form.Edit(1095, value).Range(0, 1).Label("Course");
            if (decimals >= 0) f.Decimals(decimals);
        }
        bool OnInitDialog() override {
            SetRange(1095, 0, max);
            return true;
        }
    };
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.told);
        Script typed;
        typed.OnDialog(191).Set(1095, "1000").Press(ui::IDOK).Press(ui::IDCANCEL);
        Bounded dlg(b.max, b.decimals);
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        ASSERT_EQ(typed.Messages().size(), 1u) << typed.Report();
        const std::string& text = typed.Messages()[0].text;
        EXPECT_NE(text.find(b.told), std::string::npos) << text;
    }
}

TEST(DialogExchange, TextLongerThanItsLimitIsCut) {
    Script script;
    script.OnDialog(187).Set(1097, "beaucoup trop long").Press(ui::IDOK);
    CDlgConge dlg;
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.name, "beaucoup");
    EXPECT_TRUE(script.Done()) << script.Report();
}

TEST(DialogExchange, CancelAfterARefusedOkKeepsTheMembers) {
    Script script;
    // The radius passes, the decimals are refused, then the user cancels.
    script.OnDialog(187).Set(1095, "5").Set(1096, "9").Check(1098).Press(ui::IDOK).Press(ui::IDCANCEL);
    CDlgConge dlg;
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(dlg.radius, 1.0);   // checked before the refused field, yet not kept
    EXPECT_EQ(dlg.decimals, 3);
    EXPECT_FALSE(dlg.chained);
}

TEST(DialogExchange, ScriptErrorsAreReported) {
    {
        Script script;
        script.OnDialog(187).Set(1095, "99999").Press(ui::IDOK);   // refused, then nothing
        CDlgConge dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        EXPECT_FALSE(script.Done());
        EXPECT_NE(script.Report().find("stayed open"), std::string::npos);
    }
    {
        Script script;   // nothing scripted
        CDlgConge dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        EXPECT_NE(script.Report().find("unexpected dialog 187"), std::string::npos);
    }
    {
        Script script;
        script.OnDialog(187).Set(4242, "1").Press(ui::IDOK);
        CDlgConge dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_NE(script.Report().find("no control 4242"), std::string::npos);
    }
}

TEST(DialogExchange, OwnButtonsAndEndDialogValues) {
    class CDlgChoix : public ui::Dialog {
    public:
        int pressed = 0;
        CDlgChoix() : ui::Dialog(300, "Choix") {
            OnCommand(1200, [this] { ++pressed; });
            OnCommand(1201, [this] { EndDialog(1201); });
        }
        void Declare(ui::Form& form) override {
            form.Button(1200, "Compter");
            form.Buttons({{1201, "Précédent"}, {ui::IDOK, "Suivant"}, {ui::IDCANCEL, "Annuler"}});
        }
    };
    Script script;
    script.OnDialog(300).Click(1200).Click(1200).Press(1201);
    CDlgChoix dlg;
    EXPECT_EQ(dlg.DoModal(), 1201);
    EXPECT_EQ(dlg.pressed, 2);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(dlg.GetDlgItem(1200));   // the window is gone after DoModal
}

TEST(DialogExchange, ModelessDialogLivesUntilDestroyed) {
    CDlgConge dlg;
    dlg.radius = 7.0;
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(dlg.GetDlgItemText(1095), "7");
    dlg.SetDlgItemText(1095, "8.25");
    EXPECT_TRUE(dlg.UpdateData(true));
    EXPECT_DOUBLE_EQ(dlg.radius, 8.25);
    dlg.DestroyWindow();
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_FALSE(dlg.GetDlgItem(1095));
    EXPECT_FALSE(dlg.UpdateData(true));
}

TEST(MessageBoxes, ScriptAnswersInOrder) {
    platform::StringTable t;
    t.Set(30500, "Supprimer %1 objets de %2 ?");
    platform::RegisterStringTable(t);
    Script script;
    script.OnMessageBox().Answer(ui::IDYES).Expect("Supprimer 3 objets de Dessin ?");
    script.OnMessageBox().Answer(ui::IDCANCEL);
    EXPECT_EQ(ui::AfxMessageBox(ui::FormatString(30500, {"3", "Dessin"}), ui::MB_YESNO), ui::IDYES);
    EXPECT_EQ(ui::AfxMessageBox(30500, ui::MB_YESNOCANCEL), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 2u);
    EXPECT_EQ(script.Messages()[1].text, "Supprimer %1 objets de %2 ?");

    // Unscripted: the Escape answer, and an error.
    EXPECT_EQ(ui::AfxMessageBox("Continuer ?", ui::MB_YESNO), ui::IDNO);
    EXPECT_FALSE(script.Done());
    script.OnMessageBox().Expect("autre");
    ui::AfxMessageBox("texte", ui::MB_OK);
    EXPECT_NE(script.Report().find("where \"autre\" was expected"), std::string::npos);
}

TEST(MessageBoxes, FormatAndEscapeAnswers) {
    EXPECT_EQ(ui::FormatText("%1 et %2, %3 %1%", {"a", "b"}), "a et b, %3 a%");
    EXPECT_EQ(ui::EscapeAnswer(ui::MB_OK), ui::IDOK);
    EXPECT_EQ(ui::EscapeAnswer(ui::MB_OKCANCEL | ui::MB_ICONQUESTION), ui::IDCANCEL);
    EXPECT_EQ(ui::EscapeAnswer(ui::MB_YESNO), ui::IDNO);
    EXPECT_EQ(ui::EscapeAnswer(ui::MB_YESNOCANCEL), ui::IDCANCEL);
}

// A sheet of two pages: leaving a page, or OK, validates it first.
class PageA : public ui::PropertyPage {
public:
    int decimals = 2;
    PageA() : ui::PropertyPage(401, "Cotation") {}
    void Declare(ui::Form& form) override { form.Edit(1500, decimals).Range(0, 6); }
};
class PageB : public ui::PropertyPage {
public:
    double step = 1.0;
    int applied = 0;
    PageB() : ui::PropertyPage(402, "Grille") {}
    void Declare(ui::Form& form) override { form.Edit(1600, step).Range(0.01, 100.0); }
    bool OnApply() override { ++applied; return true; }
};

TEST(PropertySheets, PagesValidateWhenLeftAndOnOk) {
    PageA a;
    PageB b;
    ui::PropertySheet sheet(400, "Propriétés");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    Script script;
    script.OnDialog(400)
        .Set(1500, "9")
        .Page(1)            // refused: the page stays
        .Set(1500, "5")
        .Page(1)
        .Set(1600, "0")
        .Press(ui::IDOK)    // refused on page B
        .Set(1600, "2.5")
        .Press(ui::IDOK);
    EXPECT_EQ(sheet.DoModal(), ui::IDOK) << script.Report();
    EXPECT_EQ(a.decimals, 5);
    EXPECT_DOUBLE_EQ(b.step, 2.5);
    EXPECT_EQ(b.applied, 1);
    // The refused page change is a script error (reported), the range messages are recorded.
    ASSERT_EQ(script.Messages().size(), 2u);
    EXPECT_EQ(script.Messages()[0].text, "Entrez un entier compris entre 0 et 6.");
    EXPECT_EQ(script.Messages()[1].text, "Entrez un nombre compris entre 0.01 et 100.");
    ASSERT_EQ(script.Errors().size(), 1u);
    EXPECT_NE(script.Errors()[0].find("page 1 refused"), std::string::npos);
}

// The script acts only where the user can: a greyed or hidden control (hidden by the window,
// in a hidden group, on a page other than the current one) is refused with its reason and left
// as it was; the same control is taken once the user has reached it.
TEST(DialogExchange, ScriptActsOnlyOnControlsTheUserCanReach) {
    using Step = Script::DialogStep;
    struct Case {
        const char* name;
        std::function<void(Step&)> act;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"greyed by its declaration", [](Step& s) { s.Set(1095, "5"); }, "control 1095 is disabled"},
        {"greyed by the window", [](Step& s) { s.Set(1096, "2"); }, "control 1096 is disabled"},
        {"hidden by the window", [](Step& s) { s.Set(1097, "court"); }, "control 1097 is hidden"},
        {"left while hidden", [](Step& s) { s.Leave(1097); }, "control 1097 is hidden"},
        {"in a hidden group", [](Step& s) { s.Set(1098, "3"); }, "control 1098 is hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        Step& step = script.OnDialog(188);
        c.act(step);
        step.Set(1099, "2,5").Press(ui::IDOK);
        GreyedFields dlg;
        ASSERT_EQ(dlg.DoModal(), ui::IDOK) << script.Report();
        ASSERT_EQ(script.Errors().size(), 1u) << script.Report();
        EXPECT_EQ(script.Errors()[0], std::string("dialog 188: ") + c.error);
        EXPECT_DOUBLE_EQ(dlg.radius, 20000);
        EXPECT_EQ(dlg.decimals, 9);
        EXPECT_EQ(dlg.name, "beaucoup trop long");
        EXPECT_DOUBLE_EQ(dlg.depth, -5);
        EXPECT_DOUBLE_EQ(dlg.step, 2.5);   // the reachable field still taken
    }

    // A sheet: the other page's field is refused until the user turns to its page.
    PageA a;
    PageB b;
    ui::PropertySheet sheet(400, "Propriétés");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    Script script;
    script.OnDialog(400).Set(1600, "7").Set(1500, "4").Page(1).Set(1600, "2.5").Set(1500, "1").Press(ui::IDOK);
    EXPECT_EQ(sheet.DoModal(), ui::IDOK) << script.Report();
    EXPECT_EQ(a.decimals, 4);
    EXPECT_DOUBLE_EQ(b.step, 2.5);
    EXPECT_EQ(script.Errors(), (std::vector<std::string>{"dialog 400: control 1600 is hidden",
                                                        "dialog 400: control 1500 is hidden"}));
}

// A button clicked outside a script: only one the user can reach.
TEST(DialogExchange, ClickButtonOnlyClicksAReachableButton) {
    class Counter : public ui::Dialog {
    public:
        int clicks = 0;
        Counter() : ui::Dialog(301, "Compteur") { OnCommand(1200, [this] { ++clicks; }); }
        void Declare(ui::Form& form) override {
            form.Button(1200, "Compter");
            form.Edit(1201, text);
        }
        std::string text;
    };
    Counter dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    ui::Control button = dlg.GetDlgItem(1200);
    EXPECT_EQ(ui::testing::ClickButton(button), "");
    EXPECT_EQ(dlg.clicks, 1);
    button.EnableWindow(false);
    EXPECT_EQ(ui::testing::ClickButton(button), "control 1200 is disabled");
    button.EnableWindow(true);
    button.ShowWindow(false);
    EXPECT_EQ(ui::testing::ClickButton(button), "control 1200 is hidden");
    EXPECT_EQ(ui::testing::ClickButton(dlg.GetDlgItem(1201)), "control 1201 is no button");
    EXPECT_EQ(ui::testing::ClickButton(ui::Control()), "no control 0");
    EXPECT_EQ(dlg.clicks, 1);
    dlg.DestroyWindow();
}

TEST(FileDialogs, ScriptChoosesOrCancels) {
    Script script;
    script.OnFileDialog().Choose("/tmp/x.zpn");
    script.OnFileDialog().Cancel();
    ui::FileDialog open(true);
    EXPECT_EQ(open.DoModal(), ui::IDOK);
    EXPECT_EQ(open.GetPathName(), "/tmp/x.zpn");
    ui::FileDialog save(false, "zpn", "a");
    EXPECT_EQ(save.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
}

}  // namespace
