// The privacy pane's list of recorded domains and their erasure.
#include <fstream>
#include <future>
#include <sstream>

#include "HistoryTestSupport.h"
#include "platform/log/Log.h"
#include "tests/support/Files.h"

namespace kestovar::testing {
namespace {

// Each test gets a new fixture and with it a new store. The helpers wait for the store's answer,
// so a test can look at the database through a second connection straight after a call.
class HistoryPrivacyTest : public ::testing::Test {
protected:
    StoreHarness harness;
    // Declared after the harness because it is opened from it; members are destroyed in reverse,
    // so this reference to the store is let go first.
    std::shared_ptr<HistoryStore> store = harness.open();
    UUID session = UUID::random();
    Date t = referenceNow();

    // Records one minute of traffic for one application, always in the same session. Local traffic
    // is entered only if there is some.
    void save(Date start, DomainTraffic remote, DomainTraffic local = {}, const std::string& app = "app.one") {
        SampleSet s;
        s.interval = DateInterval{start, start + 60.0};
        s.sessionId = session;
        s.sessionType = Session::SessionType::filtering;
        s.entries[app].remote = std::move(remote);
        if (!local.empty()) s.entries[app].local = std::move(local);
        // The callback refers to this local promise, so the function must not return before the
        // result has arrived.
        std::promise<HistoryResult<HistoryDone>> done;
        store->save(std::move(s), [&done](HistoryResult<HistoryDone> r) { done.set_value(std::move(r)); });
        const auto result = done.get_future().get();
        ASSERT_TRUE(result.ok()) << result.error().description;
    }
    // The first list holds base domains, which cover the names below them; the second holds single
    // full names.
    HistoryResult<HistoryDone> erase(std::vector<std::string> base, std::vector<std::string> names) {
        return harness.await<HistoryDone>([&](auto done) { store->anonymizeDomains(base, names, done); });
    }
    // Gives each domain as "base name" in the order the store delivers, with "-" for a missing
    // part, so that order and content can be compared at once.
    std::vector<std::string> listed() {
        const auto result =
            harness.await<std::vector<Domain>>([&](auto done) { store->allDomains(done); });
        EXPECT_TRUE(result.ok());
        std::vector<std::string> names;
        if (result.ok())
            for (const auto& d : result.value()) names.push_back(d.base.value_or("-") + " " + d.name.value_or("-"));
        return names;
    }
    // Sums over the samples whose domain matches the condition. SUM over no rows is NULL, which
    // COALESCE turns into 0. Samples without a domain drop out of the join.
    std::int64_t input(SQLite::Database& db, const std::string& where) {
        return countRows(db, "SELECT COALESCE(SUM(input), 0) FROM sample JOIN domain ON domainId = domain.id WHERE " +
                                 where);
    }
};

TEST_F(HistoryPrivacyTest, ErasingABaseMovesItsTrafficToTheOthersAndLeavesLookAlikesAlone) {
    save(t, {{"www.example.com", delta(10)}, {"example.com", delta(3)}, {"notexample.com", delta(7)},
             {std::nullopt, delta(2)}},
         {{"printer.example.com", delta(4)}, {"nas.local", delta(1)}});
    save(t, {{"www.example.com", delta(20)}}, {}, "app.two");
    ASSERT_TRUE(erase({"example.com"}, {}).ok());
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE base = 'example.com' OR name LIKE '%.example.com'"), 0);
    EXPECT_EQ(input(db, "name = 'notexample.com'"), 7);
    // The 2 were nameless from the start; 10 and 3 came over from app.one and 20 from app.two.
    EXPECT_EQ(input(db, "name IS NULL AND remote = 1"), 2 + 10 + 3 + 20);
    // Erased local traffic stays on the local side: these are the 4 of printer.example.com.
    EXPECT_EQ(input(db, "name IS NULL AND remote = 0"), 4);
    EXPECT_EQ(input(db, "name = 'nas.local'"), 1);
    // Per application, nothing was lost.
    EXPECT_EQ(countRows(db, "SELECT SUM(input) FROM sample JOIN appEntry ON appId = appEntry.id"), 47);
    EXPECT_EQ(listed(), std::vector<std::string>{"notexample.com notexample.com"});
    // The index by domain the erasure works through is gone with it: saves do not feed it.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'sample'"), 0);
}

TEST_F(HistoryPrivacyTest, ANameHeldByARemoteAndALocalRowIsErasedOnBothSides) {
    // The same name stands in two domain rows, one for each side, and each must pass its traffic
    // to the nameless row of its own side.
    save(t, {{"shared.example", delta(5)}, {"kept.example", delta(1)}}, {{"shared.example", delta(6)}});
    // A name that was never recorded is no error and does not hold up the others.
    ASSERT_TRUE(erase({}, {"shared.example", "nowhere.example"}).ok());
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name = 'shared.example'"), 0);
    EXPECT_EQ(input(db, "name IS NULL AND remote = 1"), 5);
    EXPECT_EQ(input(db, "name IS NULL AND remote = 0"), 6);
    EXPECT_EQ(input(db, "name = 'kept.example'"), 1);
}

TEST_F(HistoryPrivacyTest, AnEmptyNameErasesNothing) {
    save(t, {{"www.example.com", delta(10)}});
    {
        auto db = harness.connect();
        // These rows are what an empty string would match if it were used as a name or base, so
        // the refusal is tested with something to hit.
        db.exec("INSERT INTO domain (name, base, remote) VALUES ('', '', 1), ('odd', '', 1)");
    }
    LogCapture log;
    ASSERT_TRUE(erase({""}, {""}).ok());
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name = 'www.example.com'"), 1);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE base = ''"), 0);  // unused: removed as such
    EXPECT_EQ(input(db, "name = 'www.example.com'"), 10);
    // One refusal for the empty base and one for the empty name, while the call as a whole still
    // succeeds.
    EXPECT_EQ(log.count("Refusing to anonymize an empty domain name"), 2);
}

