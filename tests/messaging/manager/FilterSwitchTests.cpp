// Switching the saved filter configuration on and off, reading it, following
// other writers, and the texts of its errors.
#include <sys/stat.h>

#include <fstream>

#include "messaging/monitor/NEConnectionMonitor.h"
#include "platform/bundle/Localized.h"
#include "tests/messaging/manager/ManagerTestSupport.h"

namespace kestovar::testing {
namespace {

using Code = FilterConfigurationErrorCode;

class FilterSwitchTest : public ManagerTest {
protected:
    // The manager is made and subscribed to only after the base fixture is set up. This sink hears
    // changes alone: it gets no value on subscription, so events starts out empty, unlike with
    // filterStatusCurrent.
    void SetUp() override {
        ManagerTest::SetUp();
        manager = makeManager();
        subscription = manager->filterStatusChange.sink([this](ExtensionPointStatus status) {
            events.push_back("published " + std::string(extensionPointStatusText(status)));
        });
    }

    // Runs setFilter to its completion; the events show the completion among the publications.
    std::optional<FilterConfigurationError> setFilter(bool enabled) {
        // Two layers: the outer optional tells whether the completion has run, the inner one holds
        // its error. An engaged outer with an empty inner means success.
        std::optional<std::optional<FilterConfigurationError>> result;
        manager->setFilter(enabled, [&](const std::optional<FilterConfigurationError>& error) {
            EXPECT_TRUE(DispatchQueue::main()->isCurrent());
            events.push_back("completion");
            result = error;
        });
        EXPECT_FALSE(result) << "the saved configuration is read before anything is decided";
        EXPECT_TRUE(pumpMainUntil([&] { return result.has_value(); }));
        // The status is published after the completion, so the queue is drained to bring that
        // publication into events before the caller looks.
        DispatchQueue::main()->drain();
        // If the completion never ran this reads as no error, but the check above has already
        // failed the test by then.
        return result.value_or(std::nullopt);
    }
    // Waits for the published status to become `status`.
    bool publishes(ExtensionPointStatus status) {
        return pumpMainUntil([&] { return manager->filterStatusCurrent.value() == status; });
    }
    // The completion comes right before the publication of `status`.
    bool completedThenPublished(const std::string& status) const {
        // Only the first completion in the list is judged, so a test that switches twice must
        // clear events in between. The bound i + 1 keeps the look at the next event inside the
        // vector, and an empty vector skips the loop.
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            if (events[i] == "completion") return events[i + 1] == "published " + status;
        }
        return false;
    }
    // Gives 0 when the file cannot be examined. The number changes when another file takes this
    // one's place, but not when the content is overwritten in place.
    static ino_t inodeOf(const std::filesystem::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::shared_ptr<NetworkExtensionManager> manager;
    std::vector<std::string> events;
    // Declared last and so destroyed first, before the events vector that its sink appends to.
    Cancellable subscription;
};

TEST_F(FilterSwitchTest, EnablesAndDisablesTheSavedConfiguration) {
    // Making the manager publishes no guess: the status stays indeterminate until the
    // configuration has been read.
    EXPECT_EQ(manager->filterStatusCurrent.value(), ExtensionPointStatus::indeterminate);
    EXPECT_FALSE(setFilter(true));
    EXPECT_TRUE(completedThenPublished("running"));
    EXPECT_EQ(manager->filterStatus(), ExtensionPointStatus::running);
    EXPECT_TRUE(logs.contains("NetworkExtensionManager", "Setting filter to enabled, current is disabled"));
    auto [error, saved] = savedConfiguration();
    ASSERT_FALSE(error);
    // Compares the whole configuration, so a switch that turned the filter on but lost another
    // setting would fail too.
    EXPECT_EQ(saved, kestovarFilter(true));

    // Without this, the check below would find the completion of the first switch and compare with
    // "running".
    events.clear();
    EXPECT_FALSE(setFilter(false));
    EXPECT_TRUE(completedThenPublished("stopped"));
    std::tie(error, saved) = savedConfiguration();
    ASSERT_FALSE(error);
    EXPECT_EQ(saved, kestovarFilter(false)) << "disabling keeps the provider, description and grade";
    EXPECT_TRUE(logs.contains("Filter status = stopped"));
}

TEST_F(FilterSwitchTest, TurningOffComparesWithTheSavedConfigurationNotTheStaleCopy) {
    // This process follows the configuration (loaded, observed) and has seen it stopped. Its copy is
    // made after that write: the fixture's copy might still hear of the write late and read the file
    // again below, while it holds the other writer's new text.
    writeConfiguration(kestovarFilter(false));
    filter = FilterConfigurationManager::make(configurationFile(), DispatchQueue::main());
    manager->observeFilterConfiguration();
    ASSERT_TRUE(publishes(ExtensionPointStatus::stopped));
    DispatchQueue::main()->drain();
    events.clear();

    // Another process is saving it enabled: the file holds the new text, but the
    // writer has not closed it, so the watcher has not applied it to this copy.
    std::ofstream writer(configurationFile(), std::ios::trunc);
    // Written by hand through an open stream, because the test needs the moment between writing
    // and closing.
    writer << R"({"enabled": true, "grade": 1, "localizedDescription": "Kestovar filter",
                 "providerConfiguration": {"filterSockets": true, "filterPackets": false,
                                           "filterDataProviderBundleIdentifier": ")"
           << kExtensionId << R"("}})";
    // Without the flush the text could still sit in the stream's buffer, and the switch would read
    // a file that was just truncated.
    writer.flush();
    ASSERT_FALSE(filter->isEnabled()) << "the copy must still be stale here";

