/*
 * These tests drive managers that each hold a working copy of the filter configuration and share
 * one JSON file. Setters touch just the working copy; load, save and remove go to the file and
 * report through a completion on a given queue. A save is accepted only after a load and only
 * while the file is still as the manager last knew it. The fixture turns the asynchronous calls
 * into blocking ones, and tests use two managers on the same path to play two writers.
 */
#include "platform/netext/FilterConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using Code = FilterConfigurationErrorCode;
using testing::readFile;
using testing::ScopedTempDir;
using testing::writeFile;

// A provider that passes validation: its first flag is on and its identifier is not empty. The
// refusal test takes these away one at a time.
const FilterProviderConfiguration socketsProvider{true, false, "local.kestovar.Kestovar.FilterExtension"};

class FilterConfigurationTest : public ::testing::Test {
protected:
    // Every manager of a test gets the same path and completion queue but has its own working
    // copy, so values can pass between managers only through the file.
    std::shared_ptr<FilterConfigurationManager> makeManager() {
        return FilterConfigurationManager::make(file(), completions);
    }
    std::filesystem::path file() const { return dir.path() / "state" / "filter-configuration.json"; }

    // Runs one operation from the completion queue itself and waits for its
    // completion, which must come on that queue after the call returned.
    template <typename Op>
    std::optional<FilterConfigurationError> run(FilterConfigurationManager& manager, Op op) {
        // Starting the operation on the serial queue is what makes the order testable: a
        // completion queued there cannot begin until this block has ended and set returned,
        // whereas one called inline would find it still false. The block captures locals by
        // reference, which holds because get() keeps this frame alive until the completion has
        // delivered its result. Never call this from the completion queue, as get() would block
        // the very queue it waits for.
        std::promise<std::optional<FilterConfigurationError>> done;
        auto result = done.get_future();
        bool returned = false;  // only touched on the serial completion queue
        completions->async([&] {
            (manager.*op)([&](const std::optional<FilterConfigurationError>& error) {
                EXPECT_TRUE(completions->isCurrent());
                EXPECT_TRUE(returned) << "completion ran before the call returned";
                done.set_value(error);
            });
            returned = true;
        });
        return result.get();
    }
    // An empty result means success, which is why the tests write ASSERT_FALSE around load, save
    // and remove.
    std::optional<FilterConfigurationError> load(FilterConfigurationManager& m) {
        return run(m, &FilterConfigurationManager::loadFromPreferences);
    }
    std::optional<FilterConfigurationError> save(FilterConfigurationManager& m) {
        return run(m, &FilterConfigurationManager::saveToPreferences);
    }
    std::optional<FilterConfigurationError> remove(FilterConfigurationManager& m) {
        return run(m, &FilterConfigurationManager::removeFromPreferences);
    }
    // Maps success to nullopt, so comparing with an expected code fails cleanly when there was no
    // error to look into.
    static std::optional<Code> codeOf(const std::optional<FilterConfigurationError>& error) {
        return error ? std::optional<Code>(error->code) : std::nullopt;
    }
    // Edits the working copy only; nothing reaches the file until a save.
    static void configureFilter(FilterConfigurationManager& m, bool enabled) {
        m.setProviderConfiguration(socketsProvider);
        m.setLocalizedDescription("Kestovar filter");
        m.setGrade(FilterGrade::firewall);
        m.setEnabled(enabled);
    }

    // Declared before the queue, so the folder is destroyed after the fixture has let go of its
    // queue.
    ScopedTempDir dir;
    std::shared_ptr<DispatchQueue> completions = DispatchQueue::make("test.filter.completions");
};

