#pragma once
// The tables of typed numbers of the step windows: the check of one typed text, taken and
// kept, or refused naming its field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"

namespace mtest {

// One text typed into a number field: taken and kept as `value`, or refused.
struct TypedNumber {
    const char* text;
    bool taken;
    double value;   // taken: the value kept
};

// The messages of a script that typed `typed` into the field named `field` and validated,
// and the value the machining holds now (`before`: when the window opened).
inline void ExpectTyped(const ui::testing::Script& script, const std::string& field, const TypedNumber& typed,
                        double now, double before)
{
    if (typed.taken) {
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        EXPECT_DOUBLE_EQ(now, typed.value);
        return;
    }
    ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
    EXPECT_EQ(script.Messages()[0].text.rfind("Champ « " + field + " » :\n", 0), 0u) << script.Messages()[0].text;
    EXPECT_EQ(now, before);
}

// The number a window's field shows (a script's look at the open window); NaN when it shows
// no number.
inline double ShownNumber(QWidget* window, unsigned id)
{
    double v = std::nan("");
    ui::ReadNumber(ui::testing::FindControl(window, id).GetWindowText(), &v);
    return v;
}

}  // namespace mtest