    // The stale copy already says disabled. A decision based on it would find nothing to do and
    // leave the file enabled; reading the file first shows true against the requested false, and
    // so the save happens.
    EXPECT_FALSE(setFilter(false));
    writer.close();
    auto [error, saved] = savedConfiguration();
    ASSERT_FALSE(error);
    EXPECT_FALSE(saved.enabled) << "turning the filter off must really turn it off";
    EXPECT_TRUE(completedThenPublished("stopped"));
}

TEST_F(FilterSwitchTest, TurningOffANeverLoadedCopyReadsTheSavedConfigurationFirst) {
    // The filter runs (another writer saved it enabled) while this process's
    // copy was never loaded and still says disabled.
    writeConfiguration(kestovarFilter(true));
    filter = FilterConfigurationManager::make(configurationFile(), DispatchQueue::main());
    // An unloaded copy answers disabled, which here is the opposite of what the file holds.
    ASSERT_FALSE(filter->isEnabled());

    EXPECT_FALSE(setFilter(false));
    auto [error, saved] = savedConfiguration();
    ASSERT_FALSE(error);
    EXPECT_FALSE(saved.enabled) << "turning the filter off must really turn it off";
    EXPECT_TRUE(completedThenPublished("stopped"));
}

TEST_F(FilterSwitchTest, StatusReadsArePublishedOnTheMainQueue) {
    // The configuration layer completes its loads on a queue of its own.
    auto completions = DispatchQueue::make("test.manager.completions");
    // With completions arriving on another queue, a publication made straight from one of them
    // would record false below. With the main queue in this place the test could not tell the
    // difference.
    filter = FilterConfigurationManager::make(configurationFile(), completions);
    writeConfiguration(kestovarFilter(true));
    std::vector<bool> onMain;
    auto watch = manager->filterStatusCurrent.sink([&](ExtensionPointStatus) {
        onMain.push_back(DispatchQueue::main()->isCurrent());
    });
    onMain.clear();  // the current value, delivered here at subscription

    manager->refreshFilterStatus();
    ASSERT_TRUE(publishes(ExtensionPointStatus::running));
    std::optional<NetworkExtensionManager::FilterStatusResult> result;
    manager->loadFilterStatus(true, [&](const auto& r) { result = r; });
    ASSERT_TRUE(pumpMainUntil([&] { return result.has_value(); }));
    // The order matters: work still on the completions queue may hand publications to the main
    // queue, so that queue is emptied first and the main queue after it.
    completions->flush();
    DispatchQueue::main()->drain();
    // Guards the comparison after it, which would hold for an empty vector as well.
    ASSERT_GE(onMain.size(), 2u);
    EXPECT_EQ(onMain, std::vector<bool>(onMain.size(), true));
}

TEST_F(FilterSwitchTest, NothingIsSavedWhenTheFilterIsAlreadyAsRequested) {
    writeConfiguration(kestovarFilter(true));
    const auto before = inodeOf(configurationFile());
    // Two failed lookups would both give 0 and compare as equal, so the first must have found the
    // file.
    ASSERT_NE(before, 0u);

    EXPECT_FALSE(setFilter(true));
    EXPECT_EQ(inodeOf(configurationFile()), before) << "the saved file was rewritten";
    // Skipping the save does not skip the report: the completion still runs and the status is
    // still published.
    EXPECT_TRUE(completedThenPublished("running"));
    EXPECT_EQ(manager->filterStatusCurrent.value(), ExtensionPointStatus::running);
}

