// Kit windows driven through their surfaces with real window-system events (an X server under
// Xvfb when there is a display).
#include "control/sim/render/KitWidgets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"

using namespace control::sim;
namespace gfx = platform::gfx;
namespace uit = ui::testing;

namespace {

// The layer set up as the kit's start-up does, with the widget colours it uses.
class KitWindows_ : public ::testing::Test {
protected:
    // The colours go in as text, light, background and selection, so blue text, white boxes, black
    // frames and grey faces. They are set after the registration, which gives all four their
    // starting values.
    void SetUp() override {
        ASSERT_EQ(GxRegisterClass(0), 0);
        KitSetWidgetColours("blue", "white", "black", "#c0c0c0");
    }
    // The window table, the palette and the pressed item are globals, so each test has to give the
    // layer back. The event pass afterwards takes in what the release left in the queue.
    void TearDown() override {
        GxReleaseAll();
        uit::ProcessEvents();
    }
    static KitWindow& W(int slot) { return KitWindows[slot]; }
    // Follows the slot's handle without a check, so the slot must hold a live window. After a
    // window is destroyed the tests look only at its slot, through W.
    static ui::DrawingSurface& S(int slot) { return *KitWindows[slot].handle; }
    // Several passes, because handling one event can queue another: a posted command changes the
    // text, which asks for a redraw, which must be painted before a pixel is read.
    static void Settle() {
        for (int i = 0; i < 5; ++i) uit::ProcessEvents();
    }
};

// Builds an item without adding it to a window. The extra flags are added to the usual ones, so a
// disabled field is still marked focusable and tests that the disabled flag wins. The limit of 8
// characters is what the editing test runs into.
KitItem Field(const char* label, const char* value, int y, std::uint32_t extra = 0) {
    KitItem it;
    it.x = 10, it.y = y, it.width = 200, it.height = 22;
    it.labelX = 2, it.labelY = 3, it.labelWidth = 70;
    it.flags = KI_FIELD | KI_FOCUSABLE | extra;
    it.label = label;
    it.value = value;
    it.maxLength = 8;
    return it;
}

class KitItemWindow : public KitWindows_ {
protected:
    // The order of the calls fixes the item indices used by the tests: fields X, Y, Z and W are 0
    // to 3 and the button is 4. The fields are 22 high and 30 apart, so Y covers y 40 to 62 and W
    // covers 100 to 122; the button covers 130 to 152.
    void SetUp() override {
        KitWindows_::SetUp();
        slot = GxCreateWindow(-1, KW_FILL, 0, 0, 300, 200, "Réglages");
        ASSERT_GE(slot, 0);
        GxAddItem(slot, Field("X", "10", 10));
        GxAddItem(slot, Field("Y", "20", 40));
        GxAddItem(slot, Field("Z", "30", 70));
        GxAddItem(slot, Field("W", "40", 100, KI_DISABLED));
        KitItem button;
        button.x = 10, button.y = 130, button.width = 80, button.height = 22;
        button.flags = KI_BUTTON;
        button.label = "Valider";
        button.shortcut = 'S';
        GxAddItem(slot, button);
        // Keeps the slot and the item of each activation and drops the other two arguments, so a
        // test can check both how many there were and which item they named.
        W(slot).activate = [this](int s, int item, int, int) { activated.push_back({s, item}); };
        ASSERT_TRUE(uit::WaitForExposed(S(slot)));
    }
    int Focus() const { return W(slot).focus; }
    const std::string& Value(int item) const { return W(slot).items[static_cast<std::size_t>(item)].value; }
    int slot = -1;
    std::vector<std::pair<int, int>> activated;
};

// The focus starts at -1, so the first Down lands on item 0. From 2, Down passes over the disabled
// item 3 and the button, which is not focusable, and returns to 0; Up from 0 takes the same jump
// back to 2.
TEST_F(KitItemWindow, FocusWrapsBothWaysAndSkipsDisabledFields) {
    struct Step { unsigned key; int focus; } steps[] = {
        {ui::VK_DOWN, 0}, {ui::VK_DOWN, 1}, {ui::VK_DOWN, 2}, {ui::VK_DOWN, 0},  // W is disabled
        {ui::VK_UP, 2}, {ui::VK_UP, 1}};
    for (const auto& s : steps) {
        uit::SendKey(S(slot), s.key);
        EXPECT_EQ(Focus(), s.focus);
    }
}

// Follows Y's value through one edit: "20" becomes "7" because the first key after a focus change
// replaces it, then "75" as later keys append. Backspace gives "7" again and Delete leaves it
// empty.
TEST_F(KitItemWindow, FirstKeyReplacesTheFieldThenKeysEditIt) {
    uit::SendKey(S(slot), ui::VK_DOWN);
    uit::SendKey(S(slot), ui::VK_DOWN);  // Y
    uit::TypeText(S(slot), "7");
    EXPECT_EQ(Value(1), "7");
    uit::TypeText(S(slot), "5");
    EXPECT_EQ(Value(1), "75");
    uit::SendKey(S(slot), ui::VK_BACK);
    EXPECT_EQ(Value(1), "7");
    uit::SendKey(S(slot), ui::VK_DELETE);
    EXPECT_EQ(Value(1), "");
    uit::SendKey(S(slot), ui::VK_BACK);  // empty: only a beep
    EXPECT_EQ(Value(1), "");
    uit::TypeText(S(slot), "123456789");
    EXPECT_EQ(Value(1), "12345678");  // cut at the field's length
    // Tab and Escape change neither the value nor the focus. Return, sent next, still activates
    // item 1, which it could not do if Tab had moved on.
    uit::SendKey(S(slot), ui::VK_TAB);
    uit::SendKey(S(slot), ui::VK_ESCAPE);
    EXPECT_EQ(Value(1), "12345678");
    uit::SendKey(S(slot), ui::VK_RETURN);  // activates, then the next field
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0], std::make_pair(slot, 1));
    EXPECT_EQ(Focus(), 2);
    uit::TypeText(S(slot), "9");
    EXPECT_EQ(Value(2), "9");  // the focus moved: the first key replaces again
    // X had the focus for a moment on the way to Y. Passing through a field without typing must
    // leave its value alone.
    EXPECT_EQ(Value(0), "10");
}

