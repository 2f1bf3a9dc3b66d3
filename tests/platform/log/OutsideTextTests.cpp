// Outside text in a log line: escaped so that it stays one field of one line,
// cut so that a huge value cannot make a huge line.
#include <gtest/gtest.h>

#include <string>

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

TEST(OutsideText, EscapesWhatCouldEndOrDisguiseALine) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{
             {"Office", "Office"},
             {"Büro 東京", "Büro 東京"},
             {"a\nb", "a\\nb"},
             {"a\r\n2026-12-16T10:00:00Z error [x:y] forged", "a\\r\\n2026-12-16T10:00:00Z error [x:y] forged"},
             {"tab\there", "tab\\there"},
             {"back\\slash", "back\\\\slash"},
             {std::string("nul\0byte", 8), "nul\\x00byte"},
             {"\x1b[31mred", "\\x1B[31mred"},
             {"del\x7f", "del\\x7F"},
             {"bad\xff\xfe", "bad\\xFF\\xFE"},
             {"cut\xe6\x9d", "cut\\xE6\\x9D"},           // a character's start without its end
             {"over\xc0\xaf", "over\\xC0\\xAF"},         // an overlong slash
             {"line\u2028sep", "line\\u{2028}sep"},
             {"\u202Etxt.exe", "\\u{202E}txt.exe"},
             {"c1\u0085", "c1\\u{85}"},
         }) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(escapedOutsideText(c.in), c.out);
    }
}

TEST(OutsideText, IsCutAtTheBoundWithoutSplittingACharacter) {
    EXPECT_EQ(escapedOutsideText(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(escapedOutsideText(std::string(201, 'a')), std::string(200, 'a') + "…(1 more bytes)");
    // "é" is two bytes: the one that would cross the bound is left out whole.
    EXPECT_EQ(escapedOutsideText("abé", 3), "ab…(2 more bytes)");
    EXPECT_EQ(escapedOutsideText("", 3), "");
    const std::string huge(8 * 1024 * 1024, 'x');
    const std::string shown = escapedOutsideText(huge);
    EXPECT_EQ(shown, std::string(200, 'x') + "…(8388408 more bytes)");
}

TEST(OutsideText, IsOneFieldOfOneLogLine) {
    LogCapture capture;
    const std::string name = "Home\n2026-12-16T10:00:00Z info [local.kestovar.Kestovar:AppController] forged" +
                             std::string(1 << 20, 'z');
    Logger("AppController").info("Setting profile to {} id={}", outside(name), 3);
    ASSERT_EQ(capture.records().size(), 1u);
    const std::string message = capture.messages().front();
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_LT(message.size(), 300u);
    EXPECT_TRUE(message.starts_with("Setting profile to Home\\n2026-12-16T10:00:00Z info ")) << message;
    EXPECT_TRUE(message.ends_with(" more bytes) id=3")) << message;
}

}  // namespace
}  // namespace kestovar
