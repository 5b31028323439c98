#pragma once
// The editor's document with a recording view that may hold the keyboard
// focus, a scripted message sink, and commands sent by id as a menu does.
#include "tests/editor/document/DocTestSupport.h"

#include "editor/app/CaoDocument.h"
#include "editor/app/EditorResources.h"
#include "editor/editing/TransformDialogs.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Testing.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <string>

namespace edittest {

class FocusView : public testdoc::RecordingView {
public:
    bool focus = true;
    bool HasKeyboardFocus() const override { return focus; }
};

class EditingTest : public ::testing::Test {
public:
    void SetUp() override
    {
        messages = testdoc::ScriptedMessages{};
        view.calls.clear();
        view.focus = true;
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
        GetCaoAppServices().moduleFlag = 0;
        m_document = std::make_unique<velmar::CCaoDocument>();
        CCaoDoc& d = Doc();
        d.AddView(&view);
        d.SetMessageSink(&messages);
        d.m_segmentationStep = 0.0025;
        d.m_3D = 1;
    }
    void TearDown() override
    {
        Doc().RemoveView(&view);
        m_document.reset();
        GetCaoAppServices().moduleFlag = 0;
    }

    CCaoDoc& Doc() { return m_document->Doc(); }
    velmar::CCaoDocument& Document() { return *m_document; }
    int Add(std::unique_ptr<CEntite> e)
    {
        e->ComputeExtents();
        return Doc().AddEntity(std::move(e));
    }
    // A group of the given entities, its box from theirs.
    int Group(const std::vector<int>& members)
    {
        const int g = Doc().AddEntity(std::make_unique<CGroupe>());
        for (int m : members)
            Doc().AddToGroup(g, m);
        Doc().UpdateGroupExtents(g);
        return g;
    }
    // Selects these entities alone, as clicks in selection mode do.
    void Select(const std::vector<int>& indices)
    {
        Doc().DeselectAll();
        for (int i : indices)
            Doc().SelectEntity(i, false);
        Doc().ComputeSelectionExtents();
    }
    // The command sent by id as the menu sends it; false when nobody handles it.
    bool Run(unsigned id) { return m_document->RouteCommand(id); }
    bool Enabled(unsigned id)
    {
        ui::CmdUI ui(id);
        m_document->RouteUpdate(ui);
        return ui.Enabled();
    }
    bool CanUndo()
    {
        DocCmdUI ui;
        Doc().OnUpdateEditUndo(ui);
        return ui.enabled;
    }
    // The records of the live entities by index: what the drawing file holds.
    std::vector<std::pair<int, std::vector<std::uint8_t>>> Drawing()
    {
        std::vector<std::pair<int, std::vector<std::uint8_t>>> out;
        for (int i = 0; i < Doc().GetEntityCount(); ++i)
            if (CEntite* e = Doc().GetEntity(i); e != nullptr && !e->IsDeleted())
                out.push_back({i, testdoc::Record(e)});
        return out;
    }
    int LiveCount()
    {
        int n = 0;
        for (int i = 0; i < Doc().GetEntityCount(); ++i)
            n += Doc().GetEntity(i)->IsDeleted() ? 0 : 1;
        return n;
    }

    FocusView view;
    testdoc::ScriptedMessages messages;

private:
    std::unique_ptr<velmar::CCaoDocument> m_document;
};

// Clicks the spin button beside the edit `id` of an open window `times` times (up or down)
// and gives the edit's text then; "(no spin button)" when the edit has none.
inline std::string ClickSpin(QWidget* window, unsigned id, bool up, int times)
{
    auto* edit = window->findChild<QLineEdit*>(QString("id:%1").arg(id));
    QToolButton* arrow = edit != nullptr ? edit->findChild<QToolButton*>(up ? "spin-up" : "spin-down") : nullptr;
    if (arrow == nullptr)
        return "(no spin button)";
    for (int k = 0; k < times; ++k)
        arrow->click();
    return edit->text().toStdString();
}

}  // namespace edittest
