/*
 * Checks the layer under the widgets without opening a window: the palette and its named colours,
 * fonts, window slots, text output and the text blocks that hold a window's lines. Most state is
 * global, so the fixture registers the layer before each of its tests and releases it afterwards,
 * and plain tests put back the globals they change. Colours are allocated in order from one shared
 * palette, so the expected indices depend on the five made at registration. Message boxes go to a
 * hook and are compared as text.
 */
#include "control/sim/render/KitWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/sim/render/KitWidgets.h"

using namespace control::sim;
namespace gfx = platform::gfx;

namespace {

// A registered layer whose message boxes are recorded.
class KitLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is set before the registration, so a box raised there is recorded too. It holds
        // a pointer to this fixture, which is why TearDown takes it out again.
        KitSetMessageBoxHook([this](const std::string& text, const std::string& caption, unsigned) {
            boxes.push_back(caption + "|" + text);
            return 1;
        });
        ASSERT_EQ(GxRegisterClass(0), 0);
    }
    void TearDown() override {
        GxReleaseAll();
        KitSetMessageBoxHook(nullptr);
    }
    static std::vector<int> Rgb(std::int32_t paletteIndex) {
        const gfx::COLORREF c = KitPaletteColour(paletteIndex);
        return {gfx::GetRValue(c), gfx::GetGValue(c), gfx::GetBValue(c)};
    }
    std::vector<std::string> boxes;
};

TEST_F(KitLayer, RegistrationMakesTheBaseColoursAndWidgetColours) {
    const char* names[] = {"red", "black", "white", "green", "blue"};
    ASSERT_EQ(KitColours.size(), 5u);
    // Each base colour has one shade, so its place in the list is also its palette index. The
    // widget colours below are such places: 1 is black and 2 is white.
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(KitColours[i].name, names[i]);
        EXPECT_EQ(KitColours[i].first, i);
        EXPECT_EQ(KitColours[i].shades, 1);
    }
    EXPECT_EQ(KitWidgetColours.text, 1);
    EXPECT_EQ(KitWidgetColours.light, 1);
    EXPECT_EQ(KitWidgetColours.background, 1);
    EXPECT_EQ(KitWidgetColours.selection, 2);
    EXPECT_EQ(KitPaletteUsed, 5);
    EXPECT_EQ(KitFonts[1].weight, 900);
    EXPECT_EQ(KitFonts[2].faceName, "script");
    EXPECT_EQ(KitFonts[2].height, 16);
    EXPECT_TRUE(KitLogoBitmap.bits == nullptr);  // no bitmap resources: the record stays empty
    KitSetWidgetColours("blue", "white", "", "#c0c0c0");
    EXPECT_EQ(KitWidgetColours.text, 4);
    EXPECT_EQ(KitWidgetColours.light, 2);
    EXPECT_EQ(KitWidgetColours.background, 1);  // empty name: unchanged
    EXPECT_EQ(Rgb(KitColourFirst(KitWidgetColours.selection)), (std::vector<int>{192, 192, 192}));
}

