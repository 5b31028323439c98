// Every number of Rastor's settings windows, opened as the operator opens them: a text that is
// not a whole number of the field's range is refused with a message naming the field, and
// nothing is written.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "RastorLoadFixture.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"

namespace rastor::testing {
namespace {

struct Window {
    const char* name;
    unsigned command;   // the menu command that opens it (or its parent)
    bool password;
    unsigned parent;    // the window whose button opens it; 0: the command opens it
    unsigned button;
    unsigned dialog;
    // Boxes the operator ticks so that every number of the window can be typed.
    std::vector<unsigned> boxes;
};

const Window kWindows[] = {
    {"Changeur d'outil", ID_TOOL_CHANGER_SETTINGS, true, 0, 0, IDD_TOOL_CHANGER, {}},
    {"Broche", ID_TOOL_CHANGER_SETTINGS, true, IDD_TOOL_CHANGER, IDC_TC_MODIFY, IDD_SPINDLE, {}},
    {"Paramètres de la carte", ID_MACHINE_PARAMETERS, true, 0, 0, IDD_BOARD_PARAMETERS, {}},
    {"Paramètres de la manivelle", ID_MACHINE_PARAMETERS, true, IDD_BOARD_PARAMETERS, IDC_BP_HANDWHEEL,
     IDD_HANDWHEEL_SETTINGS, {}},
    {"Parking", ID_MACHINE_PARAMETERS, true, IDD_BOARD_PARAMETERS, IDC_BP_PARKING, IDD_PARKING, {}},
    {"Mode d'usinage", ID_MACHINING_MODES, false, 0, 0, 329,
     {1364, 1366, 1371, 1373, 1375, 1376, 1369, 1370, 1464, 1465}},
};

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string NumberText(double v)
{
    std::ostringstream out;
    out.precision(15);
    out << v;
    return out.str();
}

class SettingsNumbers : public RastorLoad {
protected:
    // Opens the window as the operator does; `typing` acts in it.
    void Open(const Window& w, const std::function<void(ui::testing::Script::DialogStep&)>& typing,
              ui::testing::Script& script)
    {
        if (w.password)
            script.OnDialog(IDD_PASSWORD).Set(IDC_PASSWORD, "rabot").Press(ui::IDOK);
        if (w.parent != 0)
            script.OnDialog(w.parent).Click(w.button).Press(ui::IDCANCEL);
        ui::testing::Script::DialogStep& step = script.OnDialog(w.dialog);
        for (unsigned box : w.boxes)
            step.Check(box, 1);
        typing(step);
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(w.command));
    }
};

TEST_F(SettingsNumbers, EveryNumberTakesOnlyAWholeNumberOfItsRange)
{
    Start();
    const std::string file = Profile().FilePath();
    for (const Window& w : kWindows) {
        std::vector<ui::testing::NumberField> fields;
        std::map<unsigned, std::string> shown;
        {
            ui::testing::Script look;
            Open(w, [&](ui::testing::Script::DialogStep& step) {
                step.Look([&](QWidget* window) {
                        fields = ui::testing::NumberFields(window);
                        for (const ui::testing::NumberField& f : fields)
                            shown[f.id] = ui::testing::FindControl(window, f.id).GetWindowText();
                    })
                    .Press(ui::IDCANCEL);
            }, look);
            ASSERT_TRUE(look.Done()) << w.name << look.Report();
        }
        ASSERT_FALSE(fields.empty()) << w.name;
        // Every field in turn takes each refused text, OK pressed after each, then gets its
        // value back; the window is then cancelled.
        struct Typed {
            std::string where, name, text;
        };
        std::vector<Typed> typed;
        std::vector<unsigned> signedFields;
        for (const ui::testing::NumberField& f : fields) {
            if (!f.enabled)
                continue;   // shown only: the operator cannot type there
            const std::string where = std::string(w.name) + " / " + f.name;
            EXPECT_FALSE(f.name.empty()) << w.name << " field " << f.id;
            EXPECT_TRUE(f.hasRange) << where;
            const bool minusOneFits = f.min <= -1 && -1 <= f.max;
            if (minusOneFits)
                signedFields.push_back(f.id);
            std::vector<std::string> refused = {"15O00", "abc", "", NumberText(f.max + 1)};
            if (!minusOneFits)
                refused.push_back("-1");
            for (const std::string& text : refused)
                typed.push_back({where, f.name, text});
        }
        const std::string before = FileText(file);
        ui::testing::Script script;
        Open(w, [&](ui::testing::Script::DialogStep& step) {
            size_t at = 0;
            for (const ui::testing::NumberField& f : fields) {
                if (!f.enabled)
                    continue;
                const std::string where = std::string(w.name) + " / " + f.name;
                for (; at < typed.size() && typed[at].where == where; ++at)
                    step.Set(f.id, typed[at].text).Press(ui::IDOK);
                step.Set(f.id, shown[f.id]);
            }
            step.Press(ui::IDCANCEL);
        }, script);
        EXPECT_TRUE(script.Done()) << w.name << script.Report();
        ASSERT_EQ(script.Messages().size(), typed.size()) << w.name << script.Report();
        for (size_t i = 0; i < typed.size(); ++i)
            EXPECT_EQ(script.Messages()[i].text.rfind("Champ « " + typed[i].name + " » :\n", 0), 0u)
                << typed[i].where << " \"" << typed[i].text << "\": " << script.Messages()[i].text;
        EXPECT_EQ(FileText(file), before) << w.name;
        if (signedFields.empty())
            continue;
        // The signed fields take -1 as typed.
        ui::testing::Script accept;
        bool stayed = false;
        Open(w, [&](ui::testing::Script::DialogStep& step) {
            for (unsigned id : signedFields)
                step.Set(id, "-1");
            step.Press(ui::IDOK).Look([&stayed](QWidget*) { stayed = true; }).Press(ui::IDCANCEL);
        }, accept);
        EXPECT_FALSE(stayed) << w.name << " -1 refused" << accept.Report();
        for (const ui::testing::ShownMessage& m : accept.Messages())
            EXPECT_NE(m.text.rfind("Champ", 0), 0u) << w.name << ": " << m.text;
        EXPECT_NE(FileText(file), before) << w.name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
    }
}

}  // namespace
}  // namespace rastor::testing
