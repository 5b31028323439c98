// Outils > Etiquettes driven by its command id: the layout and text dialogs
// answered by script, the sheet's entities, the texts kept across grids,
// and the all-or-nothing import.
#include "EditingTestSupport.h"

#include "editor/editing/LabelDialogs.h"
#include "editor/editing/LabelImport.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"
#include "tests/platform/base/HostileFiles.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace edittest;
using ui::testing::Script;
using L = CDlgEtiquettes;
using T = CDlgEtiquettes2;

namespace {

// Presets the document's label record, queues the dialog answers in a Script, sends the labels
// command and checks the entities drawn, the texts kept and the messages shown. The answers must
// be queued before Run, because the layout dialog, the text dialog and whatever the latter opens
// are gone through inside that call. Only OK in the text dialog draws the sheet. The tests of line
// splitting and of file decoding skip the dialogs and call BuildLabelSheet or ReadLabelTexts
// directly.
const std::string kFixture = std::string(ZEPHAN_SOURCE_DIR) + "/tests/editor/editing/data/labels-2x2.txt";

// A private folder, removed with what it holds with the object.
struct TempFolder {
    std::string path;
    // mkdtemp writes the folder's final name over the six X's in the string's own buffer, so path
    // is set only after it succeeded.
    TempFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "labels-hostile-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr)
            path = name;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A private file with these bytes, removed with the object.
struct TempFile {
    std::string path;
    // mkstemp both picks the name and creates the file; its descriptor is not needed afterwards.
    // The stream is a temporary, flushed and closed at the end of its statement, so the bytes are
    // written out before the constructor returns. Binary mode keeps the line ends as given.
    explicit TempFile(const std::string& bytes)
    {
        char name[] = "/tmp/labelsXXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(path.c_str()); }
};

class LabelsTest : public EditingTest {
public:
    // Refers to the document's own record, so a value set here before Run is what the layout
    // dialog starts from. To see what a command changed, compare with a copy taken before it.
    CParamEtiquettes& P() { return Doc().m_labels; }
    // Texts "r,c" in a grid of the record's size, as a previous use left them.
    void FillTexts()
    {
        // rows and columns must be set first. Label (r, c), counted from 0, stands at r * columns
        // + c: in a grid of 3 by 2, "2,1" is at index 5.
        P().texts.clear();
        for (int r = 0; r < P().rows; ++r)
            for (int c = 0; c < P().columns; ++c)
                P().texts.push_back(std::to_string(r) + "," + std::to_string(c));
    }
    std::vector<CTexte*> Texts(int from = 0)
    {
        std::vector<CTexte*> out;
        for (int i = from; i < Doc().GetEntityCount(); ++i)
            if (auto* t = dynamic_cast<CTexte*>(Doc().GetEntity(i)))
                out.push_back(t);
        return out;
    }
};

TEST_F(LabelsTest, DefaultSheetHasRoundedFramesAtTheirCorners)
{
    Script s;
    s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
    s.OnDialog(kIddEtiquettes2).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdLabels));
    ASSERT_TRUE(s.Done()) << s.Report();
    ASSERT_EQ(Doc().GetEntityCount(), 80);
    // Label (r, c) starts with its left segment from (x0, y0 + R).
    const double xs[] = {5.0, 40.0}, ys[] = {5.0, 25.0, 45.0, 65.0, 85.0};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 2; ++c) {
            // Entities are added label by label, row by row: label (4, 1) starts at (4 * 2 + 1) *
            // 8 = 72 and ends at 79, the last index. The corners lie 35 and 20 apart, a label of
            // 30 by 15 plus a gap of 5.
            const int first = (r * 2 + c) * 8;
            // Sides (type 2) and corner arcs (type 4) alternate. The casts below rely on it, with
            // a side in the first place and an arc in the eighth.
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(Doc().GetEntity(first + k)->GetType(), k % 2 == 0 ? 2 : 4) << first + k;
            const double* p = static_cast<CPolyligne*>(Doc().GetEntity(first))->GetPoints();
            EXPECT_NEAR(p[0], xs[c], 1e-9);
            EXPECT_NEAR(p[1], ys[r] + 2.0, 1e-9);
            auto* arc = static_cast<CArcCercle*>(Doc().GetEntity(first + 7));
            EXPECT_NEAR(arc->GetCentre()[0], xs[c] + 2.0, 1e-9);
            EXPECT_NEAR(arc->GetRadius(), 2.0, 1e-9);
            EXPECT_EQ(Doc().GetEntity(first)->GetLayer(), Doc().m_drawingDefaults.layer);
        }
    EXPECT_TRUE(Doc().IsModified());
    ASSERT_TRUE(CanUndo());
    // The sheet is one undo step: a single undo removes all 80 entities.
    Doc().OnEditUndo();
    EXPECT_EQ(LiveCount(), 0);
}