TEST_F(KitLayer, ShadeRampRunsFromAboutATenthToTheFullColour) {
    const std::int32_t white = KitColorAlloc("white", 20);
    ASSERT_EQ(white, 5);  // a second "white": the first has one shade only
    const std::int32_t first = KitColours[white].first;
    // The values fit step n of 20 as the whole part of 255 * n / 20 plus 25.5 * (1 - n / 20). Step
    // 1 gives 12 + 24.2, so 36; step 20 gives 255 + 0.
    EXPECT_EQ(Rgb(first), (std::vector<int>{36, 36, 36}));
    EXPECT_EQ(Rgb(first + 19), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(Rgb(first + 9), (std::vector<int>{139, 139, 139}));  // trunc(127 + 12.75)
    EXPECT_EQ(KitPens[first + 19].colour, gfx::RGB(255, 255, 255));
    EXPECT_EQ(KitColours[white].pen.colour, gfx::RGB(255, 255, 255));
    EXPECT_EQ(KitColours[white].brush.colour, gfx::RGB(255, 255, 255));
    // One shade asked after twenty: the first entry that has enough shades is the 1-shade one.
    EXPECT_EQ(KitColorAlloc("white", 1), 2);
    // Entry 2 has one shade, too few for twelve, so the search goes on to the entry with twenty
    // instead of making a third white.
    EXPECT_EQ(KitColorAlloc("white", 12), white);
    EXPECT_EQ(KitColorAlloc("white", 0), 2);  // below one counts as one
}

TEST_F(KitLayer, TwentyShadesAskedFirstServeLaterSingleShadeRequests) {
    const std::int32_t cyan = KitColorAlloc("cyan", 20);
    EXPECT_EQ(KitColorAlloc("cyan", 1), cyan);
    EXPECT_EQ(KitColorAlloc("cyan", 21), cyan + 1);  // more shades: a second entry
}

TEST_F(KitLayer, NamesAndHexForms) {
    struct Case { const char* name; int r, g, b; bool box; } cases[] = {
        {"#ff8000", 255, 128, 0, false}, {"orange", 255, 127, 0, false}, {"grey", 155, 155, 155, false},
        {"magenta", 255, 0, 255, false}, {"Red", 0, 0, 0, true}, {"", 0, 0, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // The values start at -1, so the zeros expected for an unknown name prove that black was
        // written. "Red" is unknown because case counts.
        std::int32_t r = -1, g = -1, b = -1;
        KitColorByName(c.name, r, g, b);
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b}));
        EXPECT_EQ(boxes.size(), c.box ? 1u : 0u);
    }
    boxes.clear();
    // An unknown name still gets an entry, filled with black, and one box is shown. The recorded
    // text has nothing before the bar because the caption is empty.
    const std::int32_t red = KitColorAlloc("Red", 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "| erreur couleur Red");
    EXPECT_EQ(Rgb(KitColours[red].first), (std::vector<int>{0, 0, 0}));
}

TEST_F(KitLayer, FullPaletteGivesBlackAndAllocatesNothing) {
    // Far beyond the old 1024 entries: the whole 16-bit index range is usable.
    const std::int32_t big = KitColorAlloc("grey", kKitPaletteSize - 5 - 1);
    ASSERT_EQ(big, 5);
    EXPECT_EQ(KitPaletteUsed, kKitPaletteSize - 1);
    EXPECT_EQ(KitColorAlloc("#010203", 1), 6);  // the very last entry
    const auto colours = KitColours.size();
    EXPECT_EQ(KitColorAlloc("#040506", 1), 1);
    // "white" exists with one shade; asking for two would pass the end: black, nothing added.
    EXPECT_EQ(KitColorAlloc("white", 2), 1);
    EXPECT_EQ(KitColours.size(), colours);
    EXPECT_EQ(KitPaletteUsed, kKitPaletteSize);
}

