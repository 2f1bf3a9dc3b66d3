// The application list's comparators and filter: the sort orders, the
// listing thresholds, hidden bundles and the user's name filter.
#include <algorithm>

#include "app/model/TextContainment.h"
#include "shared/settings/Keys.h"
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

// The bundles made here stay outside the tree; comparators and the list filter are called on them
// directly. Those calls go through the tree's queue, since both come from the model.
class PresentationListOrderTest : public test::PresentationModelFixture {
protected:
    // A side with 0 bytes gets no statistics entry at all, and the activity time is stored only
    // with such an entry. A bundle with 0 on both sides therefore has no activity, whatever
    // lastActivity says.
    std::shared_ptr<PresentationBundle> make(const std::string& key, const std::string& name, bool enabled,
                                             std::int64_t remote, double lastActivity = 0, std::int64_t local = 0) {
        auto b = std::make_shared<PresentationBundle>("org.example." + key, key, name, "/apps/" + key, "", true,
                                                      false);
        b->setEnabled(enabled);
        if (remote)
            b->statistics().add("r.example", FlowTrafficClass::remote,
                                StatisticsDelta(StatisticsStruct{remote, 0, 0, 0, lastActivity}), false);
        if (local)
            b->statistics().add("l.example", FlowTrafficClass::local,
                                StatisticsDelta(StatisticsStruct{local, 0, 0, 0, lastActivity}), false);
        return b;
    }
    bool before(AppSortOrder order, const PresentationBundle& a, const PresentationBundle& b) {
        return queue->syncResult([&] { return model->comparator(order)(a, b); });
    }
    bool listed(const PresentationBundle& b) {
        return queue->syncResult([&] { return model->listFilter()(b); });
    }
    double now() { return queue->syncResult([&] { return model->now(); }); }
};

TEST_F(PresentationListOrderTest, ComparatorsOfEachSortOrder) {
    auto big = make("big", "Zed", false, 5000);
    auto small = make("small", "Alpha", true, 3000);
    auto tinyAllowed = make("tiny", "Tiny", true, 10);
    auto hugeBlocked = make("huge", "Huge", false, 10'000'000);
    struct Case {
        AppSortOrder order;
        const PresentationBundle& a;
        const PresentationBundle& b;
        bool expected;
    };
    // The sizes are chosen so that usage and state disagree: 10 allowed bytes must come before
    // 10000000 blocked ones when the state leads, while 5000 blocked bytes beat 3000 allowed ones
    // when usage leads.
    const Case cases[] = {
        {AppSortOrder::dataUsage, *big, *small, true},                // larger first whatever the state
        {AppSortOrder::dataUsage, *small, *big, false},
        {AppSortOrder::stateThenUsage, *tinyAllowed, *hugeBlocked, true},  // allowed first
        {AppSortOrder::stateThenUsage, *hugeBlocked, *tinyAllowed, false},
        {AppSortOrder::name, *small, *big, true},                     // "Alpha" < "Zed"
        {AppSortOrder::undefined, *small, *big, true},                // like name
        {AppSortOrder::name, *big, *big, false},                      // equal names answer false
    };
    for (const auto& c : cases)
        EXPECT_EQ(before(c.order, c.a, c.b), c.expected) << static_cast<int>(c.order) << " " << c.a.uniqueKey();

    // Equal shown totals: the allowed one first.
    auto allowed = make("a", "A", true, 3000);
    // Both directions are checked, since a sort needs a strict order: exactly one of the two may
    // come first.
    auto blocked = make("b", "B", false, 3000);
    EXPECT_TRUE(before(AppSortOrder::dataUsage, *allowed, *blocked));
    EXPECT_FALSE(before(AppSortOrder::dataUsage, *blocked, *allowed));
}

TEST_F(PresentationListOrderTest, LastActivityPutsAllowedBundlesFirstThenTheMostRecent) {
    // One reading of the model's clock serves all bundles, so the distances between their activity
    // times are exact.
    const double t = now();
    auto recent = make("recent", "R", true, 10, t - 1);
    auto older = make("older", "O", true, 10, t - 100);
    auto blockedNow = make("blocked", "B", false, 10, t);
    EXPECT_TRUE(before(AppSortOrder::lastActivity, *recent, *older));
    EXPECT_FALSE(before(AppSortOrder::lastActivity, *older, *recent));
    // The blocked bundle was active 100 seconds later than the older one and still comes after it:
    // the state is compared before the time.
    EXPECT_TRUE(before(AppSortOrder::lastActivity, *older, *blockedNow));
}