// A key typed over a field that has no focus is appended instead of replacing the value, so "20"
// becomes "204". The focus stays at -1: pointing at a field does not select it.
TEST_F(KitItemWindow, WithoutFocusKeysGoToTheFieldUnderTheMouse) {
    uit::MoveMouse(S(slot), 100, 50);  // over Y
    uit::TypeText(S(slot), "4");
    EXPECT_EQ(Value(1), "204");
    EXPECT_EQ(Focus(), -1);
    uit::MoveMouse(S(slot), 100, 110);  // over the disabled W: nothing
    uit::TypeText(S(slot), "4");
    EXPECT_EQ(Value(3), "40");
}

// No field has the focus here, so the key is matched against the items' shortcuts and activates
// item 4, the button that was given 'S'.
TEST_F(KitItemWindow, ShortcutActivatesItsItem) {
    uit::SendKey(S(slot), 'S');
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].second, 4);
}

TEST_F(KitItemWindow, KeyCallbackTakesTranslatedKeys) {
    std::vector<std::pair<int, int>> keys;
    W(slot).key = [&](int, int key, int kind) { keys.push_back({key, kind}); };
    uit::SendKey(S(slot), ui::VK_HOME);   // passed as page down
    uit::SendKey(S(slot), ui::VK_END);    // passed as page up
    uit::SendKey(S(slot), ui::VK_F5);     // dropped
    uit::SendKey(S(slot), ui::VK_RETURN);  // dropped as a key, passed as character 13
    uit::TypeText(S(slot), "a");
    // The second number tells the two kinds of call apart: 0 for a key code, 1 for a character.
    // Five keys are sent but four calls arrive, since F5 leaves nothing, and Home and End come
    // through as the page codes 0x22 and 0x21.
    const std::vector<std::pair<int, int>> want{{0x22, 0}, {0x21, 0}, {13, 1}, {'a', 1}};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(Value(0), "10");  // the callback owns the keys
}

TEST_F(KitItemWindow, ButtonsAndDragsReachTheButtonCallback) {
    std::vector<std::vector<int>> calls;
    // The last argument is the phase: 1 for a press, 2 for a move with the button held, 3 for the
    // release. All arguments are recorded, so a stray call would make the list differ.
    W(slot).button = [&](int s, int b, int x, int y, int phase) { calls.push_back({s, b, x, y, phase}); };
    uit::SendMouse(S(slot), 20, 30, 1, true);
    uit::MoveMouse(S(slot), 25, 35);
    uit::SendMouse(S(slot), 25, 35, 1, false);
    // The move comes after the release, so it must add no entry. The list below goes straight from
    // the first button's phase 3 to the third button's phase 1.
    uit::MoveMouse(S(slot), 40, 40);  // no drag any more
    uit::SendMouse(S(slot), 5, 6, 3, true);
    uit::SendMouse(S(slot), 5, 6, 3, false);
    const std::vector<std::vector<int>> want{{slot, 1, 20, 30, 1}, {slot, 1, 25, 35, 2}, {slot, 1, 25, 35, 3},
                                             {slot, 3, 5, 6, 1}, {slot, 3, 5, 6, 3}};
    EXPECT_EQ(calls, want);
}