TEST_F(KitLayer, ThirtyFirstSlotFailsWithoutEndingTheProgram) {
    for (int i = 0; i < kKitWindowSlots; ++i) {
        const int slot = WindowSlotAlloc();
        ASSERT_EQ(slot, i);
        // The test marks the slot as taken itself. Clearing the same mark on slot 7 is all it
        // takes for the next search to find it.
        KitWindows[slot].inUse = 1;
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(WindowSlotAlloc(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nERROR : too many X11 WINDOW\n");
    KitWindows[7].inUse = 0;
    EXPECT_EQ(WindowSlotAlloc(), 7);  // the first free slot among those handed out
}

TEST_F(KitLayer, ReleaseAllFreesTheLayerAndRegistrationStartsAgain) {
    KitWindows[WindowSlotAlloc()].inUse = 1;
    KitColorAlloc("yellow", 4);
    GxReleaseAll();
    EXPECT_EQ(KitWindowCount, 0);
    // The colour list can still be read after the release, but its brushes and fonts are empty. A
    // new registration starts from five colours and slot 0 again.
    EXPECT_FALSE(KitColours[0].brush);
    EXPECT_FALSE(KitFonts[0]);
    EXPECT_EQ(KitColorAlloc("yellow", 1), 1);  // no palette any more: nothing is allocated
    ASSERT_EQ(GxRegisterClass(0), 0);
    EXPECT_EQ(KitColours.size(), 5u);
    EXPECT_EQ(WindowSlotAlloc(), 0);
}

TEST_F(KitLayer, TextExtentWithoutAnyContextIsEstimated) {
    std::int32_t a = 9, b = 9, w = 0, h = 0;
    GxTextExtent("abc", 0, a, b, w, h);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Without a context there is no font to measure, and the result matches 12 pixels for each of
    // the three characters.
    EXPECT_EQ(w, 36);
    EXPECT_EQ(h, 16);
}

TEST_F(KitLayer, TextGoesToTheCurrentDrawingContext) {
    gfx::ImageDC image(120, 40);
    KitDrawDC = &image;
    std::int32_t a, b, w, h;
    GxTextExtent("abc", 0, a, b, w, h);
    EXPECT_GT(w, 0);
    EXPECT_LT(w, 60);
    EXPECT_GT(h, 0);
    KitSetWidgetColours("red", nullptr, nullptr, nullptr);
    GxDrawText("MMMM", 2, 2, 1);
    GxDrawText("", 2, 20, 1);  // nothing
    // The global points to an image local to this test, so it is cleared before that image goes.
    KitDrawDC = nullptr;
    int red = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            const gfx::COLORREF c = image.PixelAt(x, y);
            // Glyph edges are smoothed: reddish pixels count, grey or blue ones would not.
            if (gfx::GetRValue(c) > 200 && gfx::GetGValue(c) < 150 && gfx::GetGValue(c) == gfx::GetBValue(c)) ++red;
            // The word is drawn at y 2 and the empty string at y 20, so a mark in the lower half
            // could only come from drawing nothing wrongly.
            if (y >= 20) {
                EXPECT_EQ(c, gfx::RGB(255, 255, 255)) << x << "," << y;
            }
        }
    EXPECT_GT(red, 10);
}

TEST(KitFonts, DescriptionsGiveFamilyWeightAndSize) {
    struct Case { const char* text; const char* family; int weight; int size; } cases[] = {
        {"Courier,bold,12", "Courier", 900, 12}, {"script.medium.16", "script", 500, 16},
        {"Helvetica,thin,8", "Helvetica", 200, 8}};
    for (const auto& c : cases) {
        // A description holds family, weight and size, split by commas or by dots. Each one
        // replaces font 2, so the loop also covers using a slot again.
        GxFontCreate(c.text, 2);
        EXPECT_EQ(KitFonts[2].faceName, c.family);
        EXPECT_EQ(KitFonts[2].weight, c.weight);
        EXPECT_EQ(KitFonts[2].height, c.size);
    }
}

TEST_F(KitLayer, MessageLineWithoutItsWindowGoesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    KitShowMessage("Outil 3 inconnu");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Outil 3 inconnu\n");
    KitDestroyPopups();  // no popups: nothing happens
}

// ---------------------------------------------------------------------------------------------
// Text blocks

std::vector<std::string> Lines(const GxTextBlock& b) {
    std::vector<std::string> out;
    for (int i = 0; i < b.lineCount; ++i) out.emplace_back(GxTextRawLine(b, i));
    return out;
}

GxTextBlock Block(std::initializer_list<const char*> lines) {
    GxTextBlock b;
    GxTextBlockInit(b, "bloc", 0);
    for (const char* l : lines) GxTextAddLine(b, l, static_cast<std::int32_t>(std::strlen(l)));
    return b;
}

TEST(KitTextBlocks, StoreGrowsByItsSteps) {
    GxTextBlock b;
    ASSERT_EQ(GxTextBlockInit(b, nullptr, 7), 0);
    EXPECT_FALSE(b.hasName);
    const std::string line(99, 'x');
    EXPECT_EQ(GxTextAddLine(b, line.c_str(), 99), 0);
    // The return value is where the line starts in the store. A line takes its length plus one
    // byte, so the second starts at 100.
    EXPECT_EQ(GxTextAddLine(b, line.c_str(), 99), 100);
    EXPECT_EQ(b.data.size(), 5000u);
    EXPECT_EQ(b.lines.size(), 250u);
    // Each call reserves 30 + 1 bytes. The 249 calls bring the total to 200 + 7719 = 7919 bytes
    // and 251 lines, past the first steps of 5000 and 250, so both double.
    for (int i = 2; i < 251; ++i) GxTextAddLine(b, nullptr, 30);  // reserved room, left empty
    EXPECT_EQ(b.lines.size(), 500u);
    EXPECT_EQ(b.data.size(), 10000u);
    EXPECT_EQ(b.used, 200 + 249 * 31);
    GxTextBlockFree(b);
    EXPECT_EQ(b.lineCount, 0);
}

TEST(KitTextBlocks, HiddenPartAndStyleByte) {
    KitWidgetColours = KitWidgetColourSet{};
    // Four different numbers, so the colour that comes back shows which one the style byte chose:
    // 4 picks light, 5 picks mark, and no style byte gives text. A hidden part that is never
    // closed hides the rest of its line.
    KitWidgetColours.text = 10, KitWidgetColours.light = 11, KitWidgetColours.mark = 12, KitWidgetColours.background = 13;
    GxTextBlock b = Block({"plain", "\001N42\002\004lumière", "\005rouge", "\001open"});
    struct Case { int line; const char* text; std::int32_t colour; } cases[] = {
        {0, "plain", 10}, {1, "lumière", 11}, {2, "rouge", 12}, {3, "", 10}};
    for (const auto& c : cases) {
        std::int32_t colour = -1;
        EXPECT_STREQ(GxTextGetLine(&b, c.line, &colour), c.text);
        EXPECT_EQ(colour, c.colour);
    }
    std::int32_t colour = -1;
    EXPECT_EQ(GxTextGetLine(&b, 4, &colour), nullptr);
    EXPECT_EQ(GxTextGetLine(nullptr, 0, &colour), nullptr);
    KitWidgetColours = KitWidgetColourSet{};
}

TEST(KitTextBlocks, Editing) {
    GxTextBlock b = Block({"abcdef", "ghij", "klmn"});
    GxTextInsert(b, 0, 3, "XY", 2);
    EXPECT_EQ(Lines(b), (std::vector<std::string>{"abcXYdef", "ghij", "klmn"}));
    // Column -1 means the end of the line.
    GxTextInsert(b, 1, -1, "!", 1);
    GxTextInsert(b, 0, 5, nullptr, 0);  // split
    EXPECT_EQ(Lines(b), (std::vector<std::string>{"abcXY", "def", "ghij!", "klmn"}));
    EXPECT_EQ(GxTextLineLayout(b, 1, 1, 3, 2), 1);
    EXPECT_EQ(Lines(b), (std::vector<std::string>{"abcXY", "dmn"}));
    EXPECT_EQ(GxTextLineLayout(b, 0, 4, 0, 1), 0);  // ends given backwards, within one line
    EXPECT_EQ(Lines(b), (std::vector<std::string>{"aY", "dmn"}));
    // The literal's own final zero ends the third piece, so sizeof counts it in. Inserted after
    // the "d" of "dmn", the pieces give "d12", "34" and "56mn".
    const char pieces[] = "12\0" "34\0" "56";
    GxTextAppend(b, 1, 1, pieces, sizeof pieces);
    EXPECT_EQ(Lines(b), (std::vector<std::string>{"aY", "d12", "34", "56mn"}));
    EXPECT_EQ(b.lineCount, 4);
}

}  // namespace
