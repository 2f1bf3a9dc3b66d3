/*
 * Checks that a copied text shares storage with its source while equality goes by content, and
 * that texts built from nothing, an empty literal, an empty string or a null pointer all read as
 * empty.
 */
#include "platform/netext/SharedText.h"

#include <gtest/gtest.h>

namespace kestovar {
namespace {

TEST(SharedTextTest, CopiesShareOneTextAndCompareByContent) {
    const SharedText path(std::string("/opt/browser/lib/browser-helper"));
    const SharedText copy = path;
    EXPECT_TRUE(copy.sharesWith(path));
    EXPECT_EQ(&copy.str(), &path.str()) << "one text, not two";
    EXPECT_EQ(copy, "/opt/browser/lib/browser-helper");
    // Built from a second string with the same characters, so sharesWith() must tell the two apart
    // while == must not.
    const SharedText other(std::string("/opt/browser/lib/browser-helper"));
    EXPECT_FALSE(other.sharesWith(path));
    EXPECT_EQ(other, path) << "equal texts are equal, shared or not";
    EXPECT_FALSE(SharedText("/usr/bin/curl") == path);
}

TEST(SharedTextTest, EmptyTextsAreEmptyWhateverTheirSource) {
    const SharedText cases[] = {SharedText(), SharedText(""), SharedText(std::string()),
                                SharedText(static_cast<const char*>(nullptr))};
    for (const auto& text : cases) {
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.size(), 0u);
        EXPECT_EQ(text, "");
        EXPECT_STREQ(text.c_str(), "");
    }
}

}  // namespace
}  // namespace kestovar
