// Every button of the editor's tool bars shows a drawn pictogram, not the
// letters of its tooltip, and has a tooltip; the view's cursors are drawn.
#include "editor/app/EditorResources.h"
#include "platform/base/StringTable.h"
#include "platform/ui/Resources.h"
#include "platform/ui/ViewSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolBarPictograms, EveryButtonHasADrawingAndATooltip)
{
    velmar::RegisterEditorStrings();
    velmar::RegisterEditorResources();
    for (const velmar::ToolBarDef& bar : velmar::ToolBars())
        for (int id : bar.buttons) {
            // 32942 is the bars' blank button, 32926 the text bar's place-holder.
            if (id == 0 || id == 32926)
                continue;
            const std::string drawing = ui::FindIcon(static_cast<unsigned>(id));
            EXPECT_FALSE(drawing.empty()) << id;
            EXPECT_NE(drawing.rfind("text", 0), 0u) << id << ": letters only";
            if (id == 32942)
                continue;
            const std::string text = platform::LoadString(static_cast<unsigned>(id));
            const size_t tip = text.find('\n');
            ASSERT_NE(tip, std::string::npos) << id;
            EXPECT_LT(tip + 1, text.size()) << id;
        }
    for (unsigned cursor : {209u, 309u, 310u, 311u, 312u, 313u, 314u, 315u, 171u, 1303u})
        EXPECT_TRUE(ui::HasCursor(cursor)) << cursor;
}

}  // namespace
