/*
 * Exercises UserDefaults within one process: where its file lives, how stored and registered
 * values combine, how observers are told, and what happens when the file is damaged or cannot be
 * written. Tests that open a store first declare a ScopedConfigDir, because the store finds its
 * folder through the environment. Many then compare two views of the same write, the answer of the
 * store and the JSON read directly from disk. LogCapture must exist before the store is opened
 * wherever a message about opening is expected.
 */
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/defaults/PlistJson.h"
#include "platform/log/Log.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/Files.h"

namespace kestovar {
namespace {

using testing::Recorder;
using testing::ScopedConfigDir;
using Values = std::vector<std::optional<PlistValue>>;

constexpr std::string_view kDomain = "local.kestovar.Tests";

// Reads the disk without going through a store, so it shows what was really written. Parsing
// throws on a missing or damaged file, which fails the calling test.
nlohmann::json fileObject(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

TEST(UserDefaults, FileLivesInTheConfigFolderNamedByItsDomain) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    EXPECT_EQ(defaults.filePath(), config.path() / "local.kestovar.Tests.json");
    EXPECT_TRUE(defaults.set("Count", 3));
    EXPECT_EQ(fileObject(defaults.filePath()), (nlohmann::json{{"Count", 3}}));
}

// Shows the order of precedence: KESTOVAR_CONFIG_DIR is used as it stands, then XDG_CONFIG_HOME
// with "kestovar" added if it is absolute, then ".config/kestovar" under HOME. The first variable
// is unset at the start because it would hide the other two.
TEST(UserDefaults, ConfigFolderFollowsTheEnvironment) {
    testing::ScopedEnv noOverride("KESTOVAR_CONFIG_DIR", nullptr);
    testing::ScopedEnv home("HOME", "/home/someone");
    {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
        EXPECT_EQ(defaultsDirectory(), std::filesystem::path("/xdg/config/kestovar"));
    }
    {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/is/ignored");
        EXPECT_EQ(defaultsDirectory(), std::filesystem::path("/home/someone/.config/kestovar"));
    }
    testing::ScopedEnv override("KESTOVAR_CONFIG_DIR", "/override");
    EXPECT_EQ(defaultsFilePath(kGroupDefaultsSuite),
              std::filesystem::path("/override/QK5ZR2WX9T.local.kestovar.Kestovar.json"));
}

TEST(UserDefaults, DomainNamesThatWouldLeaveTheFolderAreRefused) {
    ScopedConfigDir config;
    using namespace std::string_view_literals;
    // The literals carry their length, which matters for the name with an embedded NUL. As a plain
    // C string it would end there and arrive as the acceptable name "nul".
    for (std::string_view bad : {""sv, "../escape"sv, "a/b"sv, ".hidden"sv, "nul\0x"sv, "tab\there"sv})
        EXPECT_THROW(UserDefaults{bad}, std::invalid_argument) << bad;
}

TEST(UserDefaults, ValuesPersistAcrossStoreObjects) {
    ScopedConfigDir config;
    const Date when = Date::sinceReferenceDate(700000000.25);
    {
        UserDefaults first(kDomain);
        first.set("Flag", true);
        first.set("When", when);
        first.set("Name", "Kestovar");
        first.set("Ratio", 0.75);
        first.set("Blob", PlistData{1, 2, 3});
        // The "$odd" key begins like a tag of the JSON form, so this also checks that an ordinary
        // dictionary with such a key survives the file.
        first.set("Overrides", PlistDictionary{{"wifi:Home", true}, {"$odd", PlistArray{1, "x"}}});
        // A second store object of the same domain sees the writes at once.
        UserDefaults second(kDomain);
        EXPECT_EQ(second.dateValue("When"), when);
    }
    // Every store object gone: a new one reads the file.
    UserDefaults reopened(kDomain);
    EXPECT_EQ(reopened.boolValue("Flag"), true);
    EXPECT_EQ(reopened.dateValue("When"), when);
    EXPECT_EQ(reopened.stringValue("Name"), "Kestovar");
    EXPECT_EQ(reopened.doubleValue("Ratio"), 0.75);
    EXPECT_EQ(reopened.dataValue("Blob"), (PlistData{1, 2, 3}));
    EXPECT_EQ(reopened.dictionaryValue("Overrides"),
              (PlistDictionary{{"wifi:Home", true}, {"$odd", PlistArray{1, "x"}}}));
}

// Typed reads do not convert: the string "true" is no boolean, the integer 7 is no boolean or
// date, and 2.5 is not cut down to an integer. The one widening is from integer to double, so 7
// reads as 7.0.
TEST(UserDefaults, TypedReadsAnswerAbsentForAnotherKind) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    defaults.set("Text", "true");
    defaults.set("Number", 7);
    defaults.set("Real", 2.5);
    EXPECT_EQ(defaults.boolValue("Text"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("Text"), std::nullopt);
    EXPECT_EQ(defaults.dateValue("Number"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("Number"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("Real"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("Number"), 7.0);  // an integer is a number too
    EXPECT_EQ(defaults.stringValue("Missing"), std::nullopt);
    // The stored value is left as it was.
    EXPECT_EQ(defaults.stringValue("Text"), "true");
}

TEST(UserDefaults, RegisteredDefaultsAreReadButNeverWritten) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    defaults.registerDefaults({{"FullLockdown", true}, {"ScheduleZoom", 100}});
    EXPECT_EQ(defaults.boolValue("FullLockdown"), true);
    EXPECT_EQ(defaults.integerValue("ScheduleZoom"), 100);
    // Registering must not touch the disk, so no file exists until the first set.
    EXPECT_FALSE(std::filesystem::exists(defaults.filePath()));

    defaults.set("ScheduleZoom", 150);
    EXPECT_EQ(defaults.integerValue("ScheduleZoom"), 150);
    // FullLockdown is still registered at this point, yet only the value that was set appears in
    // the file and in persistentValues.
    EXPECT_EQ(fileObject(defaults.filePath()), (nlohmann::json{{"ScheduleZoom", 150}}));
    EXPECT_EQ(defaults.persistentValues(), (PlistDictionary{{"ScheduleZoom", 150}}));

    // Removal returns to the registered default.
    defaults.remove("ScheduleZoom");
    EXPECT_EQ(defaults.integerValue("ScheduleZoom"), 100);
    EXPECT_EQ(fileObject(defaults.filePath()), nlohmann::json::object());

    // A stored value of another kind hides the default rather than falling back to it.
    defaults.set("FullLockdown", "yes");
    // Lookup picks the stored value first and checks its kind afterwards. The string "yes"
    // therefore gives absent here, although the registered value is true.
    EXPECT_EQ(defaults.boolValue("FullLockdown"), std::nullopt);
}

TEST(UserDefaults, RemovingThePersistentDomainKeepsRegistrations) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    defaults.registerDefaults({{"A", 1}});
    defaults.set("A", 2);
    defaults.set("B", "b");
    EXPECT_TRUE(defaults.removePersistentDomain());
    EXPECT_EQ(defaults.integerValue("A"), 1);
    EXPECT_EQ(defaults.object("B"), std::nullopt);
    // The file stays behind as an empty object rather than being deleted.
    EXPECT_EQ(fileObject(defaults.filePath()), nlohmann::json::object());
}

TEST(UserDefaults, SuiteAndStandardDomainAreSeparate) {
    ScopedConfigDir config;
    UserDefaults standard(kStandardDefaultsDomain);
    UserDefaults suite(kGroupDefaultsSuite);
    suite.set("LastSessionLaunch", Date::sinceReferenceDate(1000));
    EXPECT_EQ(suite.dateValue("LastSessionLaunch"), Date::sinceReferenceDate(1000));
    EXPECT_EQ(standard.object("LastSessionLaunch"), std::nullopt);
    // Registrations belong to a domain just as stored values do, so a default given to the suite
    // must not appear in the standard domain.
    suite.registerDefaults({{"OnlyInSuite", 1}});
    EXPECT_EQ(standard.object("OnlyInSuite"), std::nullopt);
    EXPECT_NE(standard.filePath(), suite.filePath());
}

TEST(UserDefaults, ObservationDeliversTheCurrentValueThenEveryChange) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    defaults.registerDefaults({{"Zoom", 100}});
    Recorder<std::optional<PlistValue>> seen;
    Recorder<std::optional<PlistValue>> unrelated;
    auto observation = defaults.observe("Zoom", seen.callback());
    auto other = defaults.observe("Other", unrelated.callback());
    // The first delivery happens before observe returns, so it can be compared without waiting. It
    // is the registered 100, as nothing is stored yet.
    EXPECT_EQ(seen.values(), (Values{PlistValue(100)}));

    defaults.set("Zoom", 120);
    defaults.set("Zoom", 120);  // no change, nothing delivered
    defaults.set("Other", 1);
    defaults.remove("Zoom");    // back to the registered default
    defaults.registerDefaults({{"Zoom", 90}});
    // Observers follow the effective value, not the writes. Registered 100 comes first, set gives
    // 120, the repeated set gives nothing, removal uncovers 100, and the new registration replaces
    // that with 90. Four deliveries result, and the write to Other is not among them.
    EXPECT_EQ(seen.values(), (Values{PlistValue(100), PlistValue(120), PlistValue(100), PlistValue(90)}));
    EXPECT_EQ(unrelated.values(), (Values{std::nullopt, PlistValue(1)}));

    observation.release();
    EXPECT_FALSE(observation.active());
    defaults.set("Zoom", 5);
    EXPECT_EQ(seen.values().size(), 4u);
}

TEST(UserDefaults, ObserversOfAnotherStoreObjectHearWritesSynchronously) {
    ScopedConfigDir config;
    UserDefaults writer(kDomain);
    UserDefaults reader(kDomain);
    std::vector<std::thread::id> threads;
    Values seen;
    auto observation = reader.observe("Key", [&](const std::optional<PlistValue>& v) {
        seen.push_back(v);
        threads.push_back(std::this_thread::get_id());
    });
    // Joining at once makes it sound to read the two vectors afterwards without a lock, since the
    // writing thread has ended by then.
    std::thread([&] { writer.set("Key", "from another thread"); }).join();
    // Delivered before set returned, on the writer's thread.
    ASSERT_EQ(seen, (Values{std::nullopt, PlistValue("from another thread")}));
    // The first delivery came from observe on the test's own thread, the second from set on the
    // writer's thread.
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id());
}

// Callbacks run in a way that lets them call back into the store. Setting 1 makes the callback set
// 2, which leads to a nested delivery that sets 3, and there the observation releases itself. A
// lock held during delivery, or a release that waited for its own callback, would hang here. The
// later 10 is stored but no longer delivered.
TEST(UserDefaults, CallbacksMayWriteAndReleaseFromInside) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    // Declared before observe is called so that the callback can refer to it. The first delivery
    // runs while it is still empty, which does no harm because an absent value counts as 0 and
    // never reaches the release.
    DefaultsObservation observation;
    Values seen;
    observation = defaults.observe("Count", [&](const std::optional<PlistValue>& v) {
        seen.push_back(v);
        auto count = v ? v->integerValue().value_or(0) : 0;
        if (count > 0 && count < 3) defaults.set("Count", count + 1);  // nested write
        if (count == 3) observation.release();
    });
    defaults.set("Count", 1);
    defaults.set("Count", 10);
    EXPECT_EQ(seen, (Values{std::nullopt, PlistValue(1), PlistValue(2), PlistValue(3)}));
    EXPECT_EQ(defaults.integerValue("Count"), 10);
}

