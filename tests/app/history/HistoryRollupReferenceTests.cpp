// The rollup sums, ranks and folds in memory; before, one SQL statement per
// destination bucket did it. That statement, and the steps around it, are
// kept here as the reference: over the same varied store, both must leave
// every row of every bucket and sample alike.
#include <random>
#include <vector>

#include "HistoryTestSupport.h"
#include "app/history/AppEntry.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/SampleUpsert.h"
#include "app/history/SqlValues.h"
#include "app/history/TimeAlignment.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

// Sums per application, domain and session the samples of the unlinked live
// source buckets starting in the slice, ranks each application's, session's
// and side's domains by total with DENSE_RANK, and adds the kept ranks plus
// one folded row per side into the destination (the statement selects the
// rows; each is added as the store adds a row: into the one of its key, or as
// a row of its own where a key part is missing).
constexpr const char* referenceRollupStatement =
    "WITH buckets AS (SELECT bucket.id FROM bucket WHERE startTime >= :startTime AND startTime < :endTime AND "
    "level = :fromLevel AND parentId IS NULL AND deleted = 0),\n"
    "bucketAggregate AS (SELECT SUM(input) AS input, SUM(output) AS output, SUM(inputFiltered) AS inputFiltered, "
    "SUM(outputFiltered) AS outputFiltered, appId, bucketId, domainId, sessionId, "
    "SUM(input + output + inputFiltered + outputFiltered) AS total, domain.remote FROM sampleAll "
    "LEFT JOIN domain ON domainId = domain.id WHERE sampleAll.bucketId IN buckets GROUP BY appId, domainId, sessionId),\n"
    "ranked AS (SELECT *, DENSE_RANK() OVER (PARTITION BY appId, sessionId, remote ORDER BY total DESC) rank FROM "
    "bucketAggregate)\n"
    "SELECT input, output, inputFiltered, outputFiltered, appId, :bucketId AS bucketId, domainId, sessionId FROM "
    "ranked WHERE rank <= :cutoffRank\n"
    "UNION ALL\n"
    "SELECT SUM(input) AS input, SUM(output) AS output, SUM(inputFiltered) AS inputFiltered, SUM(outputFiltered) AS "
    "outputFiltered, appId, :bucketId AS bucketId, CASE remote WHEN 1 THEN :remoteOthersDomainId WHEN 0 THEN "
    ":localOthersDomainId END AS domainId, sessionId FROM ranked WHERE rank > :cutoffRank GROUP by appId, sessionId, "
    "remote";

constexpr const char* referenceSourceCondition =
    "startTime >= :startTime AND startTime < :endTime AND level = :fromLevel AND parentId IS NULL AND deleted = 0";

std::int64_t referenceCount(SQLite::Database& db, const std::string& sql, std::int64_t id) {
    SQLite::Statement query(db, sql);
    query.bind(1, id);
    query.executeStep();
    return query.getColumn(0).getInt64();
}

void bindReferenceSlice(SQLite::Statement& statement, std::int64_t s, std::int64_t e, const HistoryLevel& from) {
    statement.bind(":startTime", s);
    statement.bind(":endTime", e);
    statement.bind(":fromLevel", from.index);
}