TEST_F(KitItemWindow, PressedButtonIsReleasedAtTheEndOfThePress) {
    GxPressItem(slot, 4);
    EXPECT_EQ(W(slot).items[4].state, 1);
    // The point lies inside the button, which spans x 10 to 90 and y 130 to 152. The release must
    // clear both the item's own state and the global KitPressedItem, or a later press would start
    // from an old one.
    uit::SendMouse(S(slot), 20, 140, 1, true);
    uit::SendMouse(S(slot), 20, 140, 1, false);
    EXPECT_EQ(W(slot).items[4].state, 0);
    EXPECT_EQ(KitPressedItem, -1);
}

TEST_F(KitItemWindow, DrawsItsFieldsOnScreen) {
    uit::SendKey(S(slot), ui::VK_DOWN);
    // The key only moves the focus; the frame reaches the screen when the redraw is painted, so
    // the pixels can be read only after this.
    Settle();
    // The window is filled in the light colour (white); a field box in the highlight colour
    // (white) framed in the background colour (black) while focused; the button face grey.
    EXPECT_EQ(uit::ScreenPixel(S(slot), 250, 190), gfx::RGB(255, 255, 255));
    // This point and the next share a column and are 30 pixels apart, the distance from X to Y.
    // They hit the same part of two equal fields, so the difference in colour comes from the focus
    // alone.
    EXPECT_EQ(uit::ScreenPixel(S(slot), 77, 20), gfx::RGB(0, 0, 0));     // focused frame
    EXPECT_EQ(uit::ScreenPixel(S(slot), 77, 50), gfx::RGB(255, 255, 255));  // Y's box, not framed
    EXPECT_EQ(uit::ScreenPixel(S(slot), 60, 60), gfx::RGB(192, 192, 192));  // Y's face
    // Inside the button, near its right edge at x 90. The value 192 is the 0xc0 given as the
    // selection colour in SetUp.
    EXPECT_EQ(uit::ScreenPixel(S(slot), 85, 140), gfx::RGB(192, 192, 192));
    EXPECT_TRUE(uit::SaveScreenshot(S(slot), "kit_item_window.png"));
}

// ---------------------------------------------------------------------------------------------

class KitTextWindow : public KitWindows_ {
protected:
    void SetUp() override {
        KitWindows_::SetUp();
        slot = GxCreateWindow(-1, KW_TEXTAREA | KW_TITLE | KW_EDITABLE, 0, 0, 320, 200, "Programme");
        ASSERT_GE(slot, 0);
        // Each line carries its own number, as in "N010 G01 X100", so a test can tell from the
        // text alone which line moved where. Sixty lines are more than the window can show, which
        // is what brings up the scroll bar.
        for (int i = 1; i <= 60; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "N%03d G01 X%d", i, i * 10);
            GxTextAddLine(*W(slot).text, line, static_cast<std::int32_t>(std::strlen(line)));
        }
        ASSERT_TRUE(uit::WaitForExposed(S(slot)));
    }
    // The tests count lines from 1, as the cursor, the selection and firstLine do, while the text
    // block counts from 0.
    std::string Line(int n) const { return GxTextRawLine(*W(slot).text, n - 1); }
    // Finds the thumb by its id, as its index is not fixed by the tests. Without a match the first
    // item is returned, so the window must have at least one. Call it again after each redraw
    // rather than keeping the reference.
    const KitItem& Thumb() const {
        for (const KitItem& it : W(slot).items)
            if (it.id == kScrollThumb) return it;
        return W(slot).items.front();
    }
    int slot = -1;
};