// The spin buttons of the sheet's layout and of the label being written step by one and stop
// at the field's range (1 to 100; the grid's rows and columns for the current label).
TEST_F(LabelsTest, SpinButtonsStepWithinTheRange)
{
    struct Case {
        unsigned dialog, id;
        const char* typed;
        bool up;
        int clicks;
        const char* shown;
    } cases[] = {
        {kIddEtiquettes, L::kIdRows, "5", true, 2, "7"},   {kIddEtiquettes, L::kIdRows, "99", true, 3, "100"},
        {kIddEtiquettes, L::kIdRows, "2", false, 4, "1"},  {kIddEtiquettes, L::kIdColumns, "2", true, 1, "3"},
        {kIddEtiquettes, L::kIdColumns, "1", false, 1, "1"}, {kIddEtiquettes2, T::kIdRow, "1", true, 9, "5"},
        {kIddEtiquettes2, T::kIdRow, "3", false, 1, "2"},  {kIddEtiquettes2, T::kIdColumn, "1", true, 3, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " from " + c.typed);
        std::string shown;
        Script s;
        auto spin = [&](QWidget* w) { shown = ClickSpin(w, c.id, c.up, c.clicks); };
        if (c.dialog == kIddEtiquettes) {
            s.OnDialog(kIddEtiquettes).Set(c.id, c.typed).Look(spin).Press(ui::IDCANCEL);
        } else {
            // The text dialog opens only after the layout is accepted. The grid stays at 5 rows by
            // 2 columns, so row 1 raised nine times stops at 5 and column 1 raised three times
            // stops at 2.
            s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
            s.OnDialog(kIddEtiquettes2).Set(c.id, c.typed).Look(spin).Press(ui::IDCANCEL);
        }
        Run(kCmdLabels);
        EXPECT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(LabelsTest, CancellingTheLayoutChangesNothing)
{
    Script s;
    s.OnDialog(kIddEtiquettes).Set(L::kIdRows, "7").Press(ui::IDCANCEL);
    ASSERT_TRUE(Run(kCmdLabels));
    ASSERT_TRUE(s.Done()) << s.Report();
    EXPECT_EQ(P().rows, 5);
    EXPECT_TRUE(P().texts.empty());
    EXPECT_FALSE(CanUndo());
}

// Texts follow their row and column when the grid changes; the text dialog
// is cancelled, so nothing is drawn but the new layout stays.
TEST_F(LabelsTest, ResizedGridKeepsTheTextsThatStillHaveTheirLabel)
{
    struct Case {
        const char* rows;
        const char* columns;
        std::vector<std::string> expected;
    } cases[] = {
        {"6", "3", {"0,0", "0,1", "", "1,0", "1,1", "", "2,0", "2,1", "", "3,0", "3,1", "", "4,0", "4,1", "", "", "", ""}},
        {"2", "1", {"0,0", "1,0"}},
    };
    for (const Case& c : cases) {
        // An accepted layout stays in the record, so each case puts the 5 by 2 grid back before
        // filling it. Growing to 3 columns moves "1,0" from index 2 to 3 and leaves index 2 empty;
        // shrinking to 2 by 1 moves it to index 1.
        P().rows = 5;
        P().columns = 2;
        FillTexts();
        Script s;
        s.OnDialog(kIddEtiquettes).Set(L::kIdRows, c.rows).Set(L::kIdColumns, c.columns).Press(ui::IDOK);
        s.OnDialog(kIddEtiquettes2).Press(ui::IDCANCEL);
        ASSERT_TRUE(Run(kCmdLabels));
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(P().texts, c.expected) << c.rows << "x" << c.columns;
        EXPECT_EQ(Doc().GetEntityCount(), 0);
        EXPECT_FALSE(CanUndo());
    }
}

TEST_F(LabelsTest, CentimetresAreConvertedForTheSheetOnly)
{
    Script s;
    s.OnDialog(kIddEtiquettes)
        .Set(L::kIdRows, "1")
        .Set(L::kIdColumns, "1")
        .Select(L::kIdSizeUnit, 1)
        .Set(L::kIdWidth, "3")
        .Check(L::kIdRounded, 0)
        .Press(ui::IDOK);
    s.OnDialog(kIddEtiquettes2).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdLabels));
    ASSERT_TRUE(s.Done()) << s.Report();
    ASSERT_EQ(Doc().GetEntityCount(), 1);
    const auto* box = static_cast<CPolyligne*>(Doc().GetEntity(0));
    ASSERT_EQ(box->GetPointCount(), 5);
    // Points are stored as x, y, z in a row, so index 6 is the x of the third point and index 4
    // the y of the second. The width of 3 cm is drawn as 30, while the record keeps the 3 and its
    // unit.
    EXPECT_NEAR(box->GetPoints()[6] - box->GetPoints()[0], 30.0, 1e-9);   // x1 - x0
    EXPECT_NEAR(box->GetPoints()[4] - box->GetPoints()[1], 150.0, 1e-9);  // height 15 cm
    EXPECT_DOUBLE_EQ(P().width, 3.0);
    EXPECT_EQ(P().sizeUnit, 1);
}