// The rollup of an interval as it ran before, slice by slice, with the lines
// it logged for each slice.
void referenceAggregate(SQLite::Database& db, const Calendar& calendar, const DateInterval& interval,
                        const HistoryLevel& from, const HistoryLevel& to, Domain::IdCacheType& domains,
                        std::vector<std::string>& logged) {
    const std::int64_t localOthers = Domain::findOrInsert(std::nullopt, std::nullopt, false, db, domains);
    const std::int64_t remoteOthers = Domain::findOrInsert(std::nullopt, std::nullopt, true, db, domains);
    SQLite::Statement add(db, referenceRollupStatement);
    SampleUpsert upsert(db);
    const auto addInto = [&](std::int64_t destination, std::int64_t cutoff, std::int64_t s, std::int64_t e) {
        add.reset();
        bindReferenceSlice(add, s, e, from);
        add.bind(":bucketId", destination);
        add.bind(":cutoffRank", cutoff);
        add.bind(":localOthersDomainId", localOthers);
        add.bind(":remoteOthersDomainId", remoteOthers);
        std::vector<std::pair<SampleKey, SampleCounters>> rows;
        while (add.executeStep()) {
            rows.emplace_back(SampleKey{optionalInt64(add.getColumn(4)), optionalInt64(add.getColumn(5)),
                                        optionalInt64(add.getColumn(6)), optionalInt64(add.getColumn(7))},
                              SampleCounters{add.getColumn(0).getInt64(), add.getColumn(1).getInt64(),
                                             add.getColumn(2).getInt64(), add.getColumn(3).getInt64()});
        }
        for (const auto& [key, counters] : rows) upsert.add(key, counters);
    };
    const auto setLowest = [&db](std::int64_t id, int lowest) {
        db.exec(fmt::format("UPDATE bucket SET lowest = {} WHERE id = {}", lowest, id));
    };
    for (const auto& slice : slicesAlignment(interval, to.timeAlign, Rounding::down, calendar)) {
        const std::int64_t s = wholeSeconds(slice.start);
        const std::int64_t e = wholeSeconds(slice.end);
        logged.push_back(
            fmt::format("Bucket ({}) : {} (Domains kept={})", to.index, slice.description(), to.keptTopDomains));
        const Bucket destination = Bucket::findOrCreate(s, e, to.index, false, false, db);
        const std::int64_t samplesBefore =
            destination.lowest ? referenceCount(db, "SELECT COUNT(*) FROM sampleAll WHERE bucketId = ?", *destination.id)
                               : 0;
        addInto(*destination.id, to.keptTopDomains, s, e);
        for (auto ancestor = destination.parentId; ancestor;) {
            SQLite::Statement parent(db, "SELECT parentId, level FROM bucket WHERE id = ?");
            parent.bind(1, *ancestor);
            if (!parent.executeStep()) break;
            const auto next = optionalInt64(parent.getColumn(0));
            addInto(*ancestor, HistoryLevel::all().at(static_cast<size_t>(parent.getColumn(1).getInt64())).keptTopDomains,
                    s, e);
            ancestor = next;
        }
        if (destination.lowest && samplesBefore > 0) {
            std::vector<std::int64_t> late;
            SQLite::Statement sources(db, std::string("SELECT id FROM bucket WHERE ") + referenceSourceCondition);
            bindReferenceSlice(sources, s, e, from);
            while (sources.executeStep()) late.push_back(sources.getColumn(0).getInt64());
            for (auto id : late) Bucket::markSubtreeDeleted(id, db);
            if (!late.empty()) {
                logged.push_back(fmt::format("Added {} late bucket(s) into lowest bucket {}, marked them for deletion",
                                             late.size(), *destination.id));
            }
        } else {
            SQLite::Statement link(db, std::string("UPDATE bucket SET parentId = :bucketId WHERE ") +
                                           referenceSourceCondition);
            bindReferenceSlice(link, s, e, from);
            link.bind(":bucketId", *destination.id);
            if (link.exec() > 0 && destination.lowest) setLowest(*destination.id, 0);
        }
        const auto samples = referenceCount(db, "SELECT COUNT(*) FROM sampleAll WHERE bucketId = ?", *destination.id);
        if (referenceCount(db, "SELECT COUNT(*) FROM bucket WHERE parentId = ?", *destination.id) == 0) {
            logged.push_back(
                fmt::format("New bucket has no children, marking as lowest, sample count = {}", samples));
            setLowest(*destination.id, 1);
        } else {
            logged.push_back(fmt::format("New bucket samples = {}", samples));
        }
    }
}