TEST_F(KitTextWindow, CopyAndPasteOverLines) {
    GxSetSelection(slot, 2, 5, 4, 4);  // "G01 X20" / line 3 / "N004"
    S(slot).PostCommand(kKitCmdCopy);
    Settle();
    // On the clipboard each piece ends with a zero byte, the last one too. The zeros are added as
    // characters because a string literal would be cut at the first one.
    const std::vector<char> want = [] {
        const std::string s = std::string("G01 X20") + '\0' + "N003 G01 X30" + '\0' + "N004" + '\0';
        return std::vector<char>(s.begin(), s.end());
    }();
    EXPECT_EQ(KitClipboard, want);
    W(slot).cursorLine = 10;
    W(slot).cursorColumn = 5;
    S(slot).PostCommand(kKitCmdPaste);
    Settle();
    EXPECT_EQ(W(slot).text->lineCount, 62);
    EXPECT_EQ(Line(10), "N010 G01 X20");
    EXPECT_EQ(Line(11), "N003 G01 X30");
    EXPECT_EQ(Line(12), "N004G01 X100");
    EXPECT_EQ(Line(13), "N011 G01 X110");
    // Delete the selection: lines 3 and 4 go, line 2 keeps its head and 4's tail.
    S(slot).PostCommand(kKitCmdDelete);
    Settle();
    EXPECT_EQ(W(slot).text->lineCount, 60);
    // Two blanks are right here: one ends the head "N002 " and the other starts the tail " G01
    // X40" left after "N004" was cut.
    EXPECT_EQ(Line(2), "N002  G01 X40");
    EXPECT_EQ(KitSel.slot, -1);
    S(slot).PostCommand(kKitCmdCopy);  // nothing selected: the clipboard stays
    Settle();
    EXPECT_EQ(KitClipboard, want);
}

TEST_F(KitTextWindow, ScrollBarFollowsTheFirstVisibleLine) {
    const int visible = GxTextAreaVisibleLines(slot);
    // The bounds keep the scrolling meaningful: with 60 or more visible lines nothing could
    // scroll, and the division by 60 - visible further down would have no positive divisor.
    ASSERT_GT(visible, 3);
    ASSERT_LT(visible, 60);
    // The kit's own code scrolls on page keys; the layer draws the bar where the text is.
    W(slot).key = [&](int s, int key, int) {
        KitWindow& w = KitWindows[s];
        if (key == 0x22) w.firstLine = std::min(w.firstLine + visible, 60 - visible + 1);
        if (key == 0x21) w.firstLine = std::max(w.firstLine - visible, 1);
        GxRedraw(s);
    };
    const int height = W(slot).height;
    EXPECT_EQ(Thumb().y, 16);
    const int x = W(slot).width - kScrollBarWidth + 8;
    EXPECT_EQ(uit::ScreenPixel(S(slot), x, 16), gfx::RGB(0, 0, 0));  // the thumb's frame
    uit::SendKey(S(slot), ui::VK_NEXT);
    Settle();
    const double fraction = double(W(slot).firstLine - 1) / double(60 - visible);
    EXPECT_EQ(Thumb().y, 16 + static_cast<int>(fraction * (height - 62)));
    EXPECT_GT(Thumb().y, 16);
    EXPECT_EQ(uit::ScreenPixel(S(slot), x, Thumb().y), gfx::RGB(0, 0, 0));
    // More pages than the text needs, so the thumb is tested against the end of its travel. The
    // limit in the key callback keeps firstLine from running past it.
    for (int i = 0; i < 10; ++i) uit::SendKey(S(slot), ui::VK_NEXT);
    Settle();
    EXPECT_EQ(Thumb().y, height - 46);
    EXPECT_EQ(uit::ScreenPixel(S(slot), x, 20), gfx::RGB(192, 192, 192));  // only the track there
    uit::SendKey(S(slot), ui::VK_END);  // page up
    // Selection and cursor are placed relative to firstLine, so they lie in the page being shown
    // and the screenshot has both.
    GxSetSelection(slot, W(slot).firstLine + 1, 2, W(slot).firstLine + 2, 6);
    W(slot).cursorLine = W(slot).firstLine + 4;
    W(slot).cursorColumn = 3;
    Settle();
    EXPECT_LT(Thumb().y, height - 46);
    EXPECT_TRUE(uit::SaveScreenshot(S(slot), "kit_text_window.png"));
}

TEST_F(KitTextWindow, ShortTextHasNoScrollBar) {
    // Starting the block again drops the sixty lines. The block is changed behind the window's
    // back, so the redraw has to be asked for before the bar can go.
    GxTextBlockInit(*W(slot).text, "court", 0);
    GxTextAddLine(*W(slot).text, "N1", 2);
    GxRedraw(slot);
    Settle();
    EXPECT_EQ(Thumb().visible, 0);
    // The bar drawn before is gone: the window's background shows there.
    EXPECT_EQ(uit::ScreenPixel(S(slot), W(slot).width - 8, 100), kKitWindowBackground);
}