TEST_F(LabelsTest, CornerRadiusIsDrawnAtMostHalfTheSmallerSide)
{
    P().rows = P().columns = 1;
    P().cornerRadius = 20.0;  // label 30 x 15
    Script s;
    s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
    s.OnDialog(kIddEtiquettes2).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdLabels));
    ASSERT_TRUE(s.Done()) << s.Report();
    ASSERT_EQ(Doc().GetEntityCount(), 8);
    // The smaller side is 15, so the radius of 20 is cut to 7.5 in the drawing, while the record
    // keeps the value asked for.
    EXPECT_NEAR(static_cast<CArcCercle*>(Doc().GetEntity(1))->GetRadius(), 7.5, 1e-9);
    EXPECT_DOUBLE_EQ(P().cornerRadius, 20.0);
}

TEST_F(LabelsTest, TextLinesEndAtCrLfCrOrLf)
{
    // vertical 0 puts the text at the top, 1 in the middle, 2 at the bottom, with a margin of 2.
    // The first baselines are 20 - 2 - 3 = 15 at the top, 20 - 6 - 3 = 11 for a single middle
    // line, and 5 + 2 + 5 = 12 for the upper of two bottom lines.
    struct Case {
        const char* text;
        int vertical;
        int texts;
        double firstY;  // first baseline, label (5,5)-(35,20), size 3, line height 5
    } cases[] = {
        {"A\r\n\r\nB", 0, 2, 20.0 - 2.0 - 3.0},
        {"A\rB\nC", 0, 3, 15.0},
        {"A", 1, 1, 20.0 - (15.0 - 3.0) / 2.0 - 3.0},
        {"A\r\n", 1, 1, 20.0 - (15.0 - 3.0) / 2.0 - 3.0},  // a final line end opens no line
        {"A\nB", 2, 2, 5.0 + 2.0 + 5.0},
    };
    for (const Case& c : cases) {
        P().rows = P().columns = 1;
        P().frame = 0;
        P().characterSize = 3.0;
        P().verticalAlignment = c.vertical;
        P().texts = {c.text};
        // Earlier cases leave their texts in the document, so only the entities from this index on
        // belong to this case.
        const int from = Doc().GetEntityCount();
        Doc().BuildLabelSheet();
        const std::vector<CTexte*> texts = Texts(from);
        ASSERT_EQ(static_cast<int>(texts.size()), c.texts) << c.text;
        EXPECT_NEAR(texts[0]->GetPosition()[1], c.firstY, 1e-9) << c.text;
        if (c.vertical == 0 && c.texts == 2)  // an empty line still takes its height
            EXPECT_NEAR(texts[1]->GetPosition()[1], c.firstY - 10.0, 1e-9);
        EXPECT_EQ(texts[0]->GetLayer(), Doc().m_textDefaults.layer);
    }
}

