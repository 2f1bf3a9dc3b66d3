// Known applications in the real configuration store: recorded when the
// extension reports them, saved before a full refresh, back as placeholders
// after a restart, also when nothing is on disk at their path right now.
#include <gtest/gtest.h>

#include <fstream>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationModelPersistence.h"
#include "app/model/PresentationRootBundle.h"
#include "app/profiles/Application.h"
#include "app/profiles/ConfigurationStore.h"
#include "tests/app/history/HistoryTestSupport.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

// One run of the application on a configuration folder. Two of these on the same folder, one after
// the other, act as a restart: only what reached the store carries over.
struct AppRun {
    explicit AppRun(const std::filesystem::path& folder)
        : store(ConfigurationStore::inFolder(folder)),
          persistence(std::make_shared<PresentationModelPersistence>(store)) {
        EXPECT_EQ(store->openStore(), std::nullopt);
        // Must come before the first enter(), since the model records a reported bundle through
        // its persistence.
        model->setPersistence(persistence);
    }
    void enter(const std::string& key, const std::string& parent, const std::string& path) {
        auto b = std::make_shared<PresentationBundle>("org." + key, key, "Name " + key, path, "icon-" + key, true,
                                                      false);
        model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::appBundle(parent, b)));
        queue->flush();
    }
    // Recording and loading pass work back and forth between the tree's queue and the persistence,
    // so a single flush of each could miss the follow-up work. The last flush lets the tree take
    // in what the persistence handed back.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            queue->flush();
            persistence->flush();
        }
        queue->flush();
    }
    std::vector<Application> stored() {
        std::vector<Application> all;
        store->performAndWait([&](StoreSession& session) { all = Application::fetchAll(session); });
        return all;
    }

    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.model");
    std::shared_ptr<PresentationAppTreeModel> model =
        PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
    // The store has to stay declared before the persistence: members are initialised in
    // declaration order, and the persistence is built from the store.
    std::shared_ptr<ConfigurationStore> store;
    std::shared_ptr<PresentationModelPersistence> persistence;
};

TEST(PresentationModelPersistenceTest, KnownApplicationsSurviveARestartEvenWhenTheirProgramIsMissing) {
    testing::TempDir dir;
    const auto present = dir.path() / "mailer";
    std::ofstream(present) << "#!/bin/sh\n";
    // Nothing exists at this path, unlike the mailer's, for which a file is created. Loading must
    // treat both alike.
    const std::string unmounted = "/media/usb-stick-not-mounted/Tool.AppImage";
    {
        AppRun first(dir.path());
        first.enter("mailer", "__RootBundle", present.string());
        first.enter("helper|mailer", "mailer", present.string());
        first.enter("tool", "__RootBundle", unmounted);
        first.settle();
        EXPECT_EQ(first.stored().size(), 3u) << "each reported bundle is recorded";
        // A full refresh saves the tree, wipes it and loads the known applications back.
        first.model->apply(std::make_shared<const SerializedUpdate>(Op::delete_, XPCPayload::empty()));
        first.settle();
        EXPECT_EQ(first.stored().size(), 3u) << "saving again inserts nothing twice, deletes nothing";
        // The three applications plus the root bundle, which is in the map but not among the
        // stored records.
        first.queue->sync([&] { EXPECT_EQ(first.model->bundleMap.size(), 4u); });
        // The store is flushed before this run ends, so that the second run opens a folder with
        // everything written.
        first.store->flush();
    }
    AppRun second(dir.path());
    // Loading adds bundles to the tree and so runs on the tree's queue, like other direct access
    // to the model here.
    second.queue->sync([&] { second.persistence->load(*second.model); });
    second.settle();
    second.queue->sync([&] {
        const auto& map = second.model->bundleMap;
        ASSERT_EQ(map.size(), 4u);
        for (const char* key : {"mailer", "helper|mailer", "tool"}) {
            ASSERT_TRUE(map.count(key)) << key;
            // Loaded from the store but not reported in this run, so each one is still a
            // placeholder.
            EXPECT_TRUE(map.at(key)->placeholder()) << key;
        }
        // The parent is found again from the key alone: the part after the bar names it.
        EXPECT_EQ(map.at("helper|mailer")->parent()->uniqueKey(), "mailer");
        EXPECT_EQ(map.at("tool")->path(), unmounted);
        EXPECT_EQ(map.at("tool")->identifier(), "org.tool");
        EXPECT_EQ(map.at("tool")->icon(), "icon-tool");
    });
    // Saved while its volume is still away: the record stays.
    second.queue->sync([&] { second.persistence->save(*second.model); });
    second.settle();
    EXPECT_EQ(second.stored().size(), 3u);
}

