// Two weeks of minute samples through saving, aggregation and cleanup: the
// totals read at every resolution stay equal to what went in, and the
// coarse buckets keep exactly the top domains.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "HistoryTestSupport.h"
#include "app/history/Bucket.h"

namespace kestovar::testing {
namespace {

using Counters = StatisticsStruct;

// The fifth field is left alone here, and sameCounts() and total() ignore it too.
void add(Counters& into, const Counters& c) {
    into.input += c.input;
    into.output += c.output;
    into.inputFiltered += c.inputFiltered;
    into.outputFiltered += c.outputFiltered;
}

bool sameCounts(const Counters& a, const Counters& b) {
    return a.input == b.input && a.output == b.output && a.inputFiltered == b.inputFiltered &&
           a.outputFiltered == b.outputFiltered;
}

std::string text(const Counters& c) {
    return fmt::format("{}/{}/{}/{}", c.input, c.output, c.inputFiltered, c.outputFiltered);
}

// (application, session row or index, remote, domain name) -> counters
using GroupKey = std::tuple<std::string, std::int64_t, bool>;
using Rows = std::map<GroupKey, std::map<std::optional<std::string>, Counters>>;

// What an aggregation into one bucket must hold: per application, session
// and side the domains of dense rank <= cutoff by total, the rest added into
// the nameless row of the side.
Rows expectedAggregate(const Rows& sources, std::int64_t cutoff) {
    Rows result;
    for (const auto& [group, domains] : sources) {
        // A set of distinct totals makes the rank dense: equal totals share one rank and leave no
        // gap. With totals 900, 700, 700 and 400 and a cutoff of 2, the ranks are 1, 2, 2 and 3,
        // so three domains keep their names and the 400 goes to the nameless row. A nameless
        // source row takes part in the ranking as well and can use up one of the ranks, though its
        // bytes end up nameless whatever its rank.
        std::set<std::int64_t, std::greater<>> totals;
        for (const auto& [name, c] : domains) totals.insert(total(c));
        std::map<std::int64_t, std::int64_t> rankOf;
        std::int64_t rank = 0;
        for (auto t : totals) rankOf[t] = ++rank;
        auto& out = result[group];
        for (const auto& [name, c] : domains) {
            add(out[rankOf[total(c)] <= cutoff ? name : std::nullopt], c);
        }
    }
    return result;
}

// Reads a bucket back in the shape expectedAggregate() produces, with the session as its row id
// rather than its UUID. Samples that share application, session, side and name are added together.
Rows bucketRows(SQLite::Database& db, std::int64_t bucketId) {
    SQLite::Statement query(db,
                            "SELECT appEntry.key, sessionId, domain.remote, domain.name, input, output, inputFiltered, "
                            "outputFiltered FROM sample JOIN appEntry ON appId = appEntry.id JOIN domain ON domainId = "
                            "domain.id WHERE bucketId = ?");
    query.bind(1, bucketId);
    Rows rows;
    while (query.executeStep()) {
        GroupKey key{query.getColumn(0).getString(), query.getColumn(1).getInt64(), query.getColumn(2).getInt() != 0};
        std::optional<std::string> name;
        // NULL has to become nullopt and not an empty string, because nullopt is the key under
        // which the folded remainder is expected.
        if (!query.getColumn(3).isNull()) name = query.getColumn(3).getString();
        Counters c{query.getColumn(4).getInt64(), query.getColumn(5).getInt64(), query.getColumn(6).getInt64(),
                   query.getColumn(7).getInt64(), 0};
        add(rows[key][name], c);
    }
    return rows;
}

void expectSameRows(const Rows& expected, const Rows& actual, const std::string& where) {
    // Equal sizes plus finding every expected key prove that both sides hold the same keys, so
    // nothing extra can hide in the actual rows. A failed ASSERT leaves just this helper, which is
    // why the hour loop asks HasFailure() afterwards.
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (const auto& [group, domains] : expected) {
        auto it = actual.find(group);
        ASSERT_NE(it, actual.end()) << where << " " << std::get<0>(group);
        ASSERT_EQ(domains.size(), it->second.size()) << where << " " << std::get<0>(group);
        for (const auto& [name, c] : domains) {
            auto row = it->second.find(name);
            ASSERT_NE(row, it->second.end()) << where << " missing " << name.value_or("<others>");
            EXPECT_TRUE(sameCounts(c, row->second))
                << where << " " << name.value_or("<others>") << " " << text(c) << " vs " << text(row->second);
        }
    }
}

// The model the store is measured against. The record lambda adds each sample to all three maps,
// so they are three views of the same bytes. Hours are keyed by session UUID because the row ids
// are not known until the database is read at the end.
struct Expected {
    std::map<std::pair<std::string, bool>, Counters> perAppAndSide;
    std::map<std::int64_t, std::pair<Counters, Counters>> perProfile;  // local, remote
    // Input per hour (bucket start), by application, session UUID text and side.
    std::map<std::int64_t, std::map<std::tuple<std::string, std::string, bool>,
                                    std::map<std::optional<std::string>, Counters>>>
        perHour;
};

// Sums over the domains before comparing, so folding small domains into the nameless row must not
// change the outcome; only lost or doubled bytes do.
void expectTotals(const Expected& expected, const TrafficByApp& traffic, const std::string& where) {
    std::map<std::pair<std::string, bool>, Counters> actual;
    for (const auto& [app, sides] : traffic) {
        for (const auto& [name, d] : sides.local) add(actual[{app, false}], d.value);
        for (const auto& [name, d] : sides.remote) add(actual[{app, true}], d.value);
    }
    ASSERT_EQ(expected.perAppAndSide.size(), actual.size()) << where;
    for (const auto& [key, c] : expected.perAppAndSide) {
        // If the key is absent, operator[] supplies zero counters and the mismatch is reported
        // with its numbers.
        EXPECT_TRUE(sameCounts(c, actual[key]))
            << where << " " << key.first << (key.second ? " remote " : " local ") << text(c) << " vs "
            << text(actual[key]);
    }
}

// Each simulated day saves 150 minute samples, then runs 24 periodic cycles and compares the
// totals after each one. After the last day the database is read directly to check which domains
// the hour and day buckets kept.
TEST(HistoryTwoWeeks, TotalsHoldAtEveryLevelThroughSavingAggregationAndCleanup) {
    // Two weeks across the switch to summer time (31 March 2024).
    const Date firstDay = Date::sinceUnixEpoch(1711062000);  // 2024-03-22 00:00 CET
    StoreHarness harness("Europe/Berlin", firstDay);
    auto store = harness.open();
    ASSERT_TRUE(store);

    // A fixed seed repeats the same traffic on each run with the same standard library; the
    // session UUIDs still differ.
    std::mt19937 random(20240322);
    std::vector<std::string> browserDomains;
    // Eighty sites are more than the 50 ranks an hour keeps, so the busy hours have something to
    // fold.
    for (int i = 0; i < 80; ++i) browserDomains.push_back(fmt::format("site{}.example.com", i));
    const std::vector<std::string> mailDomains{"mail.example.org", "imap.example.org", "smtp.example.org",
                                               "cdn.example.net", "push.example.net"};
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // Gives 1 to scale and never 0.
    auto bytes = [&](int scale) { return static_cast<std::int64_t>(1 + pick(scale)); };

    Expected expected;
    // Puts one sample into the set and into the model together. The set's sessionId and profileId
    // must already be filled in, since the model's keys are taken from them.
    auto record = [&](SampleSet& set, const std::string& app, bool remote, const std::optional<std::string>& domain,
                      const Counters& c, std::int64_t hourStart) {
        auto& entry = set.entries[app];
        auto& side = remote ? entry.remote : entry.local;
        if (!side) side.emplace();
        (*side)[domain] += StatisticsDelta(c);
        add(expected.perAppAndSide[{app, remote}], c);
        auto& profile = expected.perProfile[set.profileId];
        add(remote ? profile.second : profile.first, c);
        add(expected.perHour[hourStart][{app, set.sessionId.uuidString(), remote}][domain], c);
    };

    std::vector<UUID> sessions;
    const double hour = 3600;
    for (int day = 0; day < 14; ++day) {
        // Aiming at noon and rounding down absorbs the change of summer time. Day 10 is 240 hours
        // plus 12 after the first midnight, which is 13:00 summer time on 1 April, and startOfDay
        // brings it back to that day's midnight.
        const Date midnight = harness.calendar->startOfDay(firstDay + day * 86400.0 + 43200);
        const Date activeStart = midnight + 8 * hour;
        // The switch falls in the middle of an hour, so that the second hour bucket of the day
        // holds rows of two sessions, ranked separately.
        const Date switchAt = midnight + 9.5 * hour;
        const Date activeEnd = midnight + 10.5 * hour;
        const UUID filtering = UUID::random();
        const UUID monitoring = UUID::random();
        sessions.push_back(filtering);
        sessions.push_back(monitoring);
        harness.clock->setNow(activeStart);
        store->openSession(activeStart, filtering, Session::SessionType::filtering, 1);
        for (Date minute = activeStart; minute < activeEnd; minute = minute + 60.0) {
            // The equality is met exactly because 90 steps of 60 seconds make the 1.5 hours up to
            // the switch. A step that does not divide 5400 seconds would jump over it, and the
            // later samples would name a session that was never opened.
            if (minute == switchAt) {
                store->closeSession(minute, filtering);
                store->openSession(minute, monitoring, Session::SessionType::monitoring, 2);
            }
            const bool first = minute < switchAt;
            SampleSet set;
            set.interval = DateInterval{minute, minute + 60.0};
            set.sessionId = first ? filtering : monitoring;
            set.sessionType = first ? Session::SessionType::filtering : Session::SessionType::monitoring;
            set.profileId = first ? 1 : 2;
            // Must equal the startTime of the hour bucket, as the final check looks the model up
            // by that column.
            const std::int64_t hourStart = wholeSeconds(harness.calendar->startOfHour(minute));
            for (int i = 0; i < 3; ++i) {
                // Skewed choice: low-numbered sites are visited more.
                const int site = std::min(pick(80), pick(80));
                record(set, "app.browser", true, browserDomains[site],
                       Counters{bytes(5000), bytes(800), pick(4) == 0 ? bytes(100) : 0, 0, 0}, hourStart);
            }
            record(set, "app.browser", false, std::string("printer.local"), Counters{bytes(50), bytes(50), 0, 0, 0},
                   hourStart);
            record(set, "app.mail", true, mailDomains[pick(5)], Counters{bytes(2000), bytes(300), 0, bytes(10), 0},
                   hourStart);
            // Traffic with no domain from the start, so that aggregation also meets a nameless row
            // among its sources.
            record(set, "app.sync", true, std::nullopt, Counters{bytes(900), bytes(900), 0, 0, 0}, hourStart);
            if (pick(3) == 0) {
                record(set, "app.chat", pick(2) == 0, std::string("chat.example.com"),
                       Counters{bytes(300), bytes(300), 0, 0, 0}, hourStart);
            }
            harness.clock->setNow(minute + 60.0);
            // The set is moved away here; the model was already updated by record.
            store->save(std::move(set));
        }
        store->closeSession(activeEnd, monitoring);

        // The periodic tasks, once per hour of the day; the totals hold after each.
        for (int h = 1; h <= 24; ++h) {
            // The first cycle puts the clock back from 10.5 hours to 1 hour after midnight, so the
            // early cycles run while the day's samples lie ahead of the clock. The totals have to
            // hold then too.
            harness.clock->setNow(midnight + h * hour);
            harness.runCycle(*store);
            const std::string where = fmt::format("day {} hour {}", day, h);
            expectTotals(expected, harness.traffic(*store, everything(), false), where + " low resolution");
            expectTotals(expected, harness.traffic(*store, everything(), true), where + " high resolution");
            for (const auto& [profileId, sides] : expected.perProfile) {
                const auto profile = harness.profile(*store, profileId, Date::sinceReferenceDate(-4e9));
                EXPECT_TRUE(sameCounts(sides.first, profile.local)) << where << " profile " << profileId;
                EXPECT_TRUE(sameCounts(sides.second, profile.remote)) << where << " profile " << profileId;
            }
            // Stops at the first bad cycle, since the same error would otherwise repeat through
            // the rest of the 336.
            if (HasFailure()) return;
        }
    }
    // The file is read next through a second connection, so queued work has to be finished first.
    store->waitForPendingWork();

    auto db = harness.connect();
    // Minute buckets older than a week are gone; their hours hold the traffic.
    const std::int64_t end = wholeSeconds(harness.clock->now());
    // Leaves a day of slack beyond the week. The clock stands 24 hours after the last midnight, so
    // the minute buckets of days 0 to 5 must be gone.
    EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM bucket WHERE level = 0 AND endTime < {}",
                                        end - 8 * 86400)),
              0);
    EXPECT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1 AND lowest = 1"), 0);
    EXPECT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 2"), 0);

    // Every hour bucket keeps the top 50 domain ranks of its input.
    std::map<std::string, std::int64_t> sessionRow;
    {
        // Translates the model's UUIDs into the row ids that bucketRows() returns.
        SQLite::Statement query(db, "SELECT id, uuid FROM session");
        while (query.executeStep()) sessionRow[readUuid(query.getColumn(1)).uuidString()] = query.getColumn(0).getInt64();
    }
    int hoursChecked = 0;
    int hoursFolded = 0;
    SQLite::Statement hours(db, "SELECT id, startTime FROM bucket WHERE level = 1 AND deleted = 0");
    while (hours.executeStep()) {
        const auto it = expected.perHour.find(hours.getColumn(1).getInt64());
        // Hours without modelled traffic are skipped and not counted in hoursChecked.
        if (it == expected.perHour.end()) continue;
        Rows input;
        for (const auto& [key, domains] : it->second) {
            input[{std::get<0>(key), sessionRow.at(std::get<1>(key)), std::get<2>(key)}] = domains;
        }
        const Rows actual = bucketRows(db, hours.getColumn(0).getInt64());
        expectSameRows(expectedAggregate(input, 50), actual, fmt::format("hour {}", hours.getColumn(1).getInt64()));
        // Counts groups that ended with fewer rows than they began with. A browser group that
        // folds a single site keeps its size, as that row merely loses its name, so it takes at
        // least two folded sites to count.
        for (const auto& [group, domains] : input) hoursFolded += domains.size() > actual.at(group).size();
        ++hoursChecked;
        if (HasFailure()) return;
    }
    // Activity from 8 to 10.5 hours touches three hour buckets a day, which makes 42 in the model
    // over 14 days and 39 without the last.
    EXPECT_EQ(hoursChecked, 13 * 3);  // the last day's hours are inside the unaggregated 2 h
    EXPECT_GT(hoursFolded, 0);  // the browser's dozens of sites were folded

    // Every day bucket keeps the top 20 ranks of the hours it aggregated.
    int daysChecked = 0;
    SQLite::Statement days(db, "SELECT id FROM bucket WHERE level = 2 AND deleted = 0");
    while (days.executeStep()) {
        const std::int64_t dayId = days.getColumn(0).getInt64();
        // The day's input is taken from the stored hours and not from the model: a site already
        // folded in an hour reaches the day as nameless bytes and cannot get its name back. This
        // needs the hour rows to be still present; with none left the input would be empty and the
        // comparison would fail.
        Rows input;
        SQLite::Statement children(db, "SELECT id FROM bucket WHERE parentId = ?");
        children.bind(1, dayId);
        while (children.executeStep()) {
            for (const auto& [group, domains] : bucketRows(db, children.getColumn(0).getInt64())) {
                for (const auto& [name, c] : domains) add(input[group][name], c);
            }
        }
        expectSameRows(expectedAggregate(input, 20), bucketRows(db, dayId), fmt::format("day bucket {}", dayId));
        ++daysChecked;
    }
    EXPECT_GE(daysChecked, 10);
}

}  // namespace
}  // namespace kestovar::testing