// Every bucket and every sample, values with their storage classes; samples
// by key and content, as rows of one key (missing ids) may come in any order.
std::vector<std::string> rollupSnapshot(SQLite::Database& db) {
    std::vector<std::string> lines;
    for (const char* sql :
         {"SELECT 'bucket', id, startTime, endTime, level, lowest, parentId, deleted FROM bucket ORDER BY id",
          "SELECT 'sample', bucketId, appId, domainId, sessionId, input, output, inputFiltered, outputFiltered, "
          "allowedConnections, deniedConnections FROM sample ORDER BY 2, 3, 4, 5, 6, 7, 8, 9",
          "SELECT 'sampleUnkeyed', bucketId, appId, domainId, sessionId, input, output, inputFiltered, "
          "outputFiltered, allowedConnections, deniedConnections FROM sampleUnkeyed ORDER BY 2, 3, 4, 5, 6, 7, 8, 9"}) {
        const auto rows = rowsWithStorageClasses(db, sql);
        lines.insert(lines.end(), rows.begin(), rows.end());
    }
    return lines;
}

// 2024-03-20 00:00 UTC.
const std::int64_t rollupDay = wholeSeconds(Date::sinceUnixEpoch(1710892800));

struct RollupStoreShape {
    const char* name;
    std::uint32_t seed;
    // Counters drawn from few values make equal totals common.
    int distinctCounterValues;
    // Remote domains one application and session may use in an hour; more
    // than the 50 an hour keeps makes folded rows.
    int remoteDomains;
};

void PrintTo(const RollupStoreShape& shape, std::ostream* out) { *out << shape.name; }