TEST_F(LabelsTest, ImportFillsOneLabelPerLineFromTheBottomLeft)
{
    P().rows = P().columns = 2;
    Script s;
    s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
    // The click opens the import dialog and then the file dialog, whose answers are queued after
    // this one. OK is pressed here once both are closed.
    s.OnDialog(kIddEtiquettes2).Click(T::kIdImport).Press(ui::IDOK);
    s.OnDialog(kIddEtiquettesImport).Press(ui::IDOK);
    s.OnFileDialog().Choose(kFixture);
    ASSERT_TRUE(Run(kCmdLabels));
    ASSERT_TRUE(s.Done()) << s.Report();
    // One line of the file fills one label, and its fields become text lines within it, which
    // gives the three text entities A, B and C.
    EXPECT_EQ(P().texts, (std::vector<std::string>{"A\r\nB\r\n", "C\r\n", "", ""}));
    // Two lines for four labels: the missing lines are told.
    ASSERT_EQ(s.Messages().size(), 1u);
    EXPECT_NE(s.Messages()[0].text.find("ne contient que 2 ligne(s) pour 4"), std::string::npos);
    EXPECT_EQ(Texts().size(), 3u);
}

// A refused file names its fault and leaves every label as it was.
TEST_F(LabelsTest, BadImportFilesChangeNothing)
{
    // The length 8 is given because the bytes hold zeros, where a plain C string would end. The
    // literal is split after \xFE since A is a hex digit and would be read into the escape.
    const TempFile utf16(std::string("\xFF\xFE" "A\0\r\0\n\0", 8));
    // One character over the limit of 4096, on the second line, which the message must name.
    const TempFile longLine("ok\n" + std::string(4097, 'x') + "\n");
    struct Case {
        std::string path;
        std::string message;
        std::string firstLine = {};  // when the message has two
    };
    std::vector<Case> cases = {
        {"/nonexistent/labels.txt", "Impossible d'ouvrir ce fichier !"},
        {utf16.path, "octet nul"},
        {longLine.path, "La ligne 2 dépasse 4096 caractères"},
    };
    // Files no reader may take: refused with their reason.
    const TempFolder hostile;
    for (const auto& file : zephan_test_support::MakeHostileFiles(hostile.path, ".txt", (uint64_t(64) << 20) + 1))
        cases.push_back({file.path, file.reason, "Impossible d'ouvrir ce fichier !\n"});
    const TempFile growing("A\nB\nC\nD\n");
    cases.push_back({growing.path, "a changé pendant sa lecture", "Impossible d'ouvrir ce fichier !\n"});
    // cases holds only paths, so the files and this object have to live outside the loop. Declared
    // last, this object is destroyed before the file it was given is removed.
    const zephan_test_support::GrowsWhileRead grows(growing.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        P().rows = P().columns = 2;
        FillTexts();
        const std::vector<std::string> before = P().texts;
        Script s;
        s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
        s.OnDialog(kIddEtiquettes2).Click(T::kIdImport).Press(ui::IDCANCEL);
        s.OnDialog(kIddEtiquettesImport).Press(ui::IDOK);
        s.OnFileDialog().Choose(c.path);
        ASSERT_TRUE(Run(kCmdLabels));
        ASSERT_TRUE(s.Done()) << s.Report();
        ASSERT_EQ(s.Messages().size(), 1u) << c.path;
        EXPECT_NE(s.Messages()[0].text.find(c.message), std::string::npos) << s.Messages()[0].text;
        EXPECT_EQ(s.Messages()[0].text.rfind(c.firstLine, 0), 0u) << s.Messages()[0].text;
        EXPECT_EQ(P().texts, before);
    }
}