TEST_F(FilterSwitchTest, ChangesByAnotherWriterReachThePublishedStatus) {
    // The test itself only refreshes the status here and makes no call to observe; the other
    // writer's later change must be noticed all the same.
    manager->refreshFilterStatus();
    ASSERT_TRUE(publishes(ExtensionPointStatus::stopped));

    writeConfiguration(kestovarFilter(true));
    EXPECT_TRUE(publishes(ExtensionPointStatus::running));
    EXPECT_TRUE(pumpMainUntil([&] { return logs.contains("NetworkExtensionManager", "Filter configuration did change notification"); }));

    // A late subscriber hears the latest status at once.
    std::vector<ExtensionPointStatus> late;
    // This publisher hands over its current value during the subscription, so the vector is filled
    // before the next line. The sink stays connected and also gets the stop further down.
    auto lateSubscription = manager->filterStatusCurrent.sink([&](ExtensionPointStatus s) { late.push_back(s); });
    EXPECT_EQ(late, std::vector<ExtensionPointStatus>{ExtensionPointStatus::running});

    writeConfiguration(kestovarFilter(false));
    EXPECT_TRUE(publishes(ExtensionPointStatus::stopped));
    EXPECT_EQ(late.back(), ExtensionPointStatus::stopped);
}

TEST_F(FilterSwitchTest, ObservingTwiceInstallsOneObserverAndRefreshesOnce) {
    manager->observeFilterConfiguration();
    manager->observeFilterConfiguration();
    ASSERT_TRUE(pumpMainUntil([&] { return !events.empty(); }));
    DispatchQueue::main()->drain();
    // Exactly one entry: the second call must not cause another read and publication.
    EXPECT_EQ(events, std::vector<std::string>{"published stopped"});

    writeConfiguration(kestovarFilter(true));
    ASSERT_TRUE(publishes(ExtensionPointStatus::running));
    DispatchQueue::main()->drain();
    // A second observer would log the same write again and make this 2.
    EXPECT_EQ(logs.count("Filter configuration did change notification"), 1u);
}

TEST_F(FilterSwitchTest, ADamagedConfigurationFailsTheSwitchWithItsText) {
    // Observe first: the first load of a damaged file puts it aside.
    manager->observeFilterConfiguration();
    ASSERT_TRUE(publishes(ExtensionPointStatus::stopped));
    events.clear();
    // The damage comes only after a good load, so the switch itself meets the unreadable file.
    writeFile(configurationFile(), "{ not json");
    auto error = setFilter(true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Code::configurationInvalid);
    EXPECT_TRUE(logs.contains("NetworkExtensionManager",
                              "Load filter configuration Filter Manager error: Configuration invalid (1). "
                              "NSError=Error Domain=NEFilterErrorDomain Code=1"));
    EXPECT_TRUE(completedThenPublished("stopped")) << "the status read back follows the failure";
}

TEST_F(FilterSwitchTest, ARefusedSavePublishesTheSavedStateNotTheRefusedOne) {
    // Saved enabled, but with a provider that names no extension: a
    // configuration this layer refuses to save again.
    auto broken = kestovarFilter(true);
    broken.providerConfiguration->filterDataProviderBundleIdentifier.clear();
    writeFile(configurationFile(),
              R"({"enabled": true, "grade": 1, "localizedDescription": "Kestovar filter",
                  "providerConfiguration": {"filterSockets": true, "filterPackets": false,
                                            "filterDataProviderBundleIdentifier": ""}})");
    // The saved state is enabled, so turning it off calls for a save, and the empty provider
    // identifier makes that save fail.
    auto error = setFilter(false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Code::configurationInvalid);
    EXPECT_TRUE(logs.contains("Save filter configuration Filter Manager error: Configuration invalid (1)."));
    // The switch had asked for disabled. Publishing that value would report a filter as stopped
    // that the file still has enabled.
    EXPECT_TRUE(publishes(ExtensionPointStatus::running)) << "the filter still runs and the status must say so";
    auto [loadError, saved] = savedConfiguration();
    ASSERT_FALSE(loadError);
    EXPECT_EQ(saved, broken);
}