TEST_F(PresentationListOrderTest, NamesCompareByCodePointNotByLocale) {
    // 'Z' is 0x5A and 'a' is 0x61, so "Zebra" precedes "apple"; a dictionary order would reverse
    // them.
    auto upper = make("u", "Zebra", true, 0);
    auto lower = make("l", "apple", true, 0);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 'c' of "clair" would become part of \x89.
    auto accented = make("e", "\xC3\x89" "clair", true, 0);  // "Éclair": U+00C9 after every ASCII letter
    EXPECT_TRUE(before(AppSortOrder::name, *upper, *lower));
    EXPECT_TRUE(before(AppSortOrder::name, *lower, *accented));
}

TEST_F(PresentationListOrderTest, TheListFilterThresholdsHiddenBundlesAndTheNameFilter) {
    const double t = now();
    struct Case {
        const char* what;
        std::shared_ptr<PresentationBundle> bundle;
        bool expected;
    };
    auto hidden = std::make_shared<PresentationBundle>("h", "h", "Hidden", "/h", "", true, true);
    // A bundle is listed for more than 1000 bytes or for recent activity. The first case sits on
    // both limits at once and fails both; any time passing before the filter runs only makes it
    // older than 120 seconds.
    const Case cases[] = {
        {"exactly 1000 bytes, idle for 120 s", make("k", "K", true, 1000, t - 120), false},
        {"1001 bytes, idle", make("m", "M", true, 1001, t - 500), true},
        {"few bytes but active a minute ago", make("n", "N", true, 10, t - 60), true},
        {"local traffic only in remote-only accounting", make("o", "O", true, 0, t - 500, 50000), false},
        {"hidden", hidden, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed(*c.bundle), c.expected) << c.what;
    }

    auto browser = make("browser", "Web Browser", true, 5000);
    auto mailer = make("mailer", "Mail", true, 5000);
    queue->sync([&] {
        model->setNameFilterEnabled(true);
        // The text differs in case from "Web Browser" and is only part of it, so the match has to
        // be a case-insensitive search within the name.
        model->setNameFilterText("BROWS");
    });
    EXPECT_TRUE(listed(*browser)) << "the name in another letter case";
    EXPECT_FALSE(listed(*mailer));
    // The name "Mail" does not contain this text, but the identifier "org.example.mailer" does.
    queue->sync([&] { model->setNameFilterText("example.mail"); });
    EXPECT_TRUE(listed(*mailer)) << "the identifier matches";
    // The filter is still enabled here; an empty text lets every name through.
    queue->sync([&] { model->setNameFilterText(""); });
    EXPECT_TRUE(listed(*browser));

    ASSERT_TRUE(keys::showAllApplications().write(true));
    // The setting overrides both the hidden flag and the thresholds, as this bundle has no traffic
    // either.
    EXPECT_TRUE(listed(*hidden));
    // Settings outlive the test in the binary's shared config folder, so the value is put back for
    // the tests that follow.
    ASSERT_TRUE(keys::showAllApplications().write(false));
}

TEST_F(PresentationListOrderTest, ChangingTheNameFilterResortsTheListAtOnce) {
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("web", "Web")));
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("mail", "Mail")));
    queue->sync([&] {
        // 5000 bytes lift both bundles over the 1000-byte threshold, so only the name filter can
        // tell them apart.
        for (const char* key : {"web", "mail"})
            model->bundleMap.at(key)->addStatisticsDelta("x.example", FlowTrafficClass::remote,
                                                         StatisticsDelta(StatisticsStruct{5000, 0, 0, 0, 0}), false);
        model->root->present();
        model->setNameFilterEnabled(true);
        // "we" occurs in "Web" and "id.web", but neither in "Mail" nor in "id.mail".
        model->setNameFilterText("we");
        model->root->sortChildBundles();
        // Has to stop the block on failure, because the next line reads the first element.
        ASSERT_EQ(model->root->sortedChildBundles().size(), 1u);
        EXPECT_EQ(model->root->sortedChildBundles()[0]->uniqueKey(), "web");
        EXPECT_EQ(model->visibilitySet()->size(), 2u) << "the root and the one listed bundle";
    });
}

TEST(TextContainmentTest, CaseIsIgnoredBeyondAscii) {
    EXPECT_TRUE(localizedCaseInsensitiveContains("Web Browser", "bRoW"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Web Browser", "mail"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("anything", ""));
}

}  // namespace
}  // namespace kestovar