// Release must not return while the callback is running on another thread, because the owner may
// destroy what the callback uses straight afterwards. The callback is held at the gate while a
// second thread releases. That thread sets the released flag only after release has returned, so a
// callback that passes the gate and finds the flag set has outlived its release.
TEST(UserDefaults, ReleaseWaitsForADeliveryOnAnotherThread) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    std::mutex gate;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> released{false};
    std::atomic<bool> calledAfterRelease{false};
    auto observation = defaults.observe("Key", [&](const std::optional<PlistValue>& v) {
        // Skips the first delivery, made by observe itself. Otherwise inCallback would already be
        // true and the test would not wait for the writer to enter the callback.
        if (!v) return;
        inCallback = true;
        std::lock_guard wait(gate);  // blocks until the test lets go
        if (released) calledAfterRelease = true;
    });
    // Taken before the writer starts, so its callback is certain to block at the gate.
    std::unique_lock hold(gate);
    std::thread writer([&] { defaults.set("Key", 1); });
    while (!inCallback) std::this_thread::yield();
    std::thread releaser([&] {
        observation.release();
        released = true;
    });
    hold.unlock();
    releaser.join();
    writer.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(calledAfterRelease);
}

TEST(UserDefaults, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    ScopedConfigDir config;
    const auto path = config.path() / "local.kestovar.Tests.json";
    const std::string garbage = "{\"Flag\": true, oops";
    std::ofstream(path) << garbage;

    LogCapture capture;
    UserDefaults defaults(kDomain);
    EXPECT_EQ(defaults.object("Flag"), std::nullopt);
    EXPECT_TRUE(capture.contains("is corrupt"));

    const auto aside = testing::corruptCopies(path);
    // One copy, byte for byte the old content, must remain so that the user's data can still be
    // recovered.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::fileContents(aside[0]), garbage);

    EXPECT_TRUE(defaults.set("Flag", false));
    // Built from an empty store: nothing of the damaged text is carried over into the new file.
    EXPECT_EQ(fileObject(path), (nlohmann::json{{"Flag", false}}));
}