TEST_F(FilterConfigurationTest, SavesAndLoadsTheConfiguration) {
    auto manager = makeManager();
    EXPECT_EQ(codeOf(save(*manager)), Code::configurationStale) << "saving needs a load first";
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_FALSE(load(*manager));
    // A missing file is not an error: it loads as the default configuration.
    EXPECT_EQ(manager->configuration(), FilterConfiguration{});

    configureFilter(*manager, true);
    ASSERT_FALSE(save(*manager));

    // A second manager has seen none of the setters, so what it reports must have come from the
    // file.
    auto other = makeManager();
    ASSERT_FALSE(load(*other));
    EXPECT_EQ(other->configuration(), manager->configuration());
    EXPECT_TRUE(other->isEnabled());
    EXPECT_EQ(other->providerConfiguration(), socketsProvider);
    EXPECT_EQ(other->localizedDescription(), "Kestovar filter");
    EXPECT_EQ(other->grade(), FilterGrade::firewall);

    // Switching off keeps the rest of the configuration.
    other->setEnabled(false);
    ASSERT_FALSE(save(*other));
    // The first manager has to load again to pick up what the other one saved.
    ASSERT_FALSE(load(*manager));
    EXPECT_FALSE(manager->isEnabled());
    EXPECT_EQ(manager->providerConfiguration(), socketsProvider);
}

TEST_F(FilterConfigurationTest, RefusesInvalidConfigurations) {
    auto manager = makeManager();
    ASSERT_FALSE(load(*manager));
    // In turn: enabled with no provider, an empty identifier even though the filter is off, and
    // enabled with both provider flags off.
    struct Case {
        bool enabled;
        std::optional<FilterProviderConfiguration> provider;
    } cases[] = {
        {true, std::nullopt},
        {false, FilterProviderConfiguration{true, false, ""}},
        {true, FilterProviderConfiguration{false, false, "local.kestovar.Kestovar.FilterExtension"}},
    };
    for (const auto& c : cases) {
        manager->setEnabled(c.enabled);
        manager->setProviderConfiguration(c.provider);
        // Each round reports configurationInvalid and not configurationStale, so a refused save
        // leaves the earlier load valid and no new load is needed.
        auto error = save(*manager);
        EXPECT_EQ(codeOf(error), Code::configurationInvalid);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "NEFilterErrorDomain");
        EXPECT_EQ(error->codeValue(), 1);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Nothing enabled and no provider is a valid (empty) configuration.
    manager->setEnabled(false);
    manager->setProviderConfiguration(std::nullopt);
    EXPECT_FALSE(save(*manager));
}

TEST_F(FilterConfigurationTest, RefusesToOverwriteAChangeItHasNotSeen) {
    auto manager = makeManager();
    ASSERT_FALSE(load(*manager));
    configureFilter(*manager, true);  // unsaved
    // Another writer saves meanwhile; the unsaved edit is not thrown away for it.
    const std::string theirs = "{\"enabled\": false, \"localizedDescription\": \"theirs\"}\n";
    // Writes behind the manager's back, so the file no longer matches what was loaded.
    writeFile(file(), theirs);
    EXPECT_EQ(codeOf(save(*manager)), Code::configurationStale);
    EXPECT_EQ(readFile(file()), theirs);
    EXPECT_TRUE(manager->isEnabled());

    // Loading replaces the unsaved edit with the file's content. From then on the manager knows
    // the current file, and the same edit can be saved.
    ASSERT_FALSE(load(*manager));
    EXPECT_EQ(manager->localizedDescription(), "theirs");
    configureFilter(*manager, true);
    EXPECT_FALSE(save(*manager));
}

TEST_F(FilterConfigurationTest, KeepsADamagedFileAsideAndReportsIt) {
    // The first text is not JSON and the second is not an object; the others parse but hold a
    // value that is not accepted. All are treated alike.
    const char* damaged[] = {"{not json", "[1, 2]", "{\"enabled\": \"yes\"}", "{\"grade\": 7}",
                             "{\"providerConfiguration\": {\"filterSockets\": 1}}"};
    auto manager = makeManager();
    ASSERT_FALSE(load(*manager));
    configureFilter(*manager, true);
    for (const char* text : damaged) {
        // Clears the copy kept in the round before, so that the count below is for this text
        // alone. The iterator throws if the folder is missing, so the loop relies on it being
        // there after the first load.
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
            std::filesystem::remove(entry.path());
        writeFile(file(), text);
        auto error = load(*manager);
        EXPECT_EQ(codeOf(error), Code::configurationInvalid) << text;
        EXPECT_TRUE(manager->isEnabled()) << "the working copy stays";
        EXPECT_FALSE(std::filesystem::exists(file()));
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
            if (entry.path().filename().string().starts_with("filter-configuration.json.corrupt-")) {
                ++kept;
                // The damaged text is kept unchanged under the new name.
                EXPECT_EQ(readFile(entry.path()), text);
            }
        }
        EXPECT_EQ(kept, 1) << text;
        // The next load starts from nothing.
        EXPECT_FALSE(load(*manager)) << text;
        EXPECT_FALSE(manager->isEnabled());
        // Enables the filter again, because the next round must start from true to show that a
        // failed load leaves the working copy alone.
        configureFilter(*manager, true);
    }
}

