#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"

namespace {
using uitest::AppFixture;

class Routing : public AppFixture {
protected:
    std::vector<ui::CommandTarget*> Levels() { return {view, doc, child, main, app.get()}; }
};

// The first target of view, document, child frame, main frame, application that handles a
// command takes it, whichever of them get the command first.
TEST_F(Routing, CommandReachesTheFirstHandlerInFrameworkOrder) {
    const char* names[] = {"view", "document", "child", "main", "app"};
    auto levels = Levels();
    for (size_t first = 0; first < levels.size(); ++first) {
        const unsigned id = 40000 + static_cast<unsigned>(first);
        std::string ran;
        for (size_t l = first; l < levels.size(); ++l)
            levels[l]->OnCommand(id, [&ran, l, &names] { ran += names[l]; });
        // From the main frame (menus, accelerators) all five are asked; a command sent to the
        // view itself only reaches the view and its document.
        EXPECT_TRUE(main->RouteCommand(id));
        EXPECT_EQ(ran, names[first]) << "handler from level " << first;
        ran.clear();
        EXPECT_EQ(view->RouteCommand(id), first <= 1);
        EXPECT_EQ(ran, first <= 1 ? names[first] : "");
        ran.clear();
        EXPECT_TRUE(child->RouteCommand(id));
        EXPECT_EQ(ran, names[first]);
    }
    EXPECT_FALSE(main->RouteCommand(49999));
}

TEST_F(Routing, RangeHandlerReceivesTheId) {
    unsigned got = 0;
    doc->OnCommandRange(41000, 41009, [&got](unsigned id) { got = id; });
    EXPECT_TRUE(main->RouteCommand(41004));
    EXPECT_EQ(got, 41004u);
    EXPECT_FALSE(main->RouteCommand(41010));
}

TEST_F(Routing, WithoutActiveChildTheFrameThenTheApplicationAnswer) {
    std::string ran;
    app->OnCommand(42000, [&ran] { ran = "app"; });
    child->MDIDestroy();   // last view: the document closes too
    EXPECT_EQ(main->MDIGetActive(), nullptr);
    EXPECT_TRUE(app->Templates().front()->Documents().empty());
    EXPECT_TRUE(main->RouteCommand(42000));
    EXPECT_EQ(ran, "app");
}

TEST_F(Routing, UpdateHandlersDecideStateAndMayContinueRouting) {
    // The document's handler lets the main frame's answer too: both are seen.
    std::string seen;
    doc->OnUpdate(43000, [&seen](ui::CmdUI& ui) { seen += "doc "; ui.SetCheck(1); ui.ContinueRouting(); });
    main->OnUpdate(43000, [&seen](ui::CmdUI& ui) { seen += "main"; ui.Enable(false); });
    app->OnUpdate(43000, [&seen](ui::CmdUI&) { seen += " app"; });
    ui::CmdUI state(43000);
    EXPECT_TRUE(main->RouteUpdate(state));
    EXPECT_EQ(seen, "doc main");
    EXPECT_EQ(state.Check(), 1);
    EXPECT_FALSE(state.Enabled());
}

TEST_F(Routing, DefaultStateFollowsTheCommandHandlers) {
    struct Case { bool command; bool disableIfNoHandler; bool enabled; bool enableSet; };
    const Case cases[] = {
        {true, true, true, true},     // a handler: available
        {false, true, false, true},   // nothing: greyed
        {false, false, true, false},  // nothing, but the bar keeps its state
    };
    unsigned id = 44000;
    for (const Case& c : cases) {
        ++id;
        if (c.command) child->OnCommand(id, [] {});
        ui::CmdUI state(id);
        main->RouteUpdate(state, c.disableIfNoHandler);
        EXPECT_EQ(state.Enabled(), c.enabled) << id;
        EXPECT_EQ(state.EnableSet(), c.enableSet) << id;
    }
}

TEST_F(Routing, GreyedCommandIsNotExecuted) {
    int runs = 0;
    view->OnCommand(45000, [&runs] { ++runs; });
    bool allowed = false;
    doc->OnUpdate(45000, [&allowed](ui::CmdUI& ui) { ui.Enable(allowed); });
    EXPECT_FALSE(main->ExecuteCommand(45000));
    EXPECT_EQ(runs, 0);
    allowed = true;
    EXPECT_TRUE(main->ExecuteCommand(45000));
    EXPECT_EQ(runs, 1);
}

TEST_F(Routing, ActiveChildChoosesTheView) {
    ui::Document* second = app->Templates().front()->OpenDocumentFile("");
    ASSERT_NE(second, nullptr);
    ui::View* v2 = second->Views().front();
    EXPECT_EQ(main->MDIGetActive(), v2->GetParentFrame());
    std::string ran;
    view->OnCommand(46000, [&ran] { ran = "first"; });
    v2->OnCommand(46000, [&ran] { ran = "second"; });
    main->RouteCommand(46000);
    EXPECT_EQ(ran, "second");
    child->MDIActivate();
    main->RouteCommand(46000);
    EXPECT_EQ(ran, "first");
    EXPECT_EQ(main->GetActiveDocument(), doc);
}

}  // namespace
