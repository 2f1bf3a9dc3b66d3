/*
 * Checks how Exec values and desktop entry files are written and read. Command lines go out
 * through desktopExecValue and must come back unchanged from parseDesktopExecValue; text that an
 * entry cannot hold gives no value at all. A last test reads a whole file, where only the [Desktop
 * Entry] group counts, and passes its Exec value on to the parser.
 */
#include "platform/loginitem/DesktopEntry.h"

#include <gtest/gtest.h>

namespace kestovar {
namespace {

struct ExecCase {
    std::vector<std::string> argv;
    std::string written;  // as it stands after "Exec=" in the file
};

TEST(DesktopEntry, QuotesExecArgumentsAndReadsThemBack) {
    // Two layers of escaping meet here. Quoting turns $ into \$, and the file's own string escapes
    // double that backslash, giving \\$. A single backslash thus becomes four. A percent sign is
    // doubled, as it would otherwise begin a field code.
    const ExecCase cases[] = {
        {{"/opt/Kestovar/Contents/bin/KestovarLaunchHelper"}, "/opt/Kestovar/Contents/bin/KestovarLaunchHelper"},
        {{"/home/me/My Apps/Kestovar"}, "\"/home/me/My Apps/Kestovar\""},
        {{"/tmp/a$b`c\"d"}, "\"/tmp/a\\\\$b\\\\`c\\\\\"d\""},
        {{"/tmp/back\\slash"}, "\"/tmp/back\\\\\\\\slash\""},
        {{"/tmp/100%"}, "/tmp/100%%"},
        {{"/tmp/x;rm -rf ~"}, "\"/tmp/x;rm -rf ~\""},
        {{"/tmp/(paren)#*?|&<>'"}, "\"/tmp/(paren)#*?|&<>'\""},
        {{"/tmp/ünïcødé"}, "/tmp/ünïcødé"},
        {{"/bin/prog", "", "two words"}, "/bin/prog \"\" \"two words\""},
    };
    for (const auto& c : cases) {
        auto written = desktopExecValue(c.argv);
        ASSERT_TRUE(written) << c.argv.front();
        EXPECT_EQ(*written, c.written);
        EXPECT_EQ(parseDesktopExecValue(*written), c.argv) << *written;
    }
}

TEST(DesktopEntry, RefusesWhatAnEntryCannotHold) {
    EXPECT_FALSE(desktopExecValue({}));
    EXPECT_FALSE(desktopExecValue({""}));
    EXPECT_FALSE(desktopExecValue({"/tmp/new\nline"}));
    EXPECT_FALSE(desktopExecValue({"/tmp/tab\there"}));
    EXPECT_FALSE(desktopExecValue({"/tmp/bad\xff" "utf8"}));
    EXPECT_FALSE(desktopExecValue({"/tmp/overlong\xc0\xaf"}));
    EXPECT_FALSE(isValidDesktopText("a\x7f"));
    EXPECT_TRUE(isValidDesktopText("Kestovar ✓"));
}

TEST(DesktopEntry, RejectsBrokenQuoting) {
    for (const char* broken : {"\"/unterminated", "/a\"b\"", "\"/a\"b", "/unquoted;semicolon", "/a$b", "/a'b"}) {
        EXPECT_FALSE(parseDesktopExecValue(broken)) << broken;
    }
    // Runs of spaces separate arguments without making empty ones, and the field code is handed
    // back unexpanded.
    EXPECT_EQ(parseDesktopExecValue("  /bin/prog   %U  "), (std::vector<std::string>{"/bin/prog", "%U"}));
}

TEST(DesktopEntry, ReadsOneGroupWithEscapes) {
    const std::string text =
        "# comment\n"
        "[Desktop Action new]\nName=Wrong\n"
        "[Desktop Entry]\r\n"
        "Name = Line\\nBreak\\sand\\\\slash\r\n"
        "Name[de]=Zeile\n"
        "Hidden=true\n"
        "Hidden=false\n"
        "Exec=\"/a b\\\\\\\\c\"\n"
        "[Other]\nExec=/other\n";
    auto keys = readDesktopEntryGroup(text);
    EXPECT_EQ(keys.at("Name"), "Line\nBreak and\\slash");
    EXPECT_EQ(keys.at("Name[de]"), "Zeile");
    // The key appears twice in the group, and the first value wins.
    EXPECT_EQ(keys.at("Hidden"), "true");
    // The four backslashes in the file come out as one after reading and parsing.
    EXPECT_EQ(parseDesktopExecValue(keys.at("Exec")), std::vector<std::string>{"/a b\\c"});
    // Name, Name[de], Hidden and Exec: nothing from the groups before and after has slipped in.
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_TRUE(readDesktopEntryGroup("Name=outside any group\n").empty());
}

}  // namespace
}  // namespace kestovar