TEST_F(HistoryPrivacyTest, AnErrorInsideTheErasureUndoesItAndIsReported) {
    save(t, {{"www.example.com", delta(10)}, {"a.example.com", delta(1)}});
    {
        auto db = harness.connect();
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN NEW.input = 10 BEGIN SELECT RAISE(ABORT, "
                "'refused'); END");
    }
    LogCapture log;
    const auto result = erase({"example.com"}, {});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().description.find("refused"), std::string::npos);
    EXPECT_TRUE(log.contains("History", "Error anonymizing domains: refused"));
    auto db = harness.connect();
    EXPECT_EQ(input(db, "name = 'www.example.com'"), 10);
    EXPECT_EQ(input(db, "name = 'a.example.com'"), 1);
    // Nothing may remain under the nameless row, or traffic would be counted there and under its
    // old name too.
    EXPECT_EQ(input(db, "name IS NULL"), 0);
}

TEST_F(HistoryPrivacyTest, ANameSeenAgainAfterItsErasureIsRecordedAnew) {
    save(t, {{"again.example", delta(1)}});  // its row id is cached now
    ASSERT_TRUE(erase({}, {"again.example"}).ok());
    // If the cached id outlived the erasure, this sample would refer to a domain row that is gone.
    save(t + 60.0, {{"again.example", delta(2)}});
    auto db = harness.connect();
    // Only the second save counts under the name; the 1 from before stays with the nameless row.
    EXPECT_EQ(input(db, "name = 'again.example'"), 2);
}

TEST_F(HistoryPrivacyTest, ErasedNamesAreNotLeftInTheFileOrItsLog) {
    const std::string secret = "very-private-name.example";
    for (int i = 0; i < 3; ++i) save(t + 60.0 * i, {{secret, delta(100 + i)}, {"www.other.example", delta(1)}});
    {
        // Part of it in the file, part in the log, as at any time of use.
        auto db = harness.connect();
        // Moves the log's content into the database file and cuts the log to zero length, so the
        // first three saves now lie in the file.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    save(t + 600.0, {{secret, delta(5)}}, {{secret, delta(7)}});  // a new row, in the log only
    // As with an SQLite built without secure deletion by default.
    store->database()->syncWriteWithoutTransaction([](SQLite::Database& db) { db.exec("PRAGMA secure_delete = OFF"); });
    const auto wal = harness.file().string() + "-wal";
    // Makes sure there is something to erase. A failed find gives npos, and two of them wrap round
    // to the same value as 2 * npos. A hit in either file gives another sum, so this fails only if
    // the name is in neither.
    ASSERT_NE(fileContents(harness.file()).find(secret) + fileContents(wal).find(secret), 2 * std::string::npos);
    ASSERT_TRUE(erase({}, {secret}).ok());
    // The raw bytes are searched, not the tables, since deleted content can stay behind in free
    // space where no query shows it.
    EXPECT_EQ(fileContents(harness.file()).find(secret), std::string::npos);
    EXPECT_EQ(fileContents(wal).find(secret), std::string::npos);
    auto db = harness.connect();
    // 308 in all: every remote save of the name is kept as nameless traffic, whether it lay in the
    // file or in the log.
    EXPECT_EQ(input(db, "name IS NULL AND remote = 1"), 100 + 101 + 102 + 5);
    EXPECT_EQ(input(db, "name IS NULL AND remote = 0"), 7);
}

TEST_F(HistoryPrivacyTest, TheListHoldsNamedRemoteDomainsByBaseThenName) {
    save(t, {{"b.example.com", delta(1)}, {"a.example.com", delta(1)}, {"x.aaa.org", delta(1)},
             {std::nullopt, delta(1)}, {"::", delta(1)}},
         {{"nas.local", delta(1)}});
    {
        auto db = harness.connect();
        db.exec("INSERT INTO domain (name, base, remote) VALUES ('nobase.example', NULL, 1)");
    }
    // The row without a base comes first, as NULL sorts before text. x.aaa.org precedes
    // a.example.com because the base decides before the name. The nameless row, "::" and the local
    // nas.local are left out.
    EXPECT_EQ(listed(), (std::vector<std::string>{"- nobase.example", "aaa.org x.aaa.org", "example.com a.example.com",
                                                  "example.com b.example.com"}));
}

}  // namespace
}  // namespace kestovar::testing