TEST_F(FilterConfigurationTest, RemovesTheSavedConfiguration) {
    auto manager = makeManager();
    ASSERT_FALSE(load(*manager));
    // With nothing saved there is nothing to remove, and that is reported as an error.
    EXPECT_EQ(codeOf(remove(*manager)), Code::configurationCannotBeRemoved);
    configureFilter(*manager, true);
    ASSERT_FALSE(save(*manager));
    ASSERT_FALSE(remove(*manager));
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Removing resets the working copy as well as deleting the file.
    EXPECT_EQ(manager->configuration(), FilterConfiguration{});
}

TEST_F(FilterConfigurationTest, ReportsFilesItCannotWrite) {
    // A plain file takes the folder's name, so the configuration path cannot exist. Unlike a
    // missing file, this makes the load fail.
    writeFile(dir.path() / "state", "a file where the folder should be");
    auto manager = makeManager();
    auto error = load(*manager);
    EXPECT_EQ(codeOf(error), Code::configurationInternalError);
    // Loading failed, so saving is refused as well.
    EXPECT_EQ(codeOf(save(*manager)), Code::configurationStale);
}

TEST_F(FilterConfigurationTest, AnnouncesEveryChangeOfTheSavedConfiguration) {
    auto observed = makeManager();
    auto writer = makeManager();
    ASSERT_FALSE(load(*observed));
    ASSERT_FALSE(load(*writer));

    auto observers = DispatchQueue::make("test.filter.observers");
    // Guards enabledSeen, which is filled on the observer queue and read on the test's thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> enabledSeen;
    std::atomic<int> releasedCalls{0};
    // The callback carries no value and reads the manager instead. This manager is not loaded
    // again, so the values seen show that the other writer's changes reach its working copy by
    // themselves.
    auto observation = observed->observeChanges(observers, [&] {
        EXPECT_TRUE(observers->isCurrent());
        std::lock_guard lock(mutex);
        enabledSeen.push_back(observed->isEnabled());  // already the saved value
        changed.notify_all();
    });
    auto released = observed->observeChanges(observers, [&] { ++releasedCalls; });
    released.release();
    // The predicate is tested under the lock before waiting, so an announcement that came early is
    // not missed. A missing one ends in a failure after ten seconds.
    auto waitFor = [&](size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return enabledSeen.size() >= count; });
    };

    configureFilter(*writer, true);
    ASSERT_FALSE(save(*writer));
    // Waiting after each step ties the value read in the callback to that step; a later save could
    // otherwise change it first.
    ASSERT_TRUE(waitFor(1));
    writer->setEnabled(false);
    ASSERT_FALSE(save(*writer));
    ASSERT_TRUE(waitFor(2));
    ASSERT_FALSE(remove(*writer));
    ASSERT_TRUE(waitFor(3));
    // Its own saves are announced too.
    configureFilter(*observed, true);
    // Succeeds without a new load, even after the other manager's saves and removal, since the
    // announcements kept this manager in step with the file.
    ASSERT_FALSE(save(*observed));
    ASSERT_TRUE(waitFor(4));

    // Flush before taking the mutex: a callback still queued needs that mutex, and waiting for it
    // with the lock held would deadlock.
    observers->flush();
    std::lock_guard lock(mutex);
    // The entries stand for the enabling save, the disabling save, the removal, which reads as
    // disabled, and the manager's own save.
    EXPECT_EQ(enabledSeen, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(releasedCalls, 0);
}

}  // namespace
}  // namespace kestovar
