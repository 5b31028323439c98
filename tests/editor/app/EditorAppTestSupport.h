#pragma once
// The editor's application object as the program starts it, for the tests that drive it
// through its own frame and documents.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/ui/Testing.h"

#include <memory>
#include <string>
#include <vector>

namespace velmar::test_support {

// The editor started with `args` after the program's name; null when its start fails.
inline std::unique_ptr<CCaoApp> StartEditor(std::vector<std::string> args = {})
{
    ui::testing::EnsureApplication();
    GetCaoAppServices().moduleFlag = 0;
    auto app = std::make_unique<CCaoApp>();
    args.insert(args.begin(), "Velmar3d");
    app->SetArguments(args);
    if (!app->InitInstance())
        return nullptr;
    return app;
}

// Every drawing open in `app`, template by template, in the order they were opened.
inline std::vector<CCaoDocument*> OpenDrawings(CCaoApp& app)
{
    std::vector<CCaoDocument*> docs;
    for (const auto& t : app.Templates())
        for (ui::Document* d : t->Documents())
            docs.push_back(dynamic_cast<CCaoDocument*>(d));
    return docs;
}

}  // namespace velmar::test_support
