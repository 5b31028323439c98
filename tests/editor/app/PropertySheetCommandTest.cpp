// "Propriétés" in the real editor: the sample drawing opened from the command line, Select
// all, then the command as the user clicks it; a script picks "Bleu", types X = 10 and
// presses OK. The drawing is blue and moved, one undo restores it, and the saved file holds
// the change. A picture of the open sheet is kept beside the test.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CacheAffichage.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Entite.h"
#include "editor/editing/FontChoice.h"
#include "platform/base/Text.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Testing.h"

#include <QComboBox>
#include <QWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

struct Snapshot {
    std::vector<int> colours;
    double xmin = 0;
};

Snapshot Take(const CCaoDoc& doc)
{
    Snapshot s;
    bool first = true;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetType() <= 0)
            continue;
        s.colours.push_back(e->GetColour());
        s.xmin = first ? e->GetExtents()[0] : std::min(s.xmin, e->GetExtents()[0]);
        first = false;
    }
    return s;
}

// A fresh folder of this run's own settings, data and runtime files, never those of the
// real home.
fs::path FreshUserFolders(const std::string& name)
{
    const fs::path dir = velmar::test_support::NewTestFolder(name);
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_PROFILE_DIR", (dir / "profile").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    return dir;
}

TEST(PropertiesCommand, SelectAllBlueAndMovedUndoneSavedAndReopened)
{
    const fs::path dir = FreshUserFolders("velmar-props");
    const std::string copy = (dir / "dessin.zpn").string();
    fs::copy_file(kSample, copy);
    const std::string picture = ZEPHAN_BINARY_DIR "/property-sheet.png";
    fs::remove(picture);

    ui::testing::EnsureApplication();
    GetCaoAppServices().moduleFlag = 0;
    // The title of the sample is drawn with a vector font of the shipped data.
    GetCaoAppServices().WriteProfileString("Fontes", "Path",
                                           ZEPHAN_SOURCE_DIR "/resources/Velmar3d/CFAO/POLICES");
    {
        CCaoApp app;
        app.SetArguments({"Velmar3d", copy});
        ASSERT_TRUE(app.InitInstance());
        CMainFrame& frame = *app.GetMainFrame();
        auto* document = dynamic_cast<CCaoDocument*>(app.Templates().at(0)->Documents().at(0));
        ASSERT_NE(document, nullptr);
        CCaoDoc& doc = document->Doc();
        const Snapshot before = Take(doc);
        ASSERT_FALSE(before.colours.empty());

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32822));   // Select all
        ASSERT_EQ(doc.m_selectedCount, static_cast<int>(before.colours.size()));
        frame.UpdateCommandUI();
        EXPECT_TRUE(frame.IsMenuItemEnabled(32818));
        {
            ui::testing::Script script;
            script.OnDialog(30090)
                .Check(1102)                // anchor: bottom left
                .Set(1021, "10")            // its X
                .Page(1)
                .Set(1039, "Bleu")          // drawing page
                .Page(2)
                .Set(1055, "Bleu")          // text page
                .Page(0)
                .Grab(picture)
                .Press(ui::IDOK);
            ASSERT_TRUE(frame.InvokeMenuItem(32818));
            EXPECT_TRUE(script.Done()) << script.Report();
        }
        const Snapshot after = Take(doc);

        for (int c : after.colours)
            EXPECT_EQ(c, 3);
        EXPECT_NEAR(after.xmin, 10.0, 1e-9);

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32805));   // one undo
        const Snapshot undone = Take(doc);
        EXPECT_EQ(undone.colours, before.colours);
        EXPECT_DOUBLE_EQ(undone.xmin, before.xmin);

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32806));   // and back
        ASSERT_TRUE(document->OnSaveDocument(copy));
        for (const auto& t : app.Templates())
            for (ui::Document* d : t->Documents())
                d->SetModifiedFlag(false);
    }
    CCaoDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(copy));
    const Snapshot saved = Take(reopened);
    ASSERT_FALSE(saved.colours.empty());
    for (int c : saved.colours)
        EXPECT_EQ(c, 3);
    EXPECT_NEAR(saved.xmin, 10.0, 1e-6);
    EXPECT_GT(fs::file_size(picture), 0u);
    ui::testing::ProcessEvents();
    fs::remove_all(dir);
}

// ---- Dimension texts and font names in the drawing's code page ----

