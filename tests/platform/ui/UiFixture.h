/*
 * Registers a menu, accelerators and strings under fixed ids, then builds a small running
 * application on them before each test. The order in SetUp matters: the resources come before the
 * frame that is loaded by their id, and the template before the document it opens. The fixture's
 * smart pointer holds the application alone; the other members are plain pointers for the tests to
 * use until TearDown resets it.
 */
#pragma once
// An application with one document template, a main frame loaded from a small menu and one
// open untitled document (view, document, child frame, main frame, application).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/StringTable.h"
#include "platform/ui/Ui.h"

namespace uitest {

// One number keys the menu, the accelerators and the title string, and LoadFrame is given nothing
// else.
constexpr unsigned kFrameId = 900;

inline void RegisterTestResources() {
    using ui::MenuItem;
    ui::RegisterMenu({kFrameId,
                      {MenuItem::Popup("&Fichier", {MenuItem::Command(ui::ID_FILE_NEW, "&Nouveau\tCtrl+N"),
                                                    MenuItem::Separator(),
                                                    MenuItem::Command(ui::ID_FILE_MRU_FILE1, "Fichier récent"),
                                                    MenuItem::Separator(),
                                                    MenuItem::Command(ui::ID_APP_EXIT, "&Quitter")}),
                       MenuItem::Popup("&Edition", {MenuItem::Command(32805, "&Annuler\tCtrl+Z"),
                                                    MenuItem::Command(32806, "&Refaire\tCtrl+Y"),
                                                    MenuItem::Command(32905, "Afficher &ligne d'aide"),
                                                    MenuItem::Popup("Vues", {MenuItem::Command(32776, "Vue &XY")})})}});
    // Z and Y lead to commands of the menu above; the Delete and Return entries lead to ids that
    // no menu item has.
    ui::RegisterAccelerators({kFrameId,
                              {{'Z', ui::FCONTROL, 32805},
                               {'Y', ui::FCONTROL, 32806},
                               {ui::VK_DELETE, 0, 57632},
                               {ui::VK_DELETE, ui::FSHIFT, 57635},
                               {ui::VK_RETURN, 0, 32847}}});
    platform::StringTable t;
    t.Set(kFrameId, "TestApp");
    t.Set(187, "9999 entités (99999.999 x 99999.999)");
    t.Set(188, "X=-99999.999,  Y=-99999.999");
    t.Set(32805, "Annule la dernière action\nAnnuler");
    platform::RegisterStringTable(t);
}

class AppFixture : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test's body, so tests may use the pointers
    // without checking them.
    void SetUp() override {
        RegisterTestResources();
        app = std::make_unique<ui::WinApp>("UiTest");
        auto* f = new ui::MDIFrameWnd();
        ASSERT_TRUE(f->LoadFrame(kFrameId));
        app->SetMainWnd(f);
        main = f;
        app->AddDocTemplate(std::make_unique<ui::DocTemplate>(
            129, [] { return std::make_unique<ui::Document>(); }, nullptr, nullptr));
        doc = app->Templates().front()->OpenDocumentFile("");
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->Views().size(), 1u);
        view = doc->Views().front();
        child = view->GetParentFrame();
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(main->MDIGetActive(), child);
    }
    // Ends this application before the next test's SetUp makes another.
    void TearDown() override { app.reset(); }

    std::unique_ptr<ui::WinApp> app;
    ui::MDIFrameWnd* main = nullptr;
    ui::Document* doc = nullptr;
    ui::View* view = nullptr;
    ui::MDIChildWnd* child = nullptr;
};

}  // namespace uitest