TEST_F(LabelsTest, CancelRestoresTextsTypedAndImported)
{
    P().rows = P().columns = 2;
    FillTexts();
    const std::vector<std::string> before = P().texts;
    Script s;
    s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
    s.OnDialog(kIddEtiquettes2)
        .Set(T::kIdText, "typed")
        .Set(T::kIdRow, "2")  // stores "typed" into label (1, 1)
        .Click(T::kIdImport)
        .Press(ui::IDCANCEL);
    s.OnDialog(kIddEtiquettesImport).Press(ui::IDOK);
    s.OnFileDialog().Choose(kFixture);
    ASSERT_TRUE(Run(kCmdLabels));
    ASSERT_TRUE(s.Done()) << s.Report();
    EXPECT_EQ(P().texts, before);
    EXPECT_EQ(Doc().GetEntityCount(), 0);
}

TEST_F(LabelsTest, RowAndColumnAreClampedIntoTheGrid)
{
    P().rows = 3;
    P().columns = 2;
    FillTexts();
    struct Case {
        unsigned id;
        const char* typed;
        int row, column;
    } cases[] = {{T::kIdRow, "0", 1, 1}, {T::kIdRow, "9", 3, 1}, {T::kIdColumn, "-4", 1, 1}, {T::kIdColumn, "7", 1, 2}};
    for (const Case& c : cases) {
        P().currentRow = P().currentColumn = 1;
        Script s;
        s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
        // The number is set before the text, so "here" goes to the label the clamped number leads
        // to: row 9 becomes 3, and with column 1 that is index (3 - 1) * 2 + 1 - 1 = 4.
        s.OnDialog(kIddEtiquettes2).Set(c.id, c.typed).Set(T::kIdText, "here").Press(ui::IDOK);
        ASSERT_TRUE(Run(kCmdLabels));
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(P().currentRow, c.row) << c.typed;
        EXPECT_EQ(P().currentColumn, c.column) << c.typed;
        EXPECT_EQ(P().texts[static_cast<size_t>((c.row - 1) * 2 + c.column - 1)], "here");
        // Without this the "here" of one case would remain, and a later case that checks the same
        // index could pass without writing anything.
        FillTexts();
    }
}

// A row or column text that is not one whole number moves to no label and is refused on OK,
// naming its field; the text typed stays with the label shown until a number is typed.
TEST_F(LabelsTest, RowOrColumnThatIsNotANumberIsRefused)
{
    P().rows = 3;
    P().columns = 2;
    for (const unsigned id : {T::kIdRow, T::kIdColumn}) {
        // The first text has a capital letter O among its digits: a conversion that stops at the
        // first wrong character would take it as 15.
        for (const char* typed : {"15O00", "abc", "2.5", ""}) {
            SCOPED_TRACE(typed);
            FillTexts();
            P().currentRow = P().currentColumn = 1;
            Script s;
            s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
            // The first OK is refused with one message and leaves the dialog open. A 2 fits both
            // the 3 rows and the 2 columns, so the second OK passes for either field.
            s.OnDialog(kIddEtiquettes2)
                .Set(id, typed)
                .Set(T::kIdText, "here")
                .Press(ui::IDOK)
                .Set(id, "2")
                .Press(ui::IDOK);
            ASSERT_TRUE(Run(kCmdLabels));
            ASSERT_TRUE(s.Done()) << s.Report();
            ASSERT_EQ(s.Messages().size(), 1u) << s.Report();
            EXPECT_EQ(s.Messages()[0].text.rfind(std::string("Champ « ") + (id == T::kIdRow ? "Rangée" : "Colonne") +
                                                     " » :\n",
                                                 0),
                      0u)
                << s.Messages()[0].text;
            // The text went to the label shown when it was typed, label (1, 1).
            EXPECT_EQ(P().texts[0], "here");
            EXPECT_EQ(id == T::kIdRow ? P().currentRow : P().currentColumn, 2);
        }
    }
}