TEST(UserDefaults, CorruptionWhileRunningKeepsTheKnownValues) {
    ScopedConfigDir config;
    UserDefaults defaults(kDomain);
    defaults.set("Keep", 1);
    // Opening the stream cuts the file to nothing first, so Keep now exists only in the memory of
    // the store.
    std::ofstream(defaults.filePath()) << "[not, an object";
    // The next write finds the damage, keeps it aside and rebuilds from what it knew.
    EXPECT_TRUE(defaults.set("New", 2));
    EXPECT_EQ(fileObject(defaults.filePath()), (nlohmann::json{{"Keep", 1}, {"New", 2}}));
}

// Null has no property list kind, so the Future entry cannot be read, but that costs only this
// entry and not the file. When Plain is rewritten, the unreadable entry must be carried over
// unchanged, or a value the store does not understand would be lost.
TEST(UserDefaults, UnreadableEntriesAreLeftInTheFile) {
    ScopedConfigDir config;
    const auto path = config.path() / "local.kestovar.Tests.json";
    std::ofstream(path) << R"({"Future": {"$uuid": null}, "Plain": 1})";
    LogCapture capture;
    UserDefaults defaults(kDomain);
    EXPECT_EQ(defaults.object("Future"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("Plain"), 1);
    EXPECT_TRUE(capture.contains("Ignoring unreadable value of Future"));
    defaults.set("Plain", 2);
    EXPECT_EQ(fileObject(path), nlohmann::json::parse(R"({"Future": {"$uuid": null}, "Plain": 2})"));
}

TEST(UserDefaults, AFileThatCannotBeReadIsNeverReplaced) {
    ScopedConfigDir config;
    // A folder in the file's place reads as an error (even for root).
    std::filesystem::create_directories(config.path() / "local.kestovar.Tests.json" / "inside");
    LogCapture capture;
    UserDefaults defaults(kDomain);
    EXPECT_TRUE(capture.contains("Cannot read defaults file"));
    // The return value tells whether the change reached the disk. It is false here, yet the read
    // below still finds 1 because the value is kept in memory.
    EXPECT_FALSE(defaults.set("Key", 1));
    EXPECT_TRUE(capture.contains("not writing"));
    EXPECT_EQ(defaults.integerValue("Key"), 1);
    // The nested folder serves as a marker: it would be gone if the store had put a file in this
    // place.
    EXPECT_TRUE(std::filesystem::exists(config.path() / "local.kestovar.Tests.json" / "inside"));
}

TEST(UserDefaults, AFolderThatCannotBeMadeKeepsChangesInMemory) {
    ScopedConfigDir config;
    std::ofstream(config.path() / "plain-file") << "x";
    // Replaces the folder set by ScopedConfigDir with a path below a regular file, where no
    // directory can be created. It is destroyed before config, so the variables are restored in
    // reverse order.
    testing::ScopedEnv blocked("KESTOVAR_CONFIG_DIR", (config.path() / "plain-file" / "kestovar").c_str());
    LogCapture capture;
    UserDefaults defaults(kDomain);
    EXPECT_FALSE(defaults.set("Key", 1));  // reported, not pretended
    EXPECT_EQ(defaults.integerValue("Key"), 1);
    EXPECT_TRUE(capture.contains("Cannot create defaults directory"));
}

}  // namespace
}  // namespace kestovar