// Thirty hours of minutes, as varied as the store meets them: three
// applications in two sessions (and samples of no session), local and
// remote domains and the nameless ones among them, with an hour that was
// rolled up into a day already, a lowest hour whose minutes are gone and whose
// late minutes arrive now, an empty hour made ahead of its minutes, minutes
// rolled up or marked already, and a minute running past its hour.
void writeRollupStore(SQLite::Database& db, const RollupStoreShape& shape) {
    HistoryIdCaches caches;
    std::mt19937 random(shape.seed);
    const auto draw = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    db.exec("BEGIN");
    std::vector<std::int64_t> apps;
    for (const char* key : {"app.one", "app.two", "app.three"}) {
        apps.push_back(AppEntry::findOrInsert(key, std::nullopt, db, caches.apps));
    }
    std::vector<std::optional<std::int64_t>> sessions;
    for (int i = 0; i < 2; ++i) {
        sessions.push_back(Session::findOrInsert(rollupDay, std::nullopt, Session::SessionType::filtering,
                                                 UUID::random(), 1, db, caches.sessions));
    }
    sessions.push_back(std::nullopt);
    // Only the hand-made hour below uses this one (id 3), so that its totals stay as made.
    const std::int64_t tieSession = Session::findOrInsert(rollupDay, std::nullopt, Session::SessionType::filtering,
                                                          UUID::random(), 1, db, caches.sessions);
    std::vector<std::int64_t> remote;
    std::vector<std::int64_t> local;
    remote.push_back(Domain::findOrInsert(std::nullopt, std::nullopt, true, db, caches.domains));
    local.push_back(Domain::findOrInsert(std::nullopt, std::nullopt, false, db, caches.domains));
    for (int i = 0; i < shape.remoteDomains; ++i) {
        remote.push_back(Domain::findOrInsert(fmt::format("r{}.example.com", i), "example.com", true, db,
                                              caches.domains));
    }
    for (int i = 0; i < 30; ++i) {
        local.push_back(Domain::findOrInsert(fmt::format("host{}.local", i), std::nullopt, false, db, caches.domains));
    }
    SampleUpsert upsert(db);
    const auto counter = [&] { return static_cast<std::int64_t>(draw(shape.distinctCounterValues)) * 10; };
    const auto fill = [&](std::int64_t bucketId, int rows) {
        for (int r = 0; r < rows; ++r) {
            const auto app = draw(30) == 0 ? std::nullopt : std::optional(apps[static_cast<size_t>(draw(3))]);
            const auto session = sessions[static_cast<size_t>(draw(10) == 0 ? 2 : draw(2))];
            const bool isRemote = draw(4) != 0;
            const auto& pool = isRemote ? remote : local;
            // Skewed towards the first domains, as real traffic is.
            const auto domain = pool[static_cast<size_t>(std::min(draw(static_cast<int>(pool.size())),
                                                                  draw(static_cast<int>(pool.size()))))];
            upsert.add(SampleKey{app, bucketId, domain, session},
                       SampleCounters{counter(), counter(), draw(5) == 0 ? counter() : 0, draw(7) == 0 ? 1 : 0});
        }
    };
    const auto bucket = [&db](std::int64_t start, std::int64_t end, int level, bool lowest,
                              std::optional<std::int64_t> parent = std::nullopt, bool deleted = false) {
        Bucket b;
        b.startTime = start;
        b.endTime = end;
        b.level = level;
        b.lowest = lowest;
        b.parentId = parent;
        b.deleted = deleted;
        b.insert(db);
        return *b.id;
    };
    // Made before the minutes: a day holding hour 8 (rolled up already), hour
    // 5 lowest with traffic of its own, hour 10 empty and lowest.
    const std::int64_t dayZero = bucket(rollupDay, rollupDay + 86400, 2, false);
    const std::int64_t rolledHour = bucket(rollupDay + 8 * 3600, rollupDay + 9 * 3600, 1, false, dayZero);
    fill(rolledHour, 40);
    fill(dayZero, 60);
    fill(bucket(rollupDay + 5 * 3600, rollupDay + 6 * 3600, 1, true), 40);
    bucket(rollupDay + 10 * 3600, rollupDay + 11 * 3600, 1, true);
    const std::int64_t elsewhere = bucket(rollupDay - 3600, rollupDay, 1, false);
    for (int hour = 0; hour < 30; ++hour) {
        for (int minute = 0; minute < 60; minute += 1 + draw(6)) {
            const std::int64_t s = rollupDay + hour * 3600 + minute * 60;
            const bool rolledElsewhere = draw(40) == 0;
            const bool marked = !rolledElsewhere && draw(40) == 0;
            const std::int64_t id = bucket(s, s + 60, 0, true, rolledElsewhere ? std::optional(elsewhere)
                                                                               : std::nullopt,
                                           marked);
            // Some hours are busy: more remote domains of one application and session than an hour keeps.
            fill(id, hour % 4 == 1 ? 150 : 4 + draw(12));
        }
    }
    // Hour 13 of the first application in a session of its own: 48 remote domains above a
    // tie at rank 49 (four domains) and rank 50 (two), and seven more folded
    // with the nameless row's own traffic; on the local side a tie straddling a cutoff of 50
    // is not reached, so nothing folds there.
    {
        const std::int64_t id = bucket(rollupDay + 13 * 3600 + 420, rollupDay + 13 * 3600 + 480, 0, true);
        std::vector<std::int64_t> totals;
        for (int i = 0; i < 48; ++i) totals.push_back(1000 + i * 10);
        for (std::int64_t t : {500, 500, 500, 500, 400, 400, 300, 300, 200, 100, 100, 50, 30}) totals.push_back(t);
        upsert.add(SampleKey{apps[0], id, remote[0], tieSession}, SampleCounters{20, 0, 0, 0});
        for (size_t i = 0; i < totals.size() && i + 1 < remote.size(); ++i) {
            upsert.add(SampleKey{apps[0], id, remote[i + 1], tieSession},
                       SampleCounters{totals[i] - 10, 7, 3, 0});
        }
        for (size_t i = 1; i < local.size(); ++i) {
            upsert.add(SampleKey{apps[0], id, local[i], tieSession}, SampleCounters{0, static_cast<std::int64_t>(20 + 10 * (i % 3)), 0, 0});
        }
    }
    // A minute running past its hour goes into the hour it starts in.
    fill(bucket(rollupDay + 3 * 3600 + 3590, rollupDay + 4 * 3600 + 50, 0, true), 6);
    db.exec("COMMIT");
}

