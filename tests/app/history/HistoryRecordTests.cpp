// The bucket, session, application and domain records and their look-ups.
#include "HistoryTestSupport.h"
#include "app/history/AppEntry.h"
#include "app/history/Bucket.h"
#include "app/history/Domain.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/Sample.h"
#include "app/history/Session.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"

namespace kestovar::testing {
namespace {

// Checks the stored history records against a real SQLite file that each fixture test creates and
// migrates anew. The tests create rows through the records' own find-or-create calls, then use
// plain SQL to set up links and deletion flags or to read back what a call left in the tables.
// Buckets come first, with look-up, hierarchy and marking, then the sessions, applications and
// domains whose ids go through a cache passed in by the caller. The last test needs no database
// and sends buckets and samples through the XPC encoder and decoder.
class HistoryRecordTest : public ::testing::Test {
protected:
    // Declared before db because db's path is built from it. Members are destroyed in reverse
    // order, so the connection closes before the directory object goes.
    TempDir dir;
    SQLite::Database db{(dir.path() / "records.sqlite3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    void SetUp() override {
        // SQLite sets foreign key enforcement per connection, and it is normally off. Without this
        // line the refused DELETE in the domain test would succeed.
        db.exec("PRAGMA foreign_keys = ON");
        HistoryMigrations::run(db);
    }
    // Also serves to read one integer field, as in SELECT lowest FROM bucket WHERE id = 1, not
    // just to count.
    std::int64_t count(const std::string& sql) { return countRows(db, sql); }
};

TEST_F(HistoryRecordTest, BucketFindOrCreateMatchesLiveIntervalsOfAnyLevel) {
    const Bucket first = Bucket::findOrCreate(0, 60, 0, true, false, db);
    EXPECT_TRUE(first.id);
    // Same interval, another level and another flag: the existing bucket, unchanged.
    const Bucket again = Bucket::findOrCreate(0, 60, 1, false, false, db);
    EXPECT_EQ(again.id, first.id);
    EXPECT_TRUE(again.lowest);
    EXPECT_EQ(again.level, 0);
    try {
        // The last flag demands a new bucket, so a live one with the same interval becomes an
        // error instead of the result.
        Bucket::findOrCreate(0, 60, 0, true, true, db);
        ADD_FAILURE() << "expected bucketAlreadyExists";
    } catch (const HistoryException& e) {
        EXPECT_EQ(e.error(), HistoryError::bucketAlreadyExists);
    }
    // The row stays in the table and is only flagged, so the next call shows that a deleted bucket
    // does not block a new one for the same interval.
    db.exec(fmt::format("UPDATE bucket SET deleted = 1 WHERE id = {}", *first.id));
    EXPECT_NE(Bucket::findOrCreate(0, 60, 0, true, true, db).id, first.id);
    // Sixteen characters are exactly "Bucket 1 Level 0" with a one-digit id, so the dates after it
    // are not compared here.
    EXPECT_EQ(first.description().substr(0, 16), fmt::format("Bucket {} Level 0", *first.id).substr(0, 16));
    EXPECT_EQ(Bucket{}.description(), "Bucket 0 Level 0 2001-01-01 00:00:00 +0000 to 2001-01-01 00:00:00 +0000");
}

TEST_F(HistoryRecordTest, BucketLookUpsTakeLiveBucketsOnly) {
    const auto parent = Bucket::findOrCreate(0, 3600, 1, false, false, db);
    auto child = Bucket::findOrCreate(0, 60, 0, true, false, db);
    // The link is written straight to the table, so the child object in memory still has no
    // parentId. Only a fresh look-up, such as the last one in this test, sees it.
    db.exec(fmt::format("UPDATE bucket SET parentId = {} WHERE id = {}", *parent.id, *child.id));
    const auto loose = Bucket::findOrCreate(120, 180, 0, true, false, db);
    const auto gone = Bucket::findOrCreate(180, 240, 0, true, false, db);
    db.exec(fmt::format("UPDATE bucket SET deleted = 1 WHERE id = {}", *gone.id));
    const auto& minute = HistoryLevel::minute();
    EXPECT_EQ(Bucket::earliest(minute, false, db)->id, child.id);
    // With the flag set, buckets that already have a parent are passed over: the child starting at
    // 0 is skipped and the one at 120 is found.
    EXPECT_EQ(Bucket::earliest(minute, true, db)->id, loose.id);
    EXPECT_EQ(Bucket::latest(minute, false, db)->id, loose.id);
    // The bound applies to the end time and is inclusive: the bucket from 120 to 180 qualifies at
    // 180, but at 179 only the one ending at 60 is left.
    EXPECT_EQ(Bucket::latest(minute, false, 180, db)->id, loose.id);
    EXPECT_EQ(Bucket::latest(minute, false, 179, db)->id, child.id);
    EXPECT_FALSE(Bucket::latest(HistoryLevel::day(), false, db));
    EXPECT_EQ(Bucket::latest(minute, false, 60, db)->parentId, parent.id);
}

TEST_F(HistoryRecordTest, MarkingDescendsTheHierarchy) {
    // day <- hour <- minute, twice over; a third day without children.
    std::vector<std::int64_t> days;
    for (int d = 0; d < 3; ++d) {
        const std::int64_t start = d * 86400;
        const auto day = Bucket::findOrCreate(start, start + 86400, 2, false, false, db);
        days.push_back(*day.id);
        if (d == 2) break;
        const auto hour = Bucket::findOrCreate(start, start + 3600, 1, false, false, db);
        const auto minute = Bucket::findOrCreate(start, start + 60, 0, true, false, db);
        db.exec(fmt::format("UPDATE bucket SET parentId = {} WHERE id = {}", *day.id, *hour.id));
        db.exec(fmt::format("UPDATE bucket SET parentId = {} WHERE id = {}", *hour.id, *minute.id));
    }
    // The bound 86400 takes in the first day, which ends there, but not the second, which starts
    // there. The result is 1 although two rows get marked, so it is no count of all marked rows.
    EXPECT_EQ(Bucket::markChildrenForDeletion(HistoryLevel::day(), 86400, 5, db), 1);
    // Marked descendants also lose their parentId, which is why the query can ask for both
    // conditions together.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bucket WHERE deleted = 1 AND parentId IS NULL"), 2);  // hour and minute
    // The day was created with lowest false. With its subtree marked, it has no live bucket below
    // it and becomes the lowest itself.
    EXPECT_EQ(count(fmt::format("SELECT lowest FROM bucket WHERE id = {}", days[0])), 1);
    // A lowest parent is never selected again.
    EXPECT_EQ(Bucket::markChildrenForDeletion(HistoryLevel::day(), 86400, 5, db), 0);

    // Stale marking with a limit of 2 takes the two oldest days and the second day's subtree.
    EXPECT_EQ(Bucket::markForDeletion(3 * 86400, HistoryLevel::day(), 2, db), (Bucket::Marking{2, 0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM bucket WHERE level = 2 AND deleted = 1"), 2);
    // The third day ends exactly at the bound of 3 * 86400, so it is old enough too, and only the
    // limit of 2 spares it.
    EXPECT_EQ(count(fmt::format("SELECT deleted FROM bucket WHERE id = {}", days[2])), 0);
    // Seven buckets were made: three days, two hours and two minutes. Six are marked by now,
    // leaving the third day.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bucket WHERE deleted = 0"), 1);

    // Stale hours with a parent flag the parent lowest and count it.
    const auto day = Bucket::findOrCreate(900000, 986400, 2, false, false, db);
    const auto hour = Bucket::findOrCreate(900000, 903600, 1, false, false, db);
    db.exec(fmt::format("UPDATE bucket SET parentId = {} WHERE id = {}", *day.id, *hour.id));
    // The pair holds the buckets marked and then the parents turned lowest: here one hour and its
    // one day.
    EXPECT_EQ(Bucket::markForDeletion(903600, HistoryLevel::hour(), 5, db), (Bucket::Marking{1, 1}));
    EXPECT_EQ(count(fmt::format("SELECT lowest FROM bucket WHERE id = {}", *day.id)), 1);
}

TEST_F(HistoryRecordTest, StaleMarkingFlagsOnlyTheParentsOfTheBucketsItMarks) {
    // Two old hours marked by an earlier run and not purged yet, then one with
    // a parent day, all ending before the limit; a limit of 2 takes the first two only.
    const auto day = Bucket::findOrCreate(7200, 7200 + 86400, 2, false, false, db);
    Bucket::findOrCreate(0, 3600, 1, true, false, db);
    Bucket::findOrCreate(3600, 7200, 1, true, false, db);
    // Must run before the next hour is created, since it flags every hour in the table and that
    // one has to stay live.
    db.exec("UPDATE bucket SET deleted = 1 WHERE level = 1");
    const auto kept = Bucket::findOrCreate(7200, 10800, 1, true, false, db);
    db.exec(fmt::format("UPDATE bucket SET parentId = {} WHERE id = {}", *day.id, *kept.id));
    // Both were marked already: nothing new is marked.
    EXPECT_EQ(Bucket::markForDeletion(86400, HistoryLevel::hour(), 2, db), (Bucket::Marking{0, 0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM bucket WHERE level = 1 AND deleted = 1"), 2);
    // The day still has its live hour below it: it is not the lowest.
    EXPECT_EQ(count(fmt::format("SELECT lowest FROM bucket WHERE id = {}", *day.id)), 0);
    EXPECT_EQ(count(fmt::format("SELECT parentId FROM bucket WHERE id = {}", *kept.id)), *day.id);
}

TEST_F(HistoryRecordTest, StaleMarkingBelowTheTopKeepsBucketsThatWereNeverRolledUp) {
    const auto hour = Bucket::findOrCreate(0, 3600, 1, false, false, db);
    const auto rolledUp = Bucket::findOrCreate(0, 60, 0, true, false, db);
    db.exec(fmt::format("UPDATE bucket SET parentId = {} WHERE id = {}", *hour.id, *rolledUp.id));
    const auto waiting = Bucket::findOrCreate(60, 120, 0, true, false, db);
    // Both minutes end long before the bound, but only the one with a parent is marked. Removing
    // the other would lose traffic that no hour has taken in yet.
    EXPECT_EQ(Bucket::markForDeletion(86400, HistoryLevel::minute(), 50, db), (Bucket::Marking{1, 1}));
    EXPECT_EQ(count(fmt::format("SELECT deleted FROM bucket WHERE id = {}", *rolledUp.id)), 1);
    EXPECT_EQ(count(fmt::format("SELECT deleted FROM bucket WHERE id = {}", *waiting.id)), 0);
    // Days are the top level: an old day goes whether or not it has a parent.
    Bucket::findOrCreate(0, 86400, 2, true, false, db);
    // The second number is 0 because this day has no parent to turn lowest.
    EXPECT_EQ(Bucket::markForDeletion(86400, HistoryLevel::day(), 2, db), (Bucket::Marking{1, 0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM bucket WHERE level = 2 AND deleted = 1"), 1);
}

TEST_F(HistoryRecordTest, SessionRowsAreFoundByUuidThroughASmallCache) {
    Session::IdCacheType cache(Session::cacheCapacity);
    std::vector<UUID> uuids;
    for (int i = 0; i < 21; ++i) uuids.push_back(UUID::random());
    const auto first = Session::findOrInsert(100, std::nullopt, Session::SessionType::filtering, uuids[0], 9, db, cache);
    // A known uuid returns its existing id, and the differing start, end, type and profile are
    // ignored.
    EXPECT_EQ(Session::findOrInsert(5, 6, Session::SessionType::monitoring, uuids[0], 1, db, cache), first);
    for (int i = 1; i < 21; ++i) Session::findOrInsert(i, std::nullopt, Session::SessionType::both, uuids[i], 1, db, cache);
    // The 20 other sessions have pushed the first id out, so the next look-up has to find it in
    // the table.
    EXPECT_FALSE(cache.contains(uuids[0]));
    EXPECT_EQ(Session::findOrInsert(std::nullopt, std::nullopt, Session::SessionType::both, uuids[0], 1, db, cache), first);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session"), 21);
    // Packs two fields into one number: start 100 * 10 + type 1 = 1001. Any later call overwriting
    // either of them would change it.
    EXPECT_EQ(count(fmt::format("SELECT startTime * 10 + type FROM session WHERE id = {}", first)), 1001);
    // Stored as 16 bytes, readable also from text.
    EXPECT_EQ(count(fmt::format("SELECT length(uuid) FROM session WHERE id = {}", first)), 16);
    SQLite::Statement text(db, "SELECT ?");
    text.bind(1, uuids[3].uuidString());
    text.executeStep();
    EXPECT_EQ(readUuid(text.getColumn(0)), uuids[3]);
    EXPECT_EQ(sessionTypeFromRawValue(3), std::nullopt);
}

TEST_F(HistoryRecordTest, ApplicationEntriesAreKeyedByKeyAndUser) {
    AppEntry::IdCacheType cache(AppEntry::cacheCapacity);
    const auto plain = AppEntry::findOrInsert("app.one", std::nullopt, db, cache);
    const auto user = AppEntry::findOrInsert("app.one", 7, db, cache);
    EXPECT_NE(plain, user);
    // Emptying the cache forces both look-ups through the table. The entry without a user is the
    // delicate one, since in SQL a comparison with = never matches NULL.
    cache.clear();
    EXPECT_EQ(AppEntry::findOrInsert("app.one", std::nullopt, db, cache), plain);
    EXPECT_EQ(AppEntry::findOrInsert("app.one", 7, db, cache), user);
    EXPECT_EQ(count("SELECT COUNT(*) FROM appEntry"), 2);
}

TEST_F(HistoryRecordTest, DomainsAreKeyedByNameAndSideAndUnusedOnesGo) {
    Domain::IdCacheType cache(Domain::cacheCapacity);
    const auto a = Domain::findOrInsert(std::string("a.example.com"), std::string("example.com"), true, db, cache);
    // The base is not part of the key: another base still finds the same row, which keeps the base
    // it was first stored with.
    EXPECT_EQ(Domain::findOrInsert(std::string("a.example.com"), std::string("other.com"), true, db, cache), a);
    EXPECT_NE(Domain::findOrInsert(std::string("a.example.com"), std::nullopt, false, db, cache), a);
    EXPECT_EQ(count("SELECT COUNT(*) FROM domain WHERE base = 'example.com'"), 1);
    const auto others = Domain::findOrInsert(std::nullopt, std::nullopt, true, db, cache);
    // The nameless domain must be found again as well, although a plain UNIQUE constraint in
    // SQLite treats NULLs as distinct and would admit duplicates.
    EXPECT_EQ(Domain::findOrInsert(std::nullopt, std::nullopt, true, db, cache), others);

    // One domain stays referenced; the rest go, 50 at a time.
    for (int i = 0; i < 120; ++i) Domain::findOrInsert(fmt::format("d{}.example", i), std::nullopt, true, db, cache);
    // The application, session and bucket rows come first because the sample refers to their ids
    // and foreign keys are enforced.
    db.exec("INSERT INTO appEntry (id, key) VALUES (1, 'app')");
    db.exec("INSERT INTO session (id, uuid, type, profileId) VALUES (1, X'01', 0, 0)");
    db.exec("INSERT INTO bucket (id, startTime, endTime, level) VALUES (1, 0, 60, 0)");
    db.exec(fmt::format("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                        "sessionId) VALUES (1, 0, 0, 0, 1, 1, {}, 1)",
                        a));
    // A sample without a domain must not hide every domain from the removal.
    Sample withoutDomain;
    withoutDomain.input = 1;
    withoutDomain.appId = 1;
    withoutDomain.bucketId = 1;
    withoutDomain.sessionId = 1;
    // In SQL, NOT IN over a list containing NULL is never true, so one such sample could make a
    // removal written that way find nothing.
    withoutDomain.insert(db);
    EXPECT_EQ(Domain::deleteUnused(50, db, cache), 50);
    EXPECT_EQ(Domain::deleteUnused(50, db, cache), 50);
    // The unused rows are the 120 numbered domains plus the local a.example.com, 121 in all: 50 +
    // 50 + 21.
    EXPECT_EQ(Domain::deleteUnused(50, db, cache), 21);
    EXPECT_EQ(Domain::deleteUnused(50, db, cache), 0);
    // The index by domain the removal works through went with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'sample'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM domain"), 2);  // the referenced one and the nameless one
    // The sample inserted above still refers to this domain, so the foreign key refuses the
    // deletion.
    EXPECT_THROW(db.exec(fmt::format("DELETE FROM domain WHERE id = {}", a)), SQLite::Exception);
    // A removed name comes back with a new row, not a cached old id.
    const auto again = Domain::findOrInsert(std::string("d0.example"), std::nullopt, true, db, cache);
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM domain WHERE id = {} AND name = 'd0.example'", again)), 1);
}

TEST(HistoryRecordCodingTest, BucketsAndSamplesCodeByTheirKeysWithAbsentIdsLeftOut) {
    Bucket bucket;
    bucket.startTime = 60;
    bucket.endTime = 120;
    bucket.level = 1;
    bucket.lowest = true;
    const auto bare = XPCDecoder::decode<Bucket>(XPCEncoder::encode(bucket));
    EXPECT_FALSE(bare.id);
    EXPECT_FALSE(bare.parentId);
    // The description carries level, start and end, so one comparison covers all three.
    EXPECT_EQ(bare.description(), bucket.description());
    EXPECT_TRUE(bare.lowest);
    bucket.id = 12;
    bucket.parentId = 3;
    bucket.deleted = true;
    const auto full = XPCDecoder::decode<Bucket>(XPCEncoder::encode(bucket));
    EXPECT_EQ(full.id, 12);
    EXPECT_EQ(full.parentId, 3);
    EXPECT_TRUE(full.deleted);

    Sample sample;
    // Each field gets a different value, so two fields swapped in coding would show up.
    sample.input = 1;
    sample.output = 2;
    sample.inputFiltered = 3;
    sample.outputFiltered = 4;
    sample.bucketId = 5;
    sample.deniedConnections = 6;
    const auto copy = XPCDecoder::decode<Sample>(XPCEncoder::encode(sample));
    EXPECT_EQ(std::tie(copy.input, copy.output, copy.inputFiltered, copy.outputFiltered, copy.deniedConnections),
              std::tie(sample.input, sample.output, sample.inputFiltered, sample.outputFiltered,
                       sample.deniedConnections));
    EXPECT_EQ(copy.bucketId, 5);
    // Only bucketId was set. The other ids must come back absent rather than as 0, which would
    // read as a real reference.
    EXPECT_FALSE(copy.id || copy.appId || copy.domainId || copy.sessionId);
    // A counter is required.
    const auto missing = XPCEncoder::encodeWith([](Encoder& encoder) {
        auto c = encoder.container();
        c.encode(std::int64_t{1}, "input");
    });
    // Only input was encoded, so decoding fails on the counters left out instead of taking them as
    // zero.
    EXPECT_THROW(XPCDecoder::decode<Sample>(missing), DecodingError);
}

}  // namespace
}  // namespace kestovar::testing