// One text field of a dimension: its Windows-1252 bytes in the older program's drawing,
// the text the user reads there, what the user types instead and the bytes that gives.
struct DimensionField {
    const char* name;
    unsigned edit;  // in "cotation / Textes"; 0: the font, chosen in "Polices"
    std::string stored, shown, typed, typedBytes;
    std::function<std::string(const CCote&)> bytes;
};

std::string Bytes(const char* text) { return text != nullptr ? text : ""; }

const std::vector<DimensionField>& DimensionFields()
{
    static const std::vector<DimensionField> fields = {
        {"font name", 0, "\xC9" "criture", "Écriture", "Ébauche", "\xC9" "bauche",
         [](const CCote& c) { return Bytes(c.GetFontName()); }},
        {"override", 1127, "\xE9" "p. 3", "ép. 3", "côté 2", "c\xF4t\xE9" " 2",
         [](const CCote& c) { return Bytes(c.GetOverrideText()); }},
        {"prefix", 1093, "\xD8", "Ø", "±", "\xB1", [](const CCote& c) { return Bytes(c.GetPrefix()); }},
        {"suffix", 1094, "m\xB2", "m²", "µm", "\xB5" "m", [](const CCote& c) { return Bytes(c.GetSuffix()); }},
    };
    return fields;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The dimension's drawn label against a text laid out from the given font file name and
// label bytes: the same outlines.
void ExpectLabelDrawnAs(const CCote& dim, const char* fontFile, const std::string& label)
{
    const CTexte& drawn = dim.GetLabel();
    EXPECT_EQ(Bytes(drawn.GetText()), label);
    CTexte reference;
    reference.SetSize(dim.GetTextSize());
    reference.SetFontName(fontFile);
    reference.SetText(static_cast<int>(label.size()), label.c_str());
    reference.ComputeExtents();
    const CCacheAffichage* a = drawn.GetDisplayCache();
    const CCacheAffichage* b = reference.GetDisplayCache();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->GetGroupCount(), b->GetGroupCount()) << "the label is not drawn with " << fontFile;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(drawn.GetExtents()[k], reference.GetExtents()[k], 1e-9) << fontFile;
}