std::filesystem::path writeRollupStoreFile(const std::filesystem::path& folder, const RollupStoreShape& shape) {
    const auto file = folder / "rollup.sqlite3";
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configureWriterConnection(db, false);
    HistoryMigrations::run(db);
    writeRollupStore(db, shape);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return file;
}

SQLite::Database openRollupCopy(const std::filesystem::path& file, const std::filesystem::path& copy) {
    std::filesystem::copy_file(file, copy);
    SQLite::Database db(copy.string(), SQLite::OPEN_READWRITE);
    configureWriterConnection(db, false);
    return db;
}

const RollupStoreShape rollupShapes[] = {
    {"ties everywhere", 7, 3, 70},
    {"few ties", 11, 2000, 70},
    {"no hour over its cutoff", 23, 6, 20},
    {"ties and many domains", 42, 4, 120},
};

class HistoryRollupReference : public ::testing::TestWithParam<RollupStoreShape> {
protected:
    TempDir dir;
    std::shared_ptr<const Calendar> calendar = Calendar::fixed("UTC");
    const DateInterval interval{Date::sinceReferenceDate(static_cast<double>(rollupDay)),
                                Date::sinceReferenceDate(static_cast<double>(rollupDay + 30 * 3600))};
};

TEST_P(HistoryRollupReference, LeavesEveryRowAsTheStatementDid) {
    const auto file = writeRollupStoreFile(dir.path(), GetParam());
    auto reference = openRollupCopy(file, dir.path() / "reference.sqlite3");
    auto rolled = openRollupCopy(file, dir.path() / "rolled.sqlite3");
    HistoryIdCaches referenceCaches;
    HistoryIdCaches caches;
    std::vector<std::string> expectedLines;
    for (auto* db : {&reference, &rolled}) db->exec("BEGIN");
    referenceAggregate(reference, *calendar, interval, HistoryLevel::minute(), HistoryLevel::hour(),
                       referenceCaches.domains, expectedLines);
    referenceAggregate(reference, *calendar, interval, HistoryLevel::hour(), HistoryLevel::day(),
                       referenceCaches.domains, expectedLines);
    std::vector<std::string> lines;
    {
        // The per-bucket line is at debug level.
        const auto level = Log::minimumLevel();
        Log::setMinimumLevel(LogLevel::debug);
        LogCapture capture;
        const TimeBudget budget(std::make_shared<ManualClock>(Date::sinceReferenceDate(0)), 2.0);
        HistoryAggregation aggregation(rolled, *calendar, caches.domains, budget);
        EXPECT_TRUE(aggregation.aggregate(interval, HistoryLevel::minute(), HistoryLevel::hour()));
        EXPECT_TRUE(aggregation.aggregate(interval, HistoryLevel::hour(), HistoryLevel::day()));
        Log::setMinimumLevel(level);
        for (const auto& record : capture.records()) {
            const auto& m = record.message;
            if (record.category == "History" &&
                (m.starts_with("Bucket (") || m.starts_with("New bucket") || m.starts_with("Added "))) {
                lines.push_back(m);
            }
        }
    }
    for (auto* db : {&reference, &rolled}) db->exec("COMMIT");
    EXPECT_EQ(lines, expectedLines);

    const auto expected = rollupSnapshot(reference);
    const auto actual = rollupSnapshot(rolled);
    EXPECT_EQ(actual.size(), expected.size());
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    EXPECT_TRUE(mismatch.first == actual.end() && mismatch.second == expected.end())
        << "first difference: " << (mismatch.first == actual.end() ? "(none)" : *mismatch.first) << " instead of "
        << (mismatch.second == expected.end() ? "(none)" : *mismatch.second);

    // The store made the rollup meet what it was meant to: late minutes, an
    // hour's day getting its new traffic, rows folded, ties kept past the cutoff.
    const auto count = [&reference](const std::string& sql) { return countRows(reference, sql); };
    const auto minutesOfHour = [](int hour, const char* where) {
        return fmt::format("SELECT COUNT(*) FROM bucket WHERE level = 0 AND startTime >= {} AND startTime < {} AND {}",
                           rollupDay + hour * 3600, rollupDay + (hour + 1) * 3600, where);
    };
    EXPECT_EQ(count(minutesOfHour(5, "deleted = 0 AND parentId IS NULL")), 0);
    EXPECT_GT(count(minutesOfHour(5, "deleted = 1")), 0);
    // Hour 8, the second bucket made, took new minutes.
    EXPECT_GT(count(minutesOfHour(8, "parentId = 2")), 0);
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM bucket WHERE level = 0 AND parentId IS NULL AND deleted = 0 "
                                "AND startTime < {}",
                                rollupDay + 30 * 3600)),
              0);
    const std::string hour13 =
        fmt::format("SELECT COUNT(*) FROM sample JOIN bucket ON bucketId = bucket.id JOIN domain ON domainId = "
                    "domain.id WHERE level = 1 AND startTime = {} AND appId = 1 AND sessionId = 3 AND remote = 1 AND ",
                    rollupDay + 13 * 3600);
    if (GetParam().remoteDomains > 60) {
        EXPECT_EQ(count(hour13 + "name IS NOT NULL"), 54);
    }
    EXPECT_EQ(count(hour13 + "name IS NULL"), 1);
    EXPECT_GT(count("SELECT COUNT(*) FROM sample JOIN bucket ON bucketId = bucket.id JOIN domain ON domainId = "
                    "domain.id WHERE level = 2 AND name IS NULL"),
              0);
    // Samples of no session (kept apart from the keyed ones) were rolled up too.
    EXPECT_GT(count("SELECT COUNT(*) FROM sampleUnkeyed JOIN bucket ON bucketId = bucket.id WHERE level = 1"), 0);
}