// ---------------------------------------------------------------------------------------------

TEST_F(KitWindows_, ClosingTheMainWindowEndsTheLoopNotTheProgram) {
    // The first window without a parent becomes KitMainWindow. Closing that one ends the loop, and
    // the child must go with it, as the count of 0 below shows.
    const int main = GxCreateWindow(-1, 0, 0, 0, 200, 100, "Kit");
    const int child = GxCreateWindow(main, 0, 10, 10, 50, 40, nullptr);
    ASSERT_EQ(KitMainWindow, main);
    ASSERT_GE(child, 0);
    // The loop does not return until the window closes, so the close has to come from inside it.
    // The timer provides that, and its id is checked in the callback.
    S(main).SetTimer(7, 10);
    KitTimerCallback = [main](int id) {
        if (id == 7) uit::CloseWindow(S(main));
    };
    EXPECT_EQ(GxMainLoop(), 0);
    EXPECT_FALSE(GxIsRegistered());  // the layer was released
    EXPECT_EQ(KitWindowCount, 0);
    EXPECT_EQ(KitMainWindow, -1);
    KitTimerCallback = nullptr;
    // The loop has already released the layer. Registering again gives TearDown a live layer to
    // release, as after any other test.
    ASSERT_EQ(GxRegisterClass(0), 0);
}

TEST_F(KitWindows_, DialogLoopEndsOnAKeyOrWhenTheLayerIsReleased) {
    const int slot = GxCreateWindow(-1, 0, 0, 0, 200, 100, "Question");
    S(slot).SetTimer(1, 10);
    KitTimerCallback = [slot](int) { uit::SendKey(S(slot), 'A'); };
    // The key sent by the timer ends the loop with 2. A release of the layer ends it with -1, so a
    // caller can tell an answer from a dialog that disappeared.
    EXPECT_EQ(GxDialogLoop(), 2);
    EXPECT_EQ(KitModalFlag, 0);
    // The first timer is stopped before the callback is replaced, so the second loop is driven by
    // timer 2 alone.
    S(slot).KillTimer(1);
    S(slot).SetTimer(2, 10);
    KitTimerCallback = [](int) { GxReleaseAll(); };
    EXPECT_EQ(GxDialogLoop(), -1);
    EXPECT_FALSE(GxIsRegistered());
    KitTimerCallback = nullptr;
    ASSERT_EQ(GxRegisterClass(0), 0);
}

