// The path patterns of overrides: matched from the path's first character, in
// the dialect of the application's own patterns, on any path and any stack.
#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "shared/model/Override.h"
#include "tests/platform/core/SmallStack.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

std::shared_ptr<Override> withPattern(std::string pattern) {
    return std::make_shared<Override>(std::nullopt, std::nullopt, "Tool", std::nullopt, std::move(pattern),
                                      Override::OverrideType::application, true, false, false);
}

class OverridePatternTest : public ::testing::Test {
protected:
    test::ScopedApplicationDirectory apps;
};

TEST_F(OverridePatternTest, MatchesFromThePathsFirstCharacter) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/usr/libexec/tool", "/usr/libexec/tool-helper", true},  // need not reach the end
        {"/usr/libexec/tool$", "/usr/libexec/tool-helper", false},
        {"libexec/tool", "/usr/libexec/tool", false},             // anchored at the start
        {".*/libexec/tool", "/usr/libexec/tool", true},
        // The application's dialect: inline options, possessive quantifiers, \Q..\E.
        {"/opt/(?i)TOOL/", "/opt/tool/bin", true},
        {"/opt/[a-z]++/bin", "/opt/tool/bin", true},
        {"\\Q/opt/a+b/\\E", "/opt/a+b/x", true},
    };
    LogCapture log;
    for (const auto& c : cases) {
        const auto override = withPattern(c.pattern);
        ASSERT_TRUE(override->regularExpression()) << c.pattern;
        EXPECT_EQ(override->regularExpression()->matches(c.path), c.matches) << c.pattern << " on " << c.path;
    }
    EXPECT_FALSE(log.contains("Error initializing regex"));
}

// A path as long as the system allows, matched on a worker's small stack: the
// standard library's engine recursed per character and crashed here.
TEST_F(OverridePatternTest, LongPathsMatchOnASmallStack) {
    const std::string path = "/usr/lib/" + std::string(4096 - 11, 'x') + "/x";
    const auto override = withPattern("/usr/(lib|share)/.*/x$");
    ASSERT_TRUE(override->regularExpression());
    bool matched = false;
    testing::runOnStackOf(1024 * 1024, [&] { matched = override->regularExpression()->matches(path); });
    EXPECT_TRUE(matched);
}

TEST_F(OverridePatternTest, AnInvalidPatternIsLoggedWithItsReason) {
    LogCapture log;
    const auto override = withPattern("/opt/[tool");
    EXPECT_FALSE(override->regularExpression());
    EXPECT_TRUE(log.contains("", "Error initializing regex for Tool : missing terminating ] for character class at "
                                 "offset 10 {pattern = /opt/[tool}"));
}

}  // namespace
}  // namespace kestovar