TEST_P(HistoryRollupReference, StoppedAfterEveryBucketAndResumedItEndsAsInOnePass) {
    const auto file = writeRollupStoreFile(dir.path(), GetParam());
    auto onePass = openRollupCopy(file, dir.path() / "one-pass.sqlite3");
    auto resumed = openRollupCopy(file, dir.path() / "resumed.sqlite3");
    const std::int64_t now = rollupDay + 40 * 3600;
    {
        HistoryIdCaches caches;
        const TimeBudget budget(std::make_shared<ManualClock>(Date::sinceReferenceDate(0)), 1e9);
        EXPECT_FALSE(HistoryAggregation(onePass, *calendar, caches.domains, budget, now).run());
    }
    int runs = 0;
    bool stopped = true;
    for (; stopped && runs < 500; ++runs) {
        HistoryIdCaches caches;
        const TimeBudget budget(std::make_shared<SteppingClock>(), 1.0);
        resumed.exec("BEGIN");
        stopped = HistoryAggregation(resumed, *calendar, caches.domains, budget, now).run();
        resumed.exec("COMMIT");
    }
    EXPECT_FALSE(stopped);
    // One run for each of the 28 hours before the newest two, each stopped after it.
    EXPECT_GE(runs, 28);
    EXPECT_EQ(rollupSnapshot(resumed), rollupSnapshot(onePass));
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryRollupReference, ::testing::ValuesIn(rollupShapes),
                         [](const ::testing::TestParamInfo<RollupStoreShape>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace kestovar::testing