// A drawing of the older program names its dimension's font and holds its texts in
// Windows-1252: opened with Fichier > Ouvrir, "Propriétés" shows them as the user reads
// them and the label is drawn from the font file of that accented name; typed accented
// texts and a font chosen in "Polices" are stored as Windows-1252, drawn, saved and read
// back the same; a character the code page lacks is refused where it is typed.
TEST(PropertiesCommand, DimensionTextsAndFontNamesTravelInTheDrawingsCodePage)
{
    const fs::path dir = FreshUserFolders("velmar-dimtexts");
    // Two shipped vector fonts, also under accented names.
    const fs::path shipped = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/CFAO/POLICES";
    const fs::path fonts = dir / "polices";
    fs::create_directories(fonts);
    for (const char* name : {"ROMANS", "ROMAND"})
        fs::copy_file(shipped / (std::string(name) + ".fnt"), fonts / (std::string(name) + ".fnt"));
    fs::copy_file(shipped / "ROMANS.fnt", fonts / "Écriture.fnt");
    fs::copy_file(shipped / "ROMAND.fnt", fonts / "Ébauche.fnt");

    ui::testing::EnsureApplication();
    GetCaoAppServices().moduleFlag = 0;
    GetCaoAppServices().WriteProfileString("Fontes", "Path", fonts.string());
    const auto& fields = DimensionFields();

    // The older program's drawing: one dimension of 12.5 mm with every text field set.
    const fs::path file = dir / "cotes.zpn";
    {
        CCaoDoc older;
        auto dim = std::make_unique<CCote2Points>();
        const double a[3] = {0, 0, 0}, b[3] = {12.5, 0, 0}, t[3] = {6, 10, 0};
        dim->SetPoints(a, b);
        dim->SetTextPosition(t);
        dim->SetFontName(fields[0].stored.c_str());
        dim->SetOverrideText(static_cast<int>(fields[1].stored.size()), fields[1].stored.c_str());
        dim->SetPrefix(static_cast<int>(fields[2].stored.size()), fields[2].stored.c_str());
        dim->SetSuffix(static_cast<int>(fields[3].stored.size()), fields[3].stored.c_str());
        older.AddEntity(std::move(dim));
        ASSERT_EQ(older.SaveDocumentTo(file.string()), 0);
        const std::string saved = FileBytes(file);
        for (const DimensionField& f : fields)
            ASSERT_NE(saved.find(f.stored), std::string::npos) << f.name;
    }
    auto label = [&](auto text) {
        return text(fields[2]) + " " + text(fields[1]) + " " + text(fields[3]);
    };
    auto theDimension = [](CCaoDoc& doc) -> CCote* {
        for (int i = 0; i < doc.GetEntityCount(); ++i)
            if (auto* c = dynamic_cast<CCote*>(doc.GetEntity(i)))
                return c;
        return nullptr;
    };
    {
        CCaoApp app;
        app.SetArguments({"Velmar3d"});
        ASSERT_TRUE(app.InitInstance());
        CMainFrame& frame = *app.GetMainFrame();
        {
            ui::testing::Script open;
            open.OnFileDialog().Choose(file.string());
            frame.UpdateCommandUI();
            ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_OPEN));  // Fichier > Ouvrir
            EXPECT_TRUE(open.Messages().empty());
        }
        ASSERT_EQ(app.Templates().at(0)->Documents().size(), 1u);
        auto* document = dynamic_cast<CCaoDocument*>(app.Templates().at(0)->Documents().at(0));
        ASSERT_NE(document, nullptr);
        CCaoDoc& doc = document->Doc();
        CCote* dim = theDimension(doc);
        ASSERT_NE(dim, nullptr);
        dim->ComputeExtents();  // as drawing it does
        ExpectLabelDrawnAs(*dim, "ROMANS", label([](const DimensionField& f) { return f.stored; }));

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32822));  // Select all
        frame.UpdateCommandUI();
        ui::testing::Script script;
        std::map<std::string, std::string> shown;
        script.OnDialog(30090).Page(1).Click(1126).Click(1120).Press(ui::IDOK);   // the dimension page
        // "Police..." of the dimension page: the drawing's font is the one chosen; the user
        // picks the other accented one.
        script.OnDialog(kIddPolices)
            .Look([&](QWidget* window) {
                auto* combo = qobject_cast<QComboBox*>(ui::testing::FindControl(window, CDlgPolices::kIdFont).Widget());
                ASSERT_NE(combo, nullptr);
                shown[fields[0].name] = combo->currentText().toStdString();
                const int other = combo->findText(QString::fromStdString(fields[0].typed));
                ASSERT_GE(other, 0) << "the accented font file is not offered";
                combo->setCurrentIndex(other);
            })
            .Press(ui::IDOK);
        // "Textes...": the texts as the user reads them; a character the drawing cannot
        // store is refused there, then the accented texts are typed.
        auto& texts = script.OnDialog(202);
        texts.Look([&](QWidget* window) {
            for (const DimensionField& f : fields)
                if (f.edit != 0)
                    shown[f.name] = ui::testing::FindControl(window, f.edit).GetWindowText();
        });
        texts.Set(1093, "\u03A9").Press(ui::IDOK);
        for (const DimensionField& f : fields)
            if (f.edit != 0)
                texts.Set(f.edit, f.typed);
        texts.Press(ui::IDOK);
        script.OnMessageBox().Answer(ui::IDOK);
        ASSERT_TRUE(frame.InvokeMenuItem(32818));  // Propriétés
        EXPECT_TRUE(script.Done()) << script.Report();
        for (const DimensionField& f : fields)
            EXPECT_EQ(shown[f.name], f.shown) << f.name;
        ASSERT_EQ(script.Messages().size(), 1u);
        EXPECT_NE(script.Messages()[0].text.find("\u03A9"), std::string::npos) << script.Messages()[0].text;

        dim = theDimension(doc);
        ASSERT_NE(dim, nullptr);
        for (const DimensionField& f : fields)
            EXPECT_EQ(f.bytes(*dim), f.typedBytes) << f.name;
        dim->ComputeExtents();
        ExpectLabelDrawnAs(*dim, "ROMAND", label([](const DimensionField& f) { return f.typedBytes; }));

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_SAVE));  // Fichier > Enregistrer
        EXPECT_FALSE(document->IsModified());
    }
    const std::string saved = FileBytes(file);
    CCaoDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(file.string()));
    CCote* dim = theDimension(reopened);
    ASSERT_NE(dim, nullptr);
    for (const DimensionField& f : fields) {
        EXPECT_NE(saved.find(f.typedBytes), std::string::npos) << f.name;
        EXPECT_EQ(f.bytes(*dim), f.typedBytes) << f.name;
        EXPECT_EQ(platform::Cp1252ToUtf8(f.bytes(*dim)), f.typed) << f.name;
    }
    ui::testing::ProcessEvents();
    fs::remove_all(dir);
}

}  // namespace
