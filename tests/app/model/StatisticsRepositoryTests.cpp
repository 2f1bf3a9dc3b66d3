/*
 * Checks how traffic is booked per domain, on a local and a remote side, and how entries are later
 * folded together without losing bytes. Each booking goes to a domain entry and to the totals,
 * and, when its last argument is true, also to a table of increments that takeDeltas hands out
 * once. Removal and cleanup move entries into the one without a domain, "Other", while the totals
 * stay as they were. A fake domain entry stands in for the real one and counts refresh requests,
 * and a manual clock fixes the time against which idle entries are measured.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "app/model/StatisticsRepository.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

// A domain entry that counts its refresh requests instead of sending them.
class FakeDomain {
public:
    // The id reads like "remote:app.key|a.com" and ends at the bar when there is no domain. It is
    // declared before domain_ and so initialised first, which matters because domain is moved from
    // afterwards.
    FakeDomain(std::optional<std::string> domain, const std::string& identifier, bool remote)
        : id(std::string(remote ? "remote:" : "local:") + identifier + "|" + domain.value_or("")),
          domain_(std::move(domain)) {}

    const std::optional<std::string>& domain() const { return domain_; }
    const StatisticsStruct& statistics() const { return counters_.value; }
    // One call is one refresh request, however many bytes it brings, zero included.
    void add(const StatisticsDelta& delta) {
        counters_ += delta;
        ++refreshRequests;
    }
    // Goes through add, so an entry folded into this one also counts as a request; the removal and
    // cleanup tests rely on that.
    void merge(const FakeDomain& other) { add(other.counters_); }
    // Gives the passed input bytes alone, which is why the debug description below ends its
    // entries with numbers such as [7].
    std::string description() const { return "[" + std::to_string(counters_.value.input) + "]"; }

    std::string id;
    int refreshRequests = 0;

private:
    std::optional<std::string> domain_;
    StatisticsDelta counters_;
};

using Repository = StatisticsRepository<FakeDomain>;
// The fixture's clock stands at this second, so an entry last active at kNow - 7201 has been idle
// for 7201 seconds.
constexpr double kNow = 100000;

// inF and outF are the filtered bytes. Without a last argument the traffic counts as active right
// now, so it is not stale.
StatisticsDelta bytes(std::int64_t in, std::int64_t out = 0, std::int64_t inF = 0, std::int64_t outF = 0,
                      double last = kNow) {
    return StatisticsDelta(StatisticsStruct{in, out, inF, outF, last});
}

// Byte counts per key ("" stands for "Other").
template <typename Table>
std::map<std::string, std::int64_t> inputs(const Table& table) {
    // An ordered map of plain numbers can be compared whole with an expected literal, so an
    // unexpected extra entry fails as well as a wrong count.
    std::map<std::string, std::int64_t> result;
    for (const auto& [key, entry] : table) {
        // The increment table holds its counters by value, the domain table holds pointers to
        // entries, so each branch compiles for its own table type alone.
        if constexpr (std::is_same_v<Table, DomainDeltaTable>)
            result[key.value_or("")] = entry.value.input;
        else
            result[key.value_or("")] = entry->statistics().input;
    }
    return result;
}

class StatisticsRepositoryTest : public ::testing::Test {
protected:
    // Declared before the repository, so the manual time is already in force when the repository
    // is constructed.
    ScopedManualClock clock{Date::sinceReferenceDate(kNow)};
    Repository repository{"app.key"};
};

TEST_F(StatisticsRepositoryTest, EveryClassButRemoteIsLocalTraffic) {
    struct Case {
        FlowTrafficClass trafficClass;
        bool remote;
    } cases[] = {{FlowTrafficClass::any, false},
                 {FlowTrafficClass::loopback, false},
                 {FlowTrafficClass::local, false},
                 {FlowTrafficClass::remote, true}};
    for (const auto& c : cases) {
        // A fresh repository for each class, so the opposite side has to be empty and the totals
        // come from one booking.
        Repository r("7");
        // Four different counts, so two fields swapped on the way would show.
        r.add("example.com", c.trafficClass, bytes(10, 2, 3, 4), true);
        const auto& side = c.remote ? r.perDomainRemote() : r.perDomainLocal();
        const auto& otherSide = c.remote ? r.perDomainLocal() : r.perDomainRemote();
        ASSERT_EQ(side.size(), 1u);
        EXPECT_TRUE(otherSide.empty());
        const auto& entry = side.at("example.com");
        EXPECT_EQ(entry->id, std::string(c.remote ? "remote:" : "local:") + "7|example.com");
        EXPECT_EQ(entry->statistics(), (StatisticsStruct{10, 2, 3, 4, kNow}));
        EXPECT_EQ(entry->refreshRequests, 1);
        EXPECT_EQ(r.total().value, (StatisticsStruct{10, 2, 3, 4, kNow}));
        EXPECT_EQ((c.remote ? r.totalRemote() : r.totalLocal()).value, r.total().value);
        EXPECT_EQ((c.remote ? r.totalLocal() : r.totalRemote()).value, StatisticsStruct{});
        // Filtered bytes count towards the rate as well: 10 passed plus 3 filtered input bytes.
        EXPECT_EQ(r.total().inputDelta, 13);  // pending rate bytes
        EXPECT_EQ((c.remote ? r.perDomainRemoteDelta() : r.perDomainLocalDelta()).size(), 1u);
        EXPECT_TRUE((c.remote ? r.perDomainLocalDelta() : r.perDomainRemoteDelta()).empty());
    }
}

TEST_F(StatisticsRepositoryTest, TrafficWithoutDomainIsBookedUnderOther) {
    repository.add(std::nullopt, FlowTrafficClass::remote, bytes(5), true);
    // Booked second but 50 seconds older, so taking the time of the latest call instead of the
    // later time would show.
    repository.add(std::nullopt, FlowTrafficClass::remote, bytes(6, 0, 0, 0, kNow - 50), true);
    ASSERT_EQ(repository.perDomainRemote().count(std::nullopt), 1u);
    EXPECT_EQ(repository.perDomainRemote().at(std::nullopt)->id, "remote:app.key|");
    EXPECT_EQ(repository.perDomainRemote().at(std::nullopt)->statistics().input, 11);
    const StatisticsDelta& delta = repository.perDomainRemoteDelta().at(std::nullopt);
    EXPECT_EQ(delta.value.input, 11);
    EXPECT_EQ(delta.value.lastActivity, kNow);  // the later of the two
}

TEST_F(StatisticsRepositoryTest, TotalsAddUpToTheirDomains) {
    // The last argument varies between the bookings because it decides about increments alone;
    // entries and totals grow either way.
    repository.add("a.com", FlowTrafficClass::remote, bytes(1, 2, 3, 4), true);
    repository.add("b.com", FlowTrafficClass::remote, bytes(10, 20, 30, 40), false);
    repository.add("lan", FlowTrafficClass::local, bytes(100, 200), false);
    repository.add(std::nullopt, FlowTrafficClass::loopback, bytes(1000), true);
    auto sum = [](const Repository::DomainTable& table) {
        std::int64_t total = 0;
        for (const auto& [key, entry] : table) total += Repository::totalBytes(entry->statistics());
        return total;
    };
    EXPECT_EQ(sum(repository.perDomainRemote()), Repository::totalBytes(repository.totalRemote().value));
    EXPECT_EQ(sum(repository.perDomainLocal()), Repository::totalBytes(repository.totalLocal().value));
    // 10 for a.com, 100 for b.com, 300 for lan and 1000 without a domain. The first two are the
    // remote 110, and the loopback bytes belong to the local side.
    EXPECT_EQ(Repository::totalBytes(repository.total().value), 1410);
    EXPECT_EQ(Repository::totalBytes(repository.totalRemote().value), 110);
}

TEST_F(StatisticsRepositoryTest, TotalsOfAnEntryStayAtTheLimit) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Repository::totalBytes({kMax, 1, 0, 0, 0}), kMax);
    // The plain sum would be kMax - 4, yet the limit is expected: the negative count takes nothing
    // off a total that has reached it.
    EXPECT_EQ(Repository::totalBytes({kMax, 1, -5, 0, 0}), kMax);
    EXPECT_EQ(Repository::totalBytes({1, 2, 3, 4, 0}), 10);
    repository.add("a.com", FlowTrafficClass::remote, bytes(kMax), false);
    repository.add("a.com", FlowTrafficClass::remote, bytes(kMax), false);
    // Adding up saturates too, where a plain signed addition would overflow.
    EXPECT_EQ(repository.total().value.input, kMax);
}

TEST_F(StatisticsRepositoryTest, DeltasAreTakenOnceAndOnlyWhenRecorded) {
    EXPECT_FALSE(repository.takeDeltas());
    repository.add("a.com", FlowTrafficClass::remote, bytes(5), false);
    // The bytes are in the entry and the totals, but a booking made with false leaves nothing to
    // take.
    EXPECT_FALSE(repository.takeDeltas());

    repository.add("a.com", FlowTrafficClass::remote, bytes(5), true);
    repository.add("a.com", FlowTrafficClass::remote, bytes(7), true);
    auto taken = repository.takeDeltas();
    ASSERT_TRUE(taken);
    // A side without increments is absent, not an empty table, so a caller has to test each side
    // before using it.
    EXPECT_FALSE(taken->local);
    ASSERT_TRUE(taken->remote);
    EXPECT_EQ(inputs(*taken->remote), (std::map<std::string, std::int64_t>{{"a.com", 12}}));
    // Taking also empties the tables; otherwise the same 12 bytes would be handed out twice.
    EXPECT_FALSE(repository.takeDeltas());

    repository.add("lan", FlowTrafficClass::local, bytes(3), true);
    taken = repository.takeDeltas();
    ASSERT_TRUE(taken && taken->local);
    EXPECT_FALSE(taken->remote);
    EXPECT_EQ(inputs(*taken->local), (std::map<std::string, std::int64_t>{{"lan", 3}}));
}

TEST_F(StatisticsRepositoryTest, ExactRemovalFoldsOneDomainIntoOther) {
    repository.add("a.com", FlowTrafficClass::remote, bytes(5), true);
    repository.add("www.a.com", FlowTrafficClass::remote, bytes(6), true);
    repository.add(std::nullopt, FlowTrafficClass::remote, bytes(1), true);
    repository.add("lan", FlowTrafficClass::local, bytes(9), true);
    // Read before the removal, since folding a.com into "Other" adds one more request to the same
    // entry.
    const int otherRequests = repository.perDomainRemote().at(std::nullopt)->refreshRequests;

    repository.removeDomains({{"a.com", false}});
    EXPECT_EQ(inputs(repository.perDomainRemote()), (std::map<std::string, std::int64_t>{{"", 6}, {"www.a.com", 6}}));
    EXPECT_EQ(inputs(repository.perDomainRemoteDelta()),
              (std::map<std::string, std::int64_t>{{"", 6}, {"www.a.com", 6}}));
    EXPECT_EQ(repository.perDomainRemote().at(std::nullopt)->refreshRequests, otherRequests + 1);
    // Tables without the domain are untouched: no "Other" appears there.
    EXPECT_EQ(inputs(repository.perDomainLocal()), (std::map<std::string, std::int64_t>{{"lan", 9}}));
    EXPECT_EQ(inputs(repository.perDomainLocalDelta()), (std::map<std::string, std::int64_t>{{"lan", 9}}));
    EXPECT_EQ(Repository::totalBytes(repository.totalRemote().value), 12);  // totals keep the bytes
}

TEST_F(StatisticsRepositoryTest, ExactRemovalCreatesOtherWhenThereIsNone) {
    repository.add("a.com", FlowTrafficClass::remote, bytes(5, 0, 0, 0, kNow - 900), true);
    repository.removeDomains({{"a.com", false}});
    EXPECT_EQ(inputs(repository.perDomainRemote()), (std::map<std::string, std::int64_t>{{"", 5}}));
    EXPECT_EQ(repository.perDomainRemote().at(std::nullopt)->id, "remote:app.key|");
    // The new entry takes over the activity time of the one folded into it. The time of the
    // removal would make domains idle for 900 seconds look active again.
    EXPECT_EQ(repository.perDomainRemote().at(std::nullopt)->statistics().lastActivity, kNow - 900);
    // A folded increment is stamped with the time of the removal.
    EXPECT_EQ(inputs(repository.perDomainRemoteDelta()), (std::map<std::string, std::int64_t>{{"", 5}}));
    EXPECT_EQ(repository.perDomainRemoteDelta().at(std::nullopt).value.lastActivity, kNow);
}

TEST_F(StatisticsRepositoryTest, SuffixRemovalFoldsADomainAndItsSubdomainsOnly) {
    for (const char* domain : {"example.com", "www.example.com", "a.b.example.com", "myexample.com", "ample.com",
                               "example.com.evil.net"})
        repository.add(std::string(domain), FlowTrafficClass::remote, bytes(1), true);

    repository.removeDomains({{"example.com", true}});
    const std::map<std::string, std::int64_t> expected{
        {"", 3}, {"myexample.com", 1}, {"ample.com", 1}, {"example.com.evil.net", 1}};
    EXPECT_EQ(inputs(repository.perDomainRemote()), expected);
    EXPECT_EQ(inputs(repository.perDomainRemoteDelta()), expected);

    // "ample.com" is a domain of its own, not a tail of "myexample.com".
    repository.removeDomains({{"ample.com", true}});
    // "Other" grows from 3 to 4 by the byte of ample.com itself.
    EXPECT_EQ(inputs(repository.perDomainRemote()),
              (std::map<std::string, std::int64_t>{{"", 4}, {"myexample.com", 1}, {"example.com.evil.net", 1}}));
}

TEST_F(StatisticsRepositoryTest, SuffixMatchingStartsAtALabelBoundary) {
    struct Case {
        const char* key;
        const char* suffix;
        bool folds;
    } cases[] = {
        {"example.com", "example.com", true},     {"www.example.com", "example.com", true},
        {"example.com", "ample.com", false},      {"xample.com", "example.com", false},
        {"www.example.com", ".example.com", true}, {"example.com", ".example.com", false},
        {"example.com", "", false},               {"example.com", "com", true},
        {"example.com.evil.net", "example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((DomainRemoval{c.suffix, true}.matches(std::string(c.key))), c.folds) << c.key << " / " << c.suffix;
    // Traffic without a domain matches no suffix, so "Other" is not folded into itself.
    EXPECT_FALSE((DomainRemoval{"example.com", true}.matches(std::nullopt)));
    EXPECT_FALSE((DomainRemoval{"example.com", false}.matches(std::string("www.example.com"))));
}

TEST_F(StatisticsRepositoryTest, RemovalThatMatchesNothingPlantsNoOther) {
    repository.add("a.com", FlowTrafficClass::remote, bytes(5), true);
    repository.add("lan", FlowTrafficClass::local, bytes(5), true);
    repository.removeDomains({{"b.com", true}, {"c.com", false}});
    // "Other" may be created only once a match is found. Creating it up front would add an empty
    // row to all four tables.
    EXPECT_EQ(repository.perDomainRemote().count(std::nullopt), 0u);
    EXPECT_EQ(repository.perDomainLocal().count(std::nullopt), 0u);
    EXPECT_EQ(repository.perDomainRemoteDelta().count(std::nullopt), 0u);
    EXPECT_EQ(repository.perDomainLocalDelta().count(std::nullopt), 0u);

    // Nothing recorded since the last sample: removal leaves nothing to save.
    repository.takeDeltas();
    // The domain table still holds a.com and folds it, but the increments have just been taken. An
    // "Other" planted among them here would make the next takeDeltas report something to save.
    repository.removeDomains({{"a.com", true}});
    EXPECT_FALSE(repository.takeDeltas());
}

TEST_F(StatisticsRepositoryTest, RemovedDomainNamesArePrivateInTheLog) {
    const LogLevel previous = Log::minimumLevel();
    // Lowered so that debug messages are captured as well; the earlier level is put back right
    // after the removal, because it is shared by the whole process.
    Log::setMinimumLevel(LogLevel::debug);
    LogCapture logs;
    repository.add("secret.example", FlowTrafficClass::remote, bytes(5), true);
    // Two messages are expected because a booking made with true puts the name into both the
    // domain table and the increment table.
    repository.removeDomains({{"secret.example", true}});
    Log::setMinimumLevel(previous);
    EXPECT_TRUE(logs.contains("StatisticsRepository", "Removing domain <private>"));
    EXPECT_TRUE(logs.contains("StatisticsRepository", "Removing domain (delta) <private>"));
    // Goes through all captured messages, so the name may not slip out in some other line either.
    for (const auto& message : logs.messages()) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

TEST_F(StatisticsRepositoryTest, ResetEmptiesDomainsButKeepsDeltasAndRates) {
    repository.add("a.com", FlowTrafficClass::remote, bytes(400), true);
    // Turns the 400 pending bytes into a rate over one second and empties the pending count, so
    // the 8 bytes booked next are pending alone.
    repository.updateRates(1);
    repository.add("a.com", FlowTrafficClass::remote, bytes(8), true);
    repository.reset();
    EXPECT_TRUE(repository.perDomainRemote().empty());
    EXPECT_TRUE(repository.perDomainLocal().empty());
    for (const auto* totals : {&repository.total(), &repository.totalLocal(), &repository.totalRemote()})
        EXPECT_EQ(totals->value, StatisticsStruct{});
    // Three quarters of the 400 bytes a second just measured, plus a quarter of the earlier rate,
    // which was zero.
    EXPECT_EQ(repository.total().inputRate, 300);
    EXPECT_EQ(repository.totalRemote().inputDelta, 8);
    // 400 plus 8: neither the rate update nor the reset touches the increments per domain, so
    // bytes not yet taken survive.
    EXPECT_EQ(inputs(repository.perDomainRemoteDelta()), (std::map<std::string, std::int64_t>{{"a.com", 408}}));

    // Clears the finished rate and the bytes waiting for the next one; bytes left pending would
    // turn up in a rate after the reset.
    repository.resetRates();
    for (const auto* totals : {&repository.total(), &repository.totalLocal(), &repository.totalRemote()}) {
        EXPECT_EQ(totals->inputRate, 0);
        EXPECT_EQ(totals->inputDelta, 0);
    }
}

TEST_F(StatisticsRepositoryTest, TopDomainsAreTheLargestWithEqualTotalsInNameOrder) {
    // Booked before b.com with the same total, so the order expected below cannot come from the
    // order of booking.
    repository.add("c.com", FlowTrafficClass::remote, bytes(5), false);
    repository.add("b.com", FlowTrafficClass::remote, bytes(5), false);
    // All four counts are ranked together: 4 bytes, just under the 5 of the other two, so a limit
    // of three leaves this one out.
    repository.add("a.com", FlowTrafficClass::remote, bytes(1, 1, 1, 1), false);
    repository.add(std::nullopt, FlowTrafficClass::remote, bytes(50), false);
    repository.add("lan", FlowTrafficClass::local, bytes(5), false);
    std::vector<std::string> ids;
    for (const auto& domain : repository.topRemoteDomains(3)) ids.push_back(domain->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"remote:app.key|", "remote:app.key|b.com", "remote:app.key|c.com"}));
    // A limit above the number of entries returns what there is, "Other" included; lan is on the
    // local side and not counted here.
    EXPECT_EQ(repository.topRemoteDomains(10).size(), 4u);
    ASSERT_EQ(repository.topLocalDomains(10).size(), 1u);
    EXPECT_EQ(repository.topLocalDomains(10)[0]->id, "local:app.key|lan");
}

// Fills the remote side with entries placed exactly on and just beyond the cleanup limits, so a
// comparison that is off by one folds the wrong ones.
class StatisticsCleanupTest : public StatisticsRepositoryTest {
protected:
    // 50 named entries: every fifth idle beyond the stale period, every fifth
    // after that below the traffic floor.
    void fill(bool withOther) {
        for (int i = 0; i < 50; ++i) {
            const double last = i % 5 == 0 ? kNow - 7201 : kNow - 7200;
            const std::int64_t size = i % 5 == 1 ? 99999 : 100000 + i;
            // Apart from the small ones the sizes differ by i, so the ranking has no ties at the
            // top: d49.com is the largest with 100049 bytes.
            repository.add("d" + std::to_string(i) + ".com", FlowTrafficClass::remote, bytes(size, 0, 0, 0, last),
                           false);
        }
        // The extra entry makes 51, one above the limit of 50 that the first two tests use, so
        // this flag decides whether anything is folded there.
        if (withOther) repository.add(std::nullopt, FlowTrafficClass::remote, bytes(7), false);
    }
    static std::int64_t sum(const Repository::DomainTable& table) {
        std::int64_t total = 0;
        for (const auto& [key, entry] : table) total += Repository::totalBytes(entry->statistics());
        return total;
    }
};

TEST_F(StatisticsCleanupTest, ATableWithinTheLimitOnlyGainsAnEmptyOther) {
    fill(false);
    // The numbers are the traffic floor in bytes, the number of entries allowed and the idle
    // seconds allowed. Exactly 50 entries are within the limit, so the 10 stale and 10 small ones
    // stay.
    const auto cleaned = repository.cleanUp(repository.perDomainRemote(), true, 100000, 50, 7200);
    EXPECT_EQ(cleaned.size(), 51u);
    ASSERT_EQ(cleaned.count(std::nullopt), 1u);
    EXPECT_EQ(cleaned.at(std::nullopt)->statistics(), StatisticsStruct{});
    EXPECT_EQ(cleaned.at(std::nullopt)->id, "remote:app.key|");
}

TEST_F(StatisticsCleanupTest, OverTheLimitSmallAndStaleEntriesFoldIntoOther) {
    fill(true);
    const auto before = sum(repository.perDomainRemote());
    const auto cleaned = repository.cleanUp(repository.perDomainRemote(), true, 100000, 50, 7200);
    // 10 stale (idle 7201 s) and 10 small (99999 bytes) folded; idle for exactly
    // 7200 s or exactly 100000 bytes is neither.
    EXPECT_EQ(cleaned.size(), 31u);
    // Remainder 0 marks a stale entry and 1 a small one; the 30 others stay, which with "Other"
    // makes 31.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(cleaned.count("d" + std::to_string(i) + ".com"), i % 5 > 1 ? 1u : 0u) << i;
    // Folding moves bytes and drops none: the sum over all entries is the same as before.
    EXPECT_EQ(sum(cleaned), before);
    // At least one request for each of the 20 entries folded in; further requests do not matter.
    EXPECT_GE(cleaned.at(std::nullopt)->refreshRequests, 20);
}

TEST_F(StatisticsCleanupTest, KeepsOnlyTheLargestEntries) {
    fill(true);
    const auto before = sum(repository.perDomainRemote());
    repository.cleanUpDomains(0, 5, 1e9);  // nothing small or stale: the ranking decides
    // Read back from the repository, since cleanUpDomains works on the repository's own tables and
    // returns no copy to look at.
    const auto& cleaned = repository.perDomainRemote();
    // The five largest and "Other", which does not use up one of the five places.
    EXPECT_EQ(cleaned.size(), 6u);
    // d46 holds 99999 bytes.
    for (int i : {49, 48, 47, 45, 44}) {
        EXPECT_EQ(cleaned.count("d" + std::to_string(i) + ".com"), 1u) << i;
    }
    EXPECT_EQ(sum(cleaned), before);
    // Cleanup regroups entries and leaves the running total alone, so the two still agree.
    EXPECT_EQ(Repository::totalBytes(repository.totalRemote().value), before);
    // The local side is cleaned too.
    EXPECT_EQ(repository.perDomainLocal().size(), 1u);
}

TEST_F(StatisticsCleanupTest, AZeroLimitKeepsOneEntry) {
    fill(false);
    // The floor of 0 and the huge idle time rule nothing out, so the limit alone decides. It acts
    // as if it were one: d49.com stays and the other 49 go into "Other".
    const auto cleaned = repository.cleanUp(repository.perDomainRemote(), true, 0, 0, 1e9);
    EXPECT_EQ(cleaned.size(), 2u);
    EXPECT_EQ(cleaned.count("d49.com"), 1u);
}

TEST_F(StatisticsRepositoryTest, DebugDescriptionListsTotalsAndDomains) {
    repository.add("a.com", FlowTrafficClass::remote, bytes(1, 2, 3, 4, 12.5), false);
    repository.add(std::nullopt, FlowTrafficClass::loopback, bytes(7, 0, 0, 0, 0), false);
    // The total takes the later of the two activity times, 12.5, and counts the domains of both
    // sides. The entry without a domain is listed as "Others", and the number in brackets comes
    // from the fake entry's description.
    EXPECT_EQ(repository.debugDescription(),
              "Total I:8 O:2 IF:3 OF:4 last:12.5\n2 domain(s).\n"
              "Local I:7 O:0 IF:0 OF:0 last:0.0\n1 domain(s).\n\nOthers [7]"
              "Remote I:1 O:2 IF:3 OF:4 last:12.5\n1 domain(s).\n\na.com [1]");
}

}  // namespace
}  // namespace kestovar
