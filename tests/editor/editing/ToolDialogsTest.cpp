// The one-value dialogs behind the drawing tools, reached through the
// editor's document as the commands and the view reach them.
#include "EditingTestSupport.h"

#include "editor/editing/SmallDialogs.h"

#include <string>

using namespace edittest;
using ui::testing::Script;

namespace {

TEST_F(EditingTest, AngleConstraintTakesTheAngleDialogsValue)
{
    ASSERT_TRUE(Run(kCmdPolylineTool));
    // Differs from both expected results, so the first case passes only if the dialog's value is
    // stored.
    Doc().m_interaction.constraintAngle = 15.0;
    struct Case {
        const char* name;
        std::vector<const char*> typed;  // each typed then OK; the last one accepted unless cancel
        bool cancel;
        double expected;
    };
    // Order matters: the cases share one document, so the cancelled 361 must leave the -360 stored
    // by the case before it.
    const std::vector<Case> cases = {
        {"-360 is taken", {"-360"}, false, -360.0},
        {"361 refused, then cancelled", {"361"}, true, -360.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each time so that the check below sees the mode set by this run, which is
        // expected even when the dialog is cancelled.
        Doc().m_interaction.snapMode = kSnapNone;
        Script sc;
        auto& step = sc.OnDialog(kIddAngle);
        for (const char* t : c.typed)
            step.Set(CDlgAngle::kIdAngle, t).Press(ui::IDOK);
        // A refused value leaves the dialog open, so the script needs a further press to end it.
        if (c.cancel)
            step.Press(ui::IDCANCEL);
        ASSERT_TRUE(Run(kCmdSnapAngle));
        EXPECT_TRUE(sc.Done()) << sc.Report();
        EXPECT_EQ(Doc().m_interaction.snapMode, kSnapAngle);
        EXPECT_EQ(Doc().m_interaction.constraintAngle, c.expected);
    }
}

TEST_F(EditingTest, TextToolDialogTakesSeventyNineCharacters)
{
    IDocDialogs* dialogs = Doc().GetDialogs();
    ASSERT_NE(dialogs, nullptr);
    const std::string longest(79, 'a');
    Script sc;
    // Eighty characters are typed, 79 times a and one b; the b must be dropped.
    sc.OnDialog(kIddSaisieTexte).Set(CDlgSaisieTexte::kIdText, longest + "b").Press(ui::IDOK);
    std::string text = "kept";
    ASSERT_TRUE(dialogs->AskText(text));
    EXPECT_TRUE(sc.Done()) << sc.Report();
    EXPECT_EQ(text, longest);
    Script cancel;
    // Cancel must return false and leave the caller's string as the first dialog set it.
    cancel.OnDialog(kIddSaisieTexte).Press(ui::IDCANCEL);
    EXPECT_FALSE(dialogs->AskText(text));
    EXPECT_EQ(text, longest);
}

}  // namespace