// With "Show all applications" the list shows the known applications that the
// extension has not reported yet. A choice the user makes on one must stay when
// the application connects and across a full refresh; both used to give it the
// default of a newly seen application, and the next save wrote that default.
TEST(PresentationModelPersistenceTest, AChoiceOnAPlaceholderStaysWhenItsApplicationConnects) {
    struct Case {
        const char* name;
        bool refreshFirst;  // a full refresh before the application connects
    };
    for (const Case c : {Case{"first connect", false}, Case{"full refresh, then connect", true}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        {
            AppRun first(dir.path());
            // This run makes no choices, so the store holds the three applications with untouched
            // states.
            first.enter("game", "__RootBundle", "/apps/game");
            first.enter("editor", "__RootBundle", "/apps/editor");
            first.enter("updater|game", "game", "/apps/game-updater");
            first.settle();
            first.store->flush();
        }
        // The next start: the known applications come back before any is reported.
        AppRun run(dir.path());
        run.queue->sync([&] { run.persistence->load(*run.model); });
        run.settle();
        // Looks the bundle up anew on each call. A full refresh and a connecting application can
        // replace the object behind a key, so a pointer kept from before could show an outdated
        // state.
        const auto at = [&](const std::string& key) {
            return run.queue->syncResult([&] { return run.model->bundleMap.at(key); });
        };
        ASSERT_TRUE(at("game")->placeholder());
        EXPECT_FALSE(at("game")->enabled()) << "unknown applications are blocked: the placeholder shows it";
        EXPECT_TRUE(at("updater|game")->enabled()) << "a nested application is allowed";
        // Both choices are the opposite of the default: game goes from blocked to allowed, its
        // updater from allowed to blocked. Falling back to the default would therefore show in
        // either one. The editor is left alone for comparison.
        run.queue->sync([&] {
            run.model->bundleMap.at("game")->setEnabledByUser(true);
            run.model->bundleMap.at("updater|game")->setEnabledByUser(false);
        });
        if (c.refreshFirst) {
            // The choices have been made only in memory so far, so they must survive the saving,
            // wiping and loading this triggers.
            run.model->apply(std::make_shared<const SerializedUpdate>(Op::delete_, XPCPayload::empty()));
            run.settle();
            ASSERT_TRUE(at("game")->placeholder()) << "loaded again as a placeholder";
            EXPECT_TRUE(at("game")->enabled());
            EXPECT_FALSE(at("updater|game")->enabled());
        }
        run.enter("game", "__RootBundle", "/apps/game");
        run.enter("updater|game", "game", "/apps/game-updater");
        run.enter("editor", "__RootBundle", "/apps/editor");
        // Marks the end of the extension's report, after the applications have connected.
        run.model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::completed()));
        run.settle();
        for (const char* key : {"game", "updater|game", "editor"}) EXPECT_FALSE(at(key)->placeholder()) << key;
        EXPECT_TRUE(at("game")->enabled()) << "the user's allow stays";
        EXPECT_FALSE(at("updater|game")->enabled()) << "the user's block stays";
        EXPECT_FALSE(at("editor")->enabled()) << "untouched: the default it showed";
        // These are the states a save works from. userTouched separates a choice from a default:
        // game and its updater carry it, while the editor, blocked by default, does not.
        const auto states = run.queue->syncResult([&] { return run.model->collectExtendedAppStates(); });
        EXPECT_TRUE(states.at("game").enabled);
        EXPECT_TRUE(states.at("game").userTouched) << "a save writes the choice into the profile";
        EXPECT_FALSE(states.at("updater|game").enabled);
        EXPECT_TRUE(states.at("updater|game").userTouched);
        EXPECT_FALSE(states.at("editor").userTouched);
    }
}

TEST(PresentationModelPersistenceTest, ParentsLoadBeforeTheirChildrenWhateverTheStoredOrder) {
    auto keyed = [](const std::string& key) {
        PresentationModelPersistence::Record record;
        record.uniqueId = key;
        return record;
    };
    // Records are ordered by depth, and those of equal depth keep their stored order: X before A
    // at the top, then "B|A" before "B||A", then "C|B|A". A doubled bar counts as one level. This
    // way a parent is in the tree before its child asks for it.
    const auto ordered = PresentationModelPersistence::orderedForLoading(
        {keyed("C|B|A"), keyed("B|A"), keyed("X"), keyed("A"), keyed("B||A")});
    std::vector<std::string> keys;
    for (const auto& r : ordered) keys.push_back(r.uniqueId);
    EXPECT_EQ(keys, (std::vector<std::string>{"X", "A", "B|A", "B||A", "C|B|A"}));
    // The parent key is what follows the first separator, single or doubled. A key without one
    // belongs directly below the root bundle.
    EXPECT_EQ(PresentationModelPersistence::parentKey("B||A"), "A");
    EXPECT_EQ(PresentationModelPersistence::parentKey("C|B|A"), "B|A");
    EXPECT_EQ(PresentationModelPersistence::parentKey("A"), "__RootBundle");
}

}  // namespace
}  // namespace kestovar