TEST_F(KitWindows_, SlotsRunOutWithoutEndingTheProgram) {
    for (int i = 0; i < kKitWindowSlots; ++i) ASSERT_EQ(GxCreateWindow(-1, 0, 0, 0, 20, 20, "w"), i);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GxCreateWindow(-1, 0, 0, 0, 20, 20, "w"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nERROR : too many X11 WINDOW\n");
    // With the table full, the freed slot is the only one left, so the next window must get number
    // 12.
    GxDestroyWindow(12);
    EXPECT_EQ(GxCreateWindow(-1, 0, 0, 0, 20, 20, "w"), 12);
}

TEST_F(KitWindows_, DestroyTakesChildrenAndForgetsTheSelection) {
    const int top = GxCreateWindow(-1, 0, 0, 0, 200, 100, "Kit");
    const int child = GxCreateWindow(top, KW_TEXTAREA, 0, 0, 100, 50, "t");
    const int grandChild = GxCreateWindow(child, 0, 0, 0, 10, 10, nullptr);
    // The selection is empty, from column 0 to column 0, yet it still names the child's slot.
    // Destroying the top window must clear it, or KitSel would point to a slot that another window
    // may take.
    GxSetSelection(child, 1, 0, 1, 0);
    GxDestroyWindow(top);
    for (int s : {top, child, grandChild}) EXPECT_EQ(KitWindows[s].inUse, 0) << s;
    EXPECT_EQ(KitSel.slot, -1);
    EXPECT_EQ(KitWindows[child].parent, -1);
    EXPECT_EQ(KitWindows[child].firstLine, 1);
    GxDestroyWindow(top);  // already gone: nothing
    GxDestroyWindow(-1);
}

TEST_F(KitWindows_, ResizeReachesTheCallbackAndTheSlot) {
    const int slot = GxCreateWindow(-1, 0, 0, 0, 200, 100, "Kit");
    ASSERT_TRUE(uit::WaitForExposed(S(slot)));
    std::vector<int> sizes;
    W(slot).resize = [&](int, int w, int h) { sizes.push_back(w), sizes.push_back(h); };
    S(slot).MoveWindow(gfx::RECT{0, 0, 260, 130});
    Settle();
    EXPECT_EQ(W(slot).width, 260);
    EXPECT_EQ(W(slot).height, 130);
    ASSERT_GE(sizes.size(), 2u);
    // Widths and heights are stored in turn, so the last width is second from the end. Only the
    // last pair counts, because the callback may run more than once on the way to the new size.
    EXPECT_EQ(sizes[sizes.size() - 2], 260);
}

TEST_F(KitWindows_, RowsScrollAndTheLastLineHoldsTheRest) {
    const int slot = GxCreateWindow(-1, KW_ROWS, 0, 0, 300, 200, "Lignes");
    std::vector<int> items;
    // The rows are made with y 0, and GxLayoutRows gives them their place from the row number. The
    // returned indices are kept, as a row number is not an item index.
    for (int row = 1; row <= 8; ++row) {
        KitItem it = Field("L", "0", 0);
        it.height = 20;
        it.row = row;
        items.push_back(GxAddItem(slot, it));
    }
    KitItem ok = Field("OK", "", 0);
    ok.row = -1;
    const int last = GxAddItem(slot, ok);
    // Row height 26: (200 - 52 - 3) / 26 = 5 rows fit.
    struct Case { int firstLine; int row; int visible; int y; } cases[] = {
        {1, 1, 1, 29}, {1, 5, 1, 133}, {1, 6, 0, -1}, {3, 2, 0, -1}, {3, 3, 1, 29}, {3, 7, 1, 133}, {3, 8, 0, -1}};
    // A visible row sits at 29 + 26 * (row - firstLine): with firstLine 3, row 7 gives 29 + 4 * 26
    // = 133 and row 8 is one too many. The y of a hidden row is not checked, so the -1 in the
    // table only fills the place.
    for (const auto& c : cases) {
        W(slot).firstLine = c.firstLine;
        GxLayoutRows(slot);
        const KitItem& it = W(slot).items[static_cast<std::size_t>(items[c.row - 1])];
        EXPECT_EQ(it.visible, c.visible) << c.firstLine << " " << c.row;
        if (c.visible) {
            EXPECT_EQ(it.y, c.y) << c.firstLine << " " << c.row;
        }
    }
    // Row -1 marks the item for the bottom line, which stays at 200 - 26 = 174 whatever firstLine
    // is.
    EXPECT_EQ(W(slot).items[static_cast<std::size_t>(last)].y, 200 - 26);
    // Rows hidden by the scrolling cannot take the focus.
    W(slot).firstLine = 3;
    GxLayoutRows(slot);
    W(slot).focus = -1;
    EXPECT_EQ(GxNextFocus(slot, 1), items[2]);
}

TEST_F(KitWindows_, PopupsCloseOnLeftAndWhenAMenuPressEnds) {
    const int main = GxCreateWindow(-1, 0, 0, 0, 200, 100, "Kit");
    KitItem menu;
    menu.x = 0, menu.y = 0, menu.width = 60, menu.height = 20;
    menu.flags = KI_MENU | KI_BUTTON;
    menu.label = "Fichier";
    const int menuItem = GxAddItem(main, menu);
    const int popup = GxCreateWindow(-1, KW_POPUP, 0, 20, 100, 80, "menu");
    GxAddItem(popup, Field("A", "", 0));
    GxPressItem(main, menuItem);
    // The point is outside the 60 by 20 menu item. Once the press ends, the menu item is up again,
    // the popup is gone and no item counts as pressed.
    uit::SendMouse(S(main), 150, 50, 1, true);  // a press elsewhere closes the menu
    uit::SendMouse(S(main), 150, 50, 1, false);
    EXPECT_EQ(W(main).items[static_cast<std::size_t>(menuItem)].state, 0);
    EXPECT_EQ(W(popup).inUse, 0);
    EXPECT_EQ(KitPressedItem, -1);
    const int popup2 = GxCreateWindow(-1, KW_POPUP, 0, 20, 100, 80, "menu");
    GxAddItem(popup2, Field("A", "", 0));
    uit::SendKey(S(popup2), ui::VK_LEFT);
    EXPECT_EQ(W(popup2).inUse, 0);
    EXPECT_EQ(W(main).inUse, 1);
}

TEST_F(KitWindows_, MessageLineWindowShowsTextAndCounts) {
    const int line = GxCreateWindow(-1, 0, 0, 0, 300, 24, "messages");
    KitItem text, errors, warnings;
    errors.id = 2;
    warnings.id = 3;
    GxAddItem(line, text);
    GxAddItem(line, errors);
    GxAddItem(line, warnings);
    KitMessageWindow = line;
    // The callback gives the warnings first and the errors second. The items are matched by id, so
    // item 1 with id 2 shows the single error and item 2 with id 3 the four warnings.
    KitMessageCounts = [](std::int32_t& w, std::int32_t& e) { w = 4, e = 1; };
    ::testing::internal::CaptureStdout();
    KitShowMessage("Fin du programme");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(W(line).items[0].label, "Fin du programme");
    EXPECT_EQ(W(line).items[1].label, "1");
    EXPECT_EQ(W(line).items[2].label, "4");
    KitMessageCounts = nullptr;
}

TEST_F(KitWindows_, ChildWindowIsAControlFoundByItsId) {
    const int top = GxCreateWindow(-1, 0, 0, 0, 200, 100, "Kit");
    const int child = GxCreateWindow(top, 0, 20, 10, 50, 40, nullptr);
    // The search starts from the parent's widget and uses only the child's id. The rectangle then
    // shows where the child was created: left 20, and bottom 10 + 40 = 50.
    const ui::Control found = uit::FindControl(S(top).Widget(), S(child).Id());
    EXPECT_EQ(found.Widget(), S(child).Widget());
    const gfx::RECT r = found.GetWindowRect();
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.bottom, 50);
}

