/*
 * These tests check the set of allowed applications, built from four fixed entries plus the texts
 * of a resource array, and a separate loopback set taken from user defaults. Replacing the
 * defaults array rebuilds the loopback set, and the delegate is told only when that set differs.
 * The loopback set is read on the dispatch queue the object was given, while the setter may be
 * called on or off that queue.
 */
#include <gtest/gtest.h>

#include "app/model/AppWhitelisting.h"
#include "platform/defaults/PlistValue.h"

namespace kestovar {
namespace {

const std::set<std::string> kFixed{"kestovar.group.System", "kestovar.group.SystemNonEssentials",
                                   "local.kestovar.Kestovar", "local.vandrelco.Kestovar"};

// The fixture shares ownership of this object, so the count can still be read after the
// whitelisting has dropped its delegate.
class CountingDelegate : public AppWhitelistingDelegate {
public:
    void loopbackWhitelistDidChange() override { ++changes; }
    int changes = 0;
};

PlistValue loopbackEntry(PlistValue bundle) { return PlistDictionary{{"bundle", std::move(bundle)}}; }

class AppWhitelistingTest : public ::testing::Test {
protected:
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.whitelist");
    AppWhitelisting whitelisting{queue, std::nullopt};
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();

    void SetUp() override { whitelisting.delegate = delegate; }
    std::set<std::string> loopback() {
        return queue->syncResult([&] { return whitelisting.loopbackWhitelist(); });
    }
};

TEST_F(AppWhitelistingTest, WithoutTheResourceOnlyTheFixedEntriesAreAllowed) {
    EXPECT_EQ(whitelisting.whitelist(), kFixed);
    EXPECT_TRUE(whitelisting.contains("local.kestovar.Kestovar"));
    EXPECT_FALSE(whitelisting.contains("/usr/bin/curl"));
    EXPECT_TRUE(loopback().empty());
    EXPECT_EQ(whitelisting.description(),
              "[\"kestovar.group.System\", \"kestovar.group.SystemNonEssentials\", \"local.kestovar.Kestovar\", "
              "\"local.vandrelco.Kestovar\"]");
}

TEST_F(AppWhitelistingTest, OnlyTextElementsOfAnArrayJoin) {
    // The number, the boolean and both containers are dropped. The nested array is not searched,
    // so "/nested" stays out.
    const PlistValue resource = PlistArray{"/usr/sbin/NetworkManager", 42, PlistDictionary{{"a", "b"}},
                                           PlistArray{"/nested"}, true, "/usr/lib/iwd/iwd"};
    AppWhitelisting list(queue, resource);
    auto expected = kFixed;
    expected.insert({"/usr/sbin/NetworkManager", "/usr/lib/iwd/iwd"});
    EXPECT_EQ(list.whitelist(), expected);

    // A top level that is no array adds nothing.
    AppWhitelisting dictionary(queue, PlistValue(PlistDictionary{{"/usr/sbin/sshd", "x"}}));
    EXPECT_EQ(dictionary.whitelist(), kFixed);
}

TEST_F(AppWhitelistingTest, LoopbackListFollowsTheBundleTexts) {
    // Two of the five entries carry usable texts. The other three add no more than one empty text
    // to the set, while the stored array keeps all five as given.
    whitelisting.setUserDefaultsLoopbackWhitelist(
        {loopbackEntry("/usr/bin/a"), loopbackEntry("/usr/bin/b"), PlistDictionary{{"other", "x"}},
         loopbackEntry(7), PlistValue("not a dictionary")});
    EXPECT_EQ(loopback(), (std::set<std::string>{"/usr/bin/a", "/usr/bin/b", ""}));
    EXPECT_EQ(delegate->changes, 1);
    EXPECT_EQ(whitelisting.userDefaultsLoopbackWhitelist().size(), 5u);

    // The same texts in another array: nothing changes, nobody is told.
    whitelisting.setUserDefaultsLoopbackWhitelist(
        {loopbackEntry("/usr/bin/b"), loopbackEntry(""), loopbackEntry("/usr/bin/a"), loopbackEntry("/usr/bin/a")});
    // The comparison is made on the resulting set, where order and duplicates vanish: a, b and the
    // empty text are there as before. The stored array is still replaced, so its size drops from 5
    // to 4.
    EXPECT_EQ(delegate->changes, 1);
    EXPECT_EQ(whitelisting.userDefaultsLoopbackWhitelist().size(), 4u);

    whitelisting.setUserDefaultsLoopbackWhitelist({});
    EXPECT_TRUE(loopback().empty());
    EXPECT_EQ(delegate->changes, 2);
}

TEST_F(AppWhitelistingTest, ChangesFromTheQueueItselfDoNotWaitForIt) {
    // The setter runs inside a block of its own queue here. If it waited for that queue, it would
    // wait for the very block it is part of and the test would hang.
    queue->sync([&] { whitelisting.setUserDefaultsLoopbackWhitelist({loopbackEntry("/usr/bin/a")}); });
    EXPECT_EQ(loopback(), (std::set<std::string>{"/usr/bin/a"}));
    EXPECT_EQ(delegate->changes, 1);
}

TEST_F(AppWhitelistingTest, WorksWithoutADelegate) {
    // The fixture's pointer keeps the old delegate alive, so its count of 0 proves it was not
    // called.
    whitelisting.delegate = nullptr;
    whitelisting.setUserDefaultsLoopbackWhitelist({loopbackEntry("/usr/bin/a")});
    EXPECT_EQ(loopback(), (std::set<std::string>{"/usr/bin/a"}));
    EXPECT_EQ(delegate->changes, 0);
}

TEST(BundledWhitelistTest, TheStagedResourceAllowsTheNetworkServices) {
    // Leaving out the second argument loads the bundled resource, whereas the fixture passes
    // std::nullopt to do without it.
    AppWhitelisting list(DispatchQueue::make("test.whitelist.bundle"));
    for (const char* path : {"/usr/lib/systemd/systemd-resolved", "/usr/sbin/NetworkManager", "/usr/sbin/dhclient",
                             "/usr/sbin/wpa_supplicant", "kestovar.group.System"})
        EXPECT_TRUE(list.contains(path)) << path;
    // More than 4 + 10 entries means at least 11 must come from the resource, so a nearly empty
    // file fails.
    EXPECT_GT(list.whitelist().size(), kFixed.size() + 10);
}

}  // namespace
}  // namespace kestovar