TEST_F(FilterSwitchTest, LoadFilterStatusAnswersWithTheSavedState) {
    writeConfiguration(kestovarFilter(true));
    // The inner result is a variant, holding either a status or an error; the optional around it
    // only marks that the answer has come.
    std::optional<NetworkExtensionManager::FilterStatusResult> result;
    manager->loadFilterStatus(true, [&](const auto& r) {
        EXPECT_TRUE(DispatchQueue::main()->isCurrent());
        result = r;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ExtensionPointStatus>(*result));
    EXPECT_EQ(std::get<ExtensionPointStatus>(*result), ExtensionPointStatus::running);
    EXPECT_EQ(manager->filterStatus(), ExtensionPointStatus::running);

    // Well-formed JSON, but a list where an object is needed: it is reported with the same code as
    // text that cannot be parsed.
    writeFile(configurationFile(), "[]");
    // Otherwise the wait below would be satisfied at once by the first answer.
    result.reset();
    manager->loadFilterStatus(false, [&](const auto& r) { result = r; });
    ASSERT_TRUE(pumpMainUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<FilterConfigurationError>(*result));
    EXPECT_EQ(std::get<FilterConfigurationError>(*result).code, Code::configurationInvalid);
    EXPECT_TRUE(logs.contains("Load from preferences Filter Manager error: Configuration invalid (1)."));
}

TEST_F(FilterSwitchTest, TheMonitorRestartsTheFilterThroughTheManager) {
    NEConnectionMonitor::Services services;
    services.mainQueue = DispatchQueue::main();
    auto monitor = NEConnectionMonitor::make(services);
    // The monitor receives only a function for switching and needs to know nothing of the manager
    // behind it.
    monitor->setEnableFilter(manager->filterSwitch());

    monitor->restartFilter();
    // restartFilter is given no completion here, so its end is recognised by the log line.
    ASSERT_TRUE(pumpMainUntil([&] { return logs.contains("Filter re-start completed"); }));
    EXPECT_TRUE(savedConfiguration().second.enabled);

    writeFile(configurationFile(), "{ damaged");
    // The same monitor and switch are used again, now to show that an error from the manager
    // travels back through the function into the monitor's log.
    monitor->restartFilter();
    EXPECT_TRUE(pumpMainUntil([&] { return logs.contains("NEConnectionMonitor", "Filter re-start error Configuration invalid"); }));
}

TEST(ManagerErrorTexts, FilterManagerErrors) {
    // Codes 0 and 7 lie on either side of the named ones, and both fall back to the same general
    // text.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Unknown error"}, {1, "Configuration invalid"}, {2, "Configuration disabled"}, {3, "Configuration stale"},
        {4, "Configuration cannot be removed"}, {5, "Configuration permission denied"},
        {6, "Configuration internal error"}, {7, "Unknown error"}};
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(filterManagerErrorDescription(code), text) << code;
    }
}

TEST(ManagerErrorTexts, SystemExtensionErrors) {
    struct Case {
        int code;
        std::string description, key;
    };
    // The key is the text handed to the translator. It differs from the description for codes 1
    // and 5 only, and those two rows show which of the texts is looked up.
    const std::vector<Case> cases = {
        {1, "Unknown", "Unknown SystemExtension error"},
        {2, "Missing entitlement", "Missing entitlement"},
        {3, "Unsupported parent bundle location", "Unsupported parent bundle location"},
        {4, "Extension not found", "Extension not found"},
        {5, "Extension missing identifier", "Extension identifier missing"},
        {6, "Duplicate extension identifier", "Duplicate extension identifier"},
        {7, "Unknown extension category", "Unknown extension category"},
        {8, "Code signature invalid", "Code signature invalid"},
        {9, "Validation failed", "Validation failed"},
        {10, "Forbidden by system policy", "Forbidden by system policy"},
        {11, "Request canceled", "Request canceled"},
        {12, "Request superseded", "Request superseded"},
    };
    // The angle brackets mark whatever went through the translator, so a text returned without
    // translation is noticed.
    setLocalizationTranslator([](std::string_view text, std::string_view) { return "<" + std::string(text) + ">"; });
    for (const auto& c : cases) {
        EXPECT_EQ(systemExtensionErrorDescription(c.code), c.description);
        EXPECT_EQ(systemExtensionErrorLocalizedDescription(c.code), "<" + c.key + ">") << "looked up by its key";
    }
    // Outside the known codes: a text that shows the code, never translated.
    EXPECT_NE(systemExtensionErrorDescription(42).find("42"), std::string::npos);
    // Equality with the plain description means no brackets were added, although the translator is
    // still set at this point.
    EXPECT_EQ(systemExtensionErrorLocalizedDescription(42), systemExtensionErrorDescription(42));
    // The translator is set through a free function and not tied to this test, so it is removed
    // here; left in place, it would go on marking texts in later tests of the same process.
    setLocalizationTranslator(nullptr);
    EXPECT_EQ(systemExtensionErrorLocalizedDescription(5), "Extension identifier missing") << "a missing translation shows the key";
}

}  // namespace
}  // namespace kestovar::testing