// ---------------------------------------------------------------------------------------------

TEST(DrawingSurface, ImageHandedFromAnotherThreadIsShown) {
    ui::DrawingSurface surface("surface", 64, 48);
    surface.Show(true);
    ASSERT_TRUE(uit::WaitForExposed(surface));
    std::vector<int> commands;
    surface.SetHandler([&](ui::DrawingSurface&, const ui::SurfaceEvent& e) {
        if (e.kind == ui::SurfaceEvent::Command) commands.push_back(static_cast<int>(e.id));
    });
    // The image lives only as long as the worker's function, so the surface must hold its own
    // pixels by the time they are read below. The overlay is drawn on that copy and covers only
    // the 8 by 8 corner.
    std::thread worker([&] {
        gfx::ImageDC image(64, 48);
        image.Clear(gfx::RGB(10, 200, 30));
        surface.Present(image, [](gfx::DeviceContext& dc) {
            dc.FillRect(gfx::RECT{0, 0, 8, 8}, gfx::CreateSolidBrush(gfx::RGB(250, 0, 0)));
        });
        surface.PostCommand(42);
    });
    // The worker is finished before any event is handled, so both the image and the command have
    // been handed over when this thread starts to process them.
    worker.join();
    for (int i = 0; i < 5; ++i) uit::ProcessEvents();
    EXPECT_EQ(surface.PresentedPixel(30, 30), gfx::RGB(10, 200, 30));
    EXPECT_EQ(uit::ScreenPixel(surface, 30, 30), gfx::RGB(10, 200, 30));
    EXPECT_EQ(uit::ScreenPixel(surface, 2, 2), gfx::RGB(250, 0, 0));  // the overlay, on the copy
    EXPECT_EQ(commands, std::vector<int>{42});
}

class KitShownImage : public KitWindows_ {};

