#pragma once
// A document with its property sheet and stock dialogs installed as the editor installs
// them, a font dialog answered by the test, and small entity makers.
#include "tests/editor/document/DocTestSupport.h"

#include "editor/document/pages/SelectionSheet.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/Texte.h"
#include "platform/ui/Testing.h"

#include <cstring>

namespace testpages {

// The font dialog: OK gives back the values it was shown (or the ones set here); Cancel
// changes nothing.
class FontDialogs : public CDocPageDialogs {
public:
    bool answerOk = true;
    std::string face;            // empty: keep the one shown
    std::vector<FontChoice> shown;
    bool ChooseFont(FontChoice& font) override
    {
        shown.push_back(font);
        if (!face.empty())
            font.face = face;
        return answerOk;
    }
};

struct SheetFixture : testdoc::DocFixture {
    CDocPropertySheet sheet;
    FontDialogs dialogs;
    SheetFixture()
    {
        ui::testing::EnsureApplication();
        doc->SetPropertySheet(&sheet);
        doc->SetDialogs(&dialogs);
    }
    ~SheetFixture() { doc.reset(); }
    int Add(std::unique_ptr<CEntite> e) { return doc->AddEntity(std::move(e)); }
    void Select(std::initializer_list<int> indices)
    {
        for (int i : indices)
            doc->SelectEntity(i, false);
        doc->RebuildPropertySheet();
    }
    // The sheet's page titles in order.
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> t;
        for (int i = 0; i < sheet.m_sheet.GetPageCount(); ++i)
            t.push_back(sheet.m_sheet.GetPage(i)->Title());
        return t;
    }
};

inline std::unique_ptr<CTexte> MakeText(const char* text, double size, int bold = 0)
{
    auto t = std::make_unique<CTexte>();
    t->SetText(static_cast<int>(std::strlen(text)), text);
    t->SetSize(size);
    t->SetFontName("Arial");
    const std::uint8_t style[4] = {static_cast<std::uint8_t>(bold), 0, 0, 0};
    t->SetStyleFlags(style);
    t->SetPosition(0, 0, 0);
    t->ComputeExtents();
    return t;
}

inline std::unique_ptr<CHachure> MakeHatch(double angle)
{
    auto h = std::make_unique<CHachure>();
    const double loop[15] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0};
    h->AddLoop(5, loop);
    h->SetSpacing(2.0);
    h->SetAngle(angle);
    h->ComputeExtents();
    return h;
}

inline std::unique_ptr<CCote2Points> MakeDimension(const char* font)
{
    auto c = std::make_unique<CCote2Points>();
    c->SetFontName(font);
    c->ComputeExtents();
    return c;
}

}  // namespace testpages