// The font dialog speaks whole millimetres: an untouched size keeps its decimals.
TEST_F(LabelsTest, FontSizeChangesOnlyWhenTheDialogChangedIt)
{
    // Takes the place of the document's dialogs and records the values it is given. A size of 0
    // stands for a user who leaves the size alone; the face and bold change either way.
    struct FontAnswer : IDocDialogs {
        bool EditLayers(CCaoDoc&) override { return false; }
        bool EditStockInSheet(StockEditValues&) override { return false; }
        bool EditStockAndMaterial(StockEditValues&) override { return false; }
        bool AskAngle(double&) override { return false; }
        bool AskSaveFile(SaveFileRequest&) override { return false; }
        int size = 0;
        std::string shownFace;
        int shownSize = -1;
        bool ChooseFont(FontChoice& f) override
        {
            shownFace = f.face;
            shownSize = f.size;
            if (size > 0)
                f.size = size;
            f.face = "Courier";
            f.bold = 1;
            return true;
        }
    };
    for (int answer : {0, 5}) {
        FontAnswer dialogs;
        dialogs.size = answer;
        P().characterSize = 3.7;
        P().font = "Arial";
        Doc().SetDialogs(&dialogs);
        Script s;
        s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
        s.OnDialog(kIddEtiquettes2).Click(T::kIdFont).Press(ui::IDOK);
        ASSERT_TRUE(Run(kCmdLabels));
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(dialogs.shownSize, 3);
        // 3.7 is shown as 3. When 3 comes back the size counts as untouched and 3.7 stays; 5
        // differs and is taken over.
        EXPECT_DOUBLE_EQ(P().characterSize, answer == 0 ? 3.7 : 5.0);
        EXPECT_EQ(P().font, "Courier");
        EXPECT_EQ(P().style[0], 1);
        // dialogs ends with this pass of the loop, so the document must let go of it first.
        Doc().SetDialogs(nullptr);
    }
}

// The bytes of a label file: its encoding, its line ends and its length.
TEST(LabelImportReader, DecodesAndCountsLines)
{
    // count is the number of labels to fill: missing lines give empty texts and extra lines are
    // dropped, both with a notice while the status stays Ok. In the third case separator 1 splits
    // at the semicolon but not at the tab, a lone CR ends the line, and the last line, which has
    // no end of its own, gives "d" without CR LF.
    struct Case {
        std::string bytes;
        int count, separator;
        std::vector<std::string> texts;
        bool notice;
    } cases[] = {
        {"\xE9t\xE9\n", 1, 0, {"été\r\n"}, false},                      // Windows-1252
        {"\xEF\xBB\xBF\xC3\xA9t\xC3\xA9\n", 1, 0, {"été\r\n"}, false},  // UTF-8 with its mark
        {"a;b\tc\rd", 2, 1, {"a\r\nb\tc\r\n", "d"}, false},
        {"a\n", 3, 0, {"a\r\n", "", ""}, true},      // missing lines
        {"a\nb\nc\n", 2, 0, {"a\r\n", "b\r\n"}, true},  // extra lines
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        const editing::LabelImport r = editing::ReadLabelTexts(in, c.count, c.separator);
        ASSERT_EQ(r.status, editing::LabelImport::Ok);
        EXPECT_EQ(r.texts, c.texts) << c.bytes;
        EXPECT_EQ(!editing::LabelImportNotice(r, c.count).empty(), c.notice) << c.bytes;
    }
}

}  // namespace