TEST_F(KitShownImage, ShadedOverlappingFacesWithLinesOnScreen) {
    ui::DrawingSurface surface("Simulation", 320, 240);  // the program's window
    surface.Show(true);
    ASSERT_TRUE(uit::WaitForExposed(surface));
    // Gives a surface that the test owns a slot in the layer, so the kit can draw on it. Giving
    // the slot back at the end must not close the surface.
    KitCurrentWindow = GxAttachSurface(&surface, 320, 240);
    ASSERT_GE(KitCurrentWindow, 0);
    // Twenty shades let the light value of each corner show as a gradient. The lines and the cross
    // have one flat colour, so one shade is enough.
    const std::int32_t grey = KitColorAlloc("grey", 20), orange = KitColorAlloc("orange", 20),
                       cyan = KitColorAlloc("cyan", 20), yellow = KitColorAlloc("yellow", 1),
                       white = KitColorAlloc("white", 1);
    ASSERT_EQ(KitImageCreate(KitCurrentWindow, 320, 240, 1, KitWindowImage, 1), 0);
    KitImage& image = KitWindowImage;
    // A grey floor with a light gradient, an orange face in front of it and a cyan one crossing
    // the orange one (partly in front, partly behind).
    std::vector<KitScreenVertex> floor{{10, 150, 0, 0.2f}, {310, 150, 0, 1}, {310, 230, 0, 1}, {10, 230, 0, 0.2f}};
    std::vector<KitScreenVertex> face{{40, 30, 50, 0.9f}, {220, 60, 50, 0.6f}, {180, 200, 50, 0.3f}};
    // Here z rises from 20 on the left to 120 on the right, while the orange face stays at 50 and
    // a larger z is nearer. At (200, 110) this face is at about 62 and wins; at (135, 80) it is at
    // about 26 and loses.
    std::vector<KitScreenVertex> cross{{120, 40, 20, 1.0f}, {300, 120, 120, 0.5f}, {140, 210, 20, 0.1f}};
    ZbFillPolygon(4, floor.data(), grey, image.width, image.height, image.zbuffer.get(), image.ibuffer.get());
    ZbFillPolygon(3, face.data(), orange, image.width, image.height, image.zbuffer.get(), image.ibuffer.get());
    ZbFillPolygon(3, cross.data(), cyan, image.width, image.height, image.zbuffer.get(), image.ibuffer.get());
    for (int i = 0; i < 8; ++i)
        ZbLine(image, yellow, {20.0f + 35 * i, 20, 0}, {60.0f + 30 * i, 225, 0}, 1.0f);
    // A face drawn after the lines does not cover them.
    std::vector<KitScreenVertex> late{{250, 10, 900, 1}, {315, 10, 900, 1}, {315, 60, 900, 1}, {250, 60, 900, 1}};
    ZbFillPolygon(4, late.data(), orange, image.width, image.height, image.zbuffer.get(), image.ibuffer.get());
    // The overlay is drawn while the image is being shown, so the cross reaches the screen but not
    // the stored bitmap. The pixel checked below lies 3 to the right of its centre.
    KitDrawOverlay = [white] { ZbMarkCross(KitWindowImage, {160, 120, 0}, white); };
    ZbImageToLines(image, 1);
    KitFlushAndBlit();
    KitDrawOverlay = nullptr;
    Settle();

    const std::string path = "kit_shaded_faces.png";
    ASSERT_TRUE(uit::SaveScreenshot(surface, path));
    std::printf("screenshot (in the test's working folder): %s\n", path.c_str());
    const gfx::COLORREF fullOrange = KitPaletteColour(KitColourFull(orange));
    EXPECT_EQ(uit::ScreenPixel(surface, 5, 5), gfx::RGB(0, 0, 0));  // background
    // Where the cyan face is nearer (its right part rises to 120) it covers the orange one.
    const int x = 200, y = 110;
    const gfx::COLORREF seen = uit::ScreenPixel(surface, x, y);
    EXPECT_EQ(seen, KitPaletteColour(image.ibuffer[y * image.width + x]));
    // The light changes across the face, so the exact shade is not fixed. Any index from the first
    // to the full shade of cyan proves that the cyan face is the one seen.
    EXPECT_GE(image.ibuffer[y * image.width + x], KitColourFirst(cyan));
    EXPECT_LE(image.ibuffer[y * image.width + x], KitColourFull(cyan));
    // Its left part is behind the orange face.
    const int lx = 135, ly = 80;
    EXPECT_GE(image.ibuffer[ly * image.width + lx], KitColourFirst(orange));
    EXPECT_LE(image.ibuffer[ly * image.width + lx], KitColourFull(orange));
    // The line over the late face, and the face beside it.
    EXPECT_EQ(uit::ScreenPixel(surface, 265, 20), gfx::RGB(255, 255, 0));
    EXPECT_EQ(uit::ScreenPixel(surface, 300, 50), fullOrange);
    // The overlay cross is on the screen but not in the image.
    EXPECT_EQ(uit::ScreenPixel(surface, 163, 120), gfx::RGB(255, 255, 255));
    EXPECT_NE(image.bitmap->PixelAt(163, 120), gfx::RGB(255, 255, 255));
    KitImageFree(KitWindowImage);
    GxDestroyWindow(KitCurrentWindow);
    EXPECT_TRUE(surface.IsVisible());  // the program's window stays the program's
}

}  // namespace
