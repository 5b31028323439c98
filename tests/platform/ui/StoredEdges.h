#pragma once
// Stored values at the edges of a field's range, and past them, left as shown: a window that
// saves its number fields to a program's settings, opened and validated without a change,
// closes with nothing refused and the settings file as it was.
//
// The fields come from the window's own declaration (ui::testing::NumberFields): every field
// the user can change that has a range. The setting each is saved to is found by typing a
// number of its range and reading which value the OK changed; every such value is then stored
// at the ends of its range and one past each end, in the form the window writes it, all fields
// at once for each of the four edges (a refusal names its field).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/profile/Profile.h"
#include "platform/profile/ProfileFile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"

namespace ui::testing::edges {

// Opens the window as the user does, its steps given by `act` (which ends it by OK or
// Annuler); the steps that reach the window (a page chosen, boxes ticked) come first.
using Opener = std::function<void(Script& script, const std::function<void(Script::DialogStep&)>& act)>;

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Setting {
    std::string section, name;
    platform::profile::Kind kind = platform::profile::Kind::Text;
    std::string written;   // the text the window wrote (a text value)
};

// The values that differ between two parses of the file.
inline std::vector<Setting> Changed(const std::string& before, const std::string& after) {
    platform::profile::Document a, b;
    platform::profile::ParseDocument(before, a);
    platform::profile::ParseDocument(after, b);
    std::vector<Setting> out;
    for (const auto& [key, section] : b.sections)
        for (const auto& [name, value] : section.values) {
            const platform::profile::Value* old = a.Find(section.path, value.name);
            if (old == nullptr || !(*old == value))
                out.push_back({section.path, value.name, value.kind, value.text});
        }
    return out;
}

// A number written as the window writes its value: as many decimals as its text had.
inline std::string AsWritten(double v, const std::string& written) {
    const auto point = written.find('.');
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(written.size() - point - 1);
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

inline bool StaysOnOK(const Opener& open, Script& script) {
    bool stayed = false;
    open(script, [&stayed](Script::DialogStep& step) {
        step.Press(IDOK).Look([&stayed](QWidget*) { stayed = true; }).Press(IDCANCEL);
    });
    return stayed;
}

// What a stored value of a field needs, when it is not to be stored with the others: stored
// alone, the others as the window first showed them, it is refused (true: naming the field, the
// window left open, nothing written) or kept (false).
using Apart = std::function<std::optional<bool>(const NumberField& field, double value)>;

// `where` names the window in failures; `reload` runs after a value is stored (for a window
// that shows what the program read from the file at an earlier time); `unsaved`: the ids of the
// window's numbers that it does not save (a count typed for one use); `apart`: the values no
// machine can use, or whose use depends on other values of the window.
inline void ExpectStoredEdgesKept(platform::Profile& profile, const std::string& where, const Opener& open,
                                  const std::function<void()>& reload = [] {},
                                  const std::set<unsigned>& unsaved = {}, const Apart& apart = {}) {
    const std::string file = profile.FilePath();
    std::vector<NumberField> fields;
    std::vector<std::string> shown;
    {
        Script look;
        open(look, [&](Script::DialogStep& step) {
            step.Look([&](QWidget* window) {
                    fields = NumberFields(window);
                    for (const NumberField& f : fields) shown.push_back(FindControl(window, f.id).GetWindowText());
                })
                .Press(IDCANCEL);
        });
        ASSERT_TRUE(look.Done()) << where << look.Report();
    }
    ASSERT_FALSE(fields.empty()) << where;
    // Everything the window writes is written once, so that one typed number changes one value.
    {
        Script first;
        open(first, [](Script::DialogStep& step) { step.Press(IDOK); });
        ASSERT_TRUE(first.Done()) << where << first.Report();
    }
    // Each field's setting, found by typing a number of its range other than the one shown.
    struct Found {
        NumberField field;
        Setting setting;
        double typed;
    };
    std::vector<Found> found;
    for (std::size_t at = 0; at < fields.size(); ++at) {
        const NumberField& f = fields[at];
        if (!f.enabled || !f.hasRange || f.blank || unsaved.count(f.id) != 0) continue;
        const std::string name = where + " / " + (f.name.empty() ? std::to_string(f.id) : f.name);
        const double top = std::isinf(f.max) ? f.min + 1000 : f.max;
        double marker = f.whole ? std::floor((f.min + top) / 2) : (f.min + top) / 2;
        if (NumberText(marker) == shown[at]) marker = f.whole ? marker + 1 <= top ? marker + 1 : f.min : f.min;
        const std::string start = FileBytes(file);
        Script typed;
        open(typed, [&](Script::DialogStep& step) { step.Set(f.id, NumberText(marker)).Press(IDOK); });
        ASSERT_TRUE(typed.Done()) << name << typed.Report();
        const std::vector<Setting> changed = Changed(start, FileBytes(file));
        ASSERT_EQ(changed.size(), 1u) << name << " typed " << NumberText(marker) << ": not one setting changed";
        found.push_back({f, changed[0], marker});
        // Back as it was, so that each field is typed beside the same others (a range may follow
        // other values of the window).
        std::ofstream(file, std::ios::binary | std::ios::trunc) << start;
        reload();
    }
    const auto store = [&profile](const Found& x, double v) {
        if (x.setting.kind == platform::profile::Kind::Number) {
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
            EXPECT_TRUE(profile.WriteInt(x.setting.section, x.setting.name, static_cast<int32_t>(v)));
        } else {
            EXPECT_TRUE(profile.WriteString(x.setting.section, x.setting.name, AsWritten(v, x.setting.written)));
        }
        return true;
    };
    // Every field at once at its bottom, one past it, its top, one past it.
    const std::string baseline = FileBytes(file);
    for (int edge = 0; edge < 4; ++edge) {
        std::string stored;
        std::vector<std::pair<const Found*, double>> alone;
        for (const Found& x : found) {
            const NumberField& f = x.field;
            if (edge >= 2 && std::isinf(f.max)) continue;
            const double v = edge == 0 ? f.min : edge == 1 ? f.min - 1 : edge == 2 ? f.max : f.max + 1;
            if (apart && apart(f, v)) {
                alone.emplace_back(&x, v);
                continue;
            }
            if (!store(x, v)) continue;
            stored += " " + x.setting.name + "=" + NumberText(v);
        }
        reload();
        {
            SCOPED_TRACE(where + " stored" + stored);
            const std::string before = FileBytes(file);
            Script script;
            EXPECT_FALSE(StaysOnOK(open, script)) << script.Report();
            for (const ShownMessage& m : script.Messages()) EXPECT_NE(m.text.rfind("Champ", 0), 0u) << m.text;
            EXPECT_EQ(FileBytes(file), before);
        }
        const std::string edgeBytes = FileBytes(file);
        for (const auto& [x, v] : alone) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << baseline;
            if (!store(*x, v)) continue;
            reload();
            const bool refused = *apart(x->field, v);
            SCOPED_TRACE(where + " stored alone " + x->setting.name + "=" + NumberText(v) + (refused ? " (refused)" : ""));
            const std::string before = FileBytes(file);
            Script script;
            EXPECT_EQ(StaysOnOK(open, script), refused) << script.Report();
            if (refused) {
                ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
                EXPECT_EQ(script.Messages()[0].text.rfind("Champ « " + x->field.name + " »", 0), 0u)
                    << script.Messages()[0].text;
            } else {
                for (const ShownMessage& m : script.Messages()) EXPECT_NE(m.text.rfind("Champ", 0), 0u) << m.text;
            }
            EXPECT_EQ(FileBytes(file), before);
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << edgeBytes;
        reload();
    }
    // The values typed go back, for the windows tested after this one.
    for (const Found& x : found)
        ASSERT_TRUE(x.setting.kind == platform::profile::Kind::Number
                        ? profile.WriteInt(x.setting.section, x.setting.name, static_cast<int32_t>(x.typed))
                        : profile.WriteString(x.setting.section, x.setting.name, AsWritten(x.typed, x.setting.written)));
    reload();
}

}  // namespace ui::testing::edges
