/*
 * Checks the parts of an update check that need no network: comparing versions, choosing a release
 * from feed text and verifying the feed's signature. Feeds come from releaseFeed or are written
 * out where a test needs an element missing or broken. A result keeps two things apart, a problem
 * with the document and the absence of a newer release.
 */
#include <gtest/gtest.h>

#include "app/shell/updates/FeedSignature.h"
#include "app/shell/updates/ReleaseFeed.h"
#include "tests/app/shell/updates/FeedSigning.h"

using namespace kestovar;
using kestovar::testing::FeedSigner;
using kestovar::testing::releaseFeed;

TEST(ReleaseVersionTest, ComparesPartByPartWithNumbersAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The order is the sign of a against b. In 1.10 against 1.9 the second parts compare as 10 and
    // 9, a missing part equals zero as in 2 and 2.0, and leading zeros do not count.
    const Case cases[] = {
        {"100", "100", 0}, {"101", "100", 1},   {"99", "100", -1},  {"1.10", "1.9", 1},
        {"2", "2.0", 0},   {"2.0.1", "2", 1},   {"007", "7", 0},    {"1.2b", "1.2a", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareReleaseVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

TEST(ReleaseFeedTest, TheNewestItemAboveTheRunningBuildIsTheUpdate) {
    // The newest item stands between two others, so taking the first or the last one would fail.
    const auto result = newestReleaseAbove(releaseFeed({{"90", "0.9.0"}, {"120", "1.2.0"}, {"110", "1.1.0"}}), "100");
    ASSERT_FALSE(result.problem);
    ASSERT_TRUE(result.update);
    EXPECT_EQ(result.update->version, "120");
    EXPECT_EQ(result.update->displayVersion, "1.2.0");
    EXPECT_EQ(result.update->title, "Kestovar 1.2.0");
    EXPECT_EQ(result.update->size, 4242);
    EXPECT_EQ(result.update->releaseNotesURL, "https://kestovar.local/kestovar-blog");
}

TEST(ReleaseFeedTest, NothingAboveTheRunningBuildIsNoUpdate) {
    // Build 100 is in the feed itself: an equal version is not an update.
    const auto result = newestReleaseAbove(releaseFeed({{"90", "0.9.0"}, {"100", "1.0.0"}}), "100");
    EXPECT_FALSE(result.problem);
    EXPECT_FALSE(result.update);
}

TEST(ReleaseFeedTest, AnItemWithoutTitleIsNamedByDashesAndAPlainHttpNotesLinkIsDropped) {
    const QByteArray feed =
        "<rss><channel><item><version>200</version><shortVersionString>2.0</shortVersionString>"
        "<releaseNotesLink>http://kestovar.local/notes</releaseNotesLink></item></channel></rss>";
    const auto result = newestReleaseAbove(feed, "100");
    ASSERT_TRUE(result.update);
    EXPECT_EQ(result.update->title, "---");
    EXPECT_FALSE(result.update->releaseNotesURL);
    // The item has no enclosure, and the size is then zero rather than a problem.
    EXPECT_EQ(result.update->size, 0);
}

TEST(ReleaseFeedTest, ADocumentThatIsNoFeedIsAProblem) {
    // The third document breaks off its item without a closing tag after a usable version; it must
    // be rejected as a whole instead of offering 200.
    for (const QByteArray& feed : {QByteArray("not xml"), QByteArray("<html></html>"),
                                  QByteArray("<rss><channel><item><version>200</version></channel></rss>")})
        EXPECT_TRUE(newestReleaseAbove(feed, "100").problem) << feed.constData();
}

TEST(FeedSignatureTest, OnlyTheSignatureOfThisFeedWithThisKeyVerifies) {
    const FeedSigner signer;
    const FeedSigner other;
    const QByteArray feed = releaseFeed({{"120", "1.2.0"}});
    const std::string feedText = feed.toStdString();
    const std::string signature = signer.signatureBase64(feed).toStdString();
    // A line end after the signature text is accepted, as a file would have one.
    EXPECT_EQ(verifyFeedSignature(feedText, signature + "\n", signer.publicKeyBase64()), FeedSignatureCheck::valid);
    EXPECT_EQ(verifyFeedSignature(feedText, signature, other.publicKeyBase64()), FeedSignatureCheck::mismatch);
    std::string changed = feedText;
    // The first "120" is the content of the version element, since the title before it reads
    // 1.2.0. The replacement has the same length, so only the content differs.
    changed.replace(changed.find("120"), 3, "999");
    EXPECT_EQ(verifyFeedSignature(changed, signature, signer.publicKeyBase64()), FeedSignatureCheck::mismatch);
    EXPECT_EQ(verifyFeedSignature(feedText, "not base64!", signer.publicKeyBase64()),
              FeedSignatureCheck::badSignatureText);
    // A key that cannot be used has its own result, separate from a signature that does not match.
    EXPECT_EQ(verifyFeedSignature(feedText, signature, "c2hvcnQ="), FeedSignatureCheck::badKey);
}
