#include "platform/base/HandOverMessage.h"

#include <gtest/gtest.h>

#include <string>

using platform::HandOverParse;

namespace {

std::string Length(uint32_t n) {
    return std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char((n >> 24) & 0xFF)};
}

// The listening side sees the bytes of a connection as they arrive: it waits for the length
// and the whole text, keeps nothing past the text, and drops a connection that announces
// more than a command line can be, before any of it is kept.
TEST(HandOverMessage, ParsesWhatHasArrived) {
    struct Case {
        const char* what;
        std::string received;
        HandOverParse expected;
        std::string text;
    };
    const Case cases[] = {
        {"nothing yet", "", HandOverParse::NeedMore, ""},
        {"part of the length", std::string("\x05\0", 2), HandOverParse::NeedMore, ""},
        {"part of the text", Length(5) + "plan", HandOverParse::NeedMore, ""},
        {"whole", Length(5) + "plan.", HandOverParse::Complete, "plan."},
        {"empty text", Length(0), HandOverParse::Complete, ""},
        {"bytes after the text", Length(2) + "abXYZ", HandOverParse::Complete, "ab"},
        {"text with NUL", Length(3) + std::string("a\0b", 3), HandOverParse::Complete, std::string("a\0b", 3)},
        {"longest text", Length(platform::kMaxHandOverText) + std::string(platform::kMaxHandOverText, 'x'),
         HandOverParse::Complete, std::string(platform::kMaxHandOverText, 'x')},
        {"one byte too long", Length(platform::kMaxHandOverText + 1), HandOverParse::Refused, ""},
        {"absurd length", "\xFF\xFF\xFF\xFF", HandOverParse::Refused, ""},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(platform::ParseHandOverMessage(c.received, text), c.expected) << c.what;
        EXPECT_EQ(c.expected == HandOverParse::Complete ? text : c.text, c.text) << c.what;
    }
}

TEST(HandOverMessage, SenderCutsAnOverlongCommandLine) {
    const std::string framed = platform::FrameHandOverMessage(std::string(platform::kMaxHandOverText + 10, 'y'));
    std::string text;
    ASSERT_EQ(platform::ParseHandOverMessage(framed, text), HandOverParse::Complete);
    EXPECT_EQ(text.size(), platform::kMaxHandOverText);
}

}  // namespace
