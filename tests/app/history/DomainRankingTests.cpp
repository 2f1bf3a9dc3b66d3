// Which domains a destination bucket keeps and what folds into the nameless rows.
#include <gtest/gtest.h>

#include <SQLiteCpp/Exception.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/history/DomainRanking.h"

namespace kestovar::testing {
namespace {

// Checks how summed traffic samples are ranked by domain and how those past the cutoff fold into
// nameless rows. Samples are first added up per application, domain and session in a RollupSums,
// with a function naming each domain's side. A DomainRanking is then built from the sums, and
// rows() applies a cutoff to it. The table of cases covers ties, grouping and missing ids, while
// the later tests cover reuse of one ranking and sums that overflow.
constexpr std::int64_t rankingLocalOthers = 1;
constexpr std::int64_t rankingRemoteOthers = 2;

struct RankingSample {
    std::optional<std::int64_t> app;
    std::optional<std::int64_t> domain;
    std::optional<std::int64_t> session;
    SampleCounters counters;
};

// Domains 100.. are remote, 200.. local, 300.. have a side of neither kind,
// 400.. no side (no domain row).
std::optional<std::int64_t> rankingSideOf(std::optional<std::int64_t> domain) {
    // Gives 1 for remote, 0 for local and 7 for a side that is neither. The two nameless ids have
    // a side as well, so their own traffic is ranked along with the named domains of that side.
    if (!domain) return std::nullopt;
    if (*domain == rankingRemoteOthers || (*domain >= 100 && *domain < 200)) return 1;
    if (*domain == rankingLocalOthers || (*domain >= 200 && *domain < 300)) return 0;
    if (*domain >= 300 && *domain < 400) return 7;
    return std::nullopt;
}

RollupSums rankingSums(const std::vector<RankingSample>& samples) {
    RollupSums sums;
    for (const auto& s : samples) sums.add(RollupKey{s.app, s.domain, s.session}, s.counters, rankingSideOf);
    return sums;
}

// Puts the bytes in the first counter only, so a row's total equals the number written in the
// case.
SampleCounters in(std::int64_t bytes) { return {bytes, 0, 0, 0}; }

struct RankingCase {
    const char* name;
    std::int64_t cutoff;
    std::vector<RankingSample> samples;
    std::vector<RollupRow> expected;  // in key order
};

// With cutoff 2, totals of 50, 40, 40, 30, 30 and 10 keep the first three, and the rest fold into
// 30 + 30 + 10 = 70. Local and remote are ranked apart too: with cutoff 1, remote keeps 9 and
// local keeps 3.
TEST(DomainRanking, KeepsTheTopRanksAndFoldsTheRestPerApplicationSessionAndSide) {
    const std::vector<RankingCase> cases{
        {"equal totals share a rank, so a tie at the cutoff keeps every tied domain",
         2,
         {{1, 101, 5, in(50)}, {1, 102, 5, in(40)}, {1, 103, 5, in(40)}, {1, 104, 5, in(30)}, {1, 105, 5, in(30)},
          {1, 106, 5, in(10)}},
         {{{1, rankingRemoteOthers, 5}, in(70)},
          {{1, 101, 5}, in(50)},
          {{1, 102, 5}, in(40)},
          {{1, 103, 5}, in(40)}}},
        {"the rank follows the sum of all four counters",
         1,
         {{1, 101, 5, {10, 0, 0, 0}}, {1, 102, 5, {0, 4, 4, 4}}},
         {{{1, rankingRemoteOthers, 5}, {10, 0, 0, 0}}, {{1, 102, 5}, {0, 4, 4, 4}}}},
        {"local and remote fold into their own nameless rows",
         1,
         {{1, 101, 5, in(9)}, {1, 102, 5, in(8)}, {1, 201, 5, in(3)}, {1, 202, 5, in(2)}, {1, 203, 5, in(1)}},
         {{{1, rankingLocalOthers, 5}, in(3)},
          {{1, rankingRemoteOthers, 5}, in(8)},
          {{1, 101, 5}, in(9)},
          {{1, 201, 5}, in(3)}}},
        {"applications and sessions are ranked apart",
         1,
         {{1, 101, 5, in(9)}, {1, 102, 5, in(8)}, {1, 102, 6, in(1)}, {2, 103, 5, in(1)}},
         {{{1, rankingRemoteOthers, 5}, in(8)}, {{1, 101, 5}, in(9)}, {{1, 102, 6}, in(1)}, {{2, 103, 5}, in(1)}}},
        {"a folded row equal to a kept one stays a row of its own",
         1,
         {{1, rankingRemoteOthers, 5, in(30)}, {1, 101, 5, in(10)}, {1, 102, 5, in(20)}},
         {{{1, rankingRemoteOthers, 5}, in(30)}, {{1, rankingRemoteOthers, 5}, in(30)}}},
        {"samples of one key from several buckets are summed before ranking",
         1,
         {{1, 101, 5, in(5)}, {1, 102, 5, in(9)}, {1, 101, 5, in(6)}},
         {{{1, rankingRemoteOthers, 5}, in(9)}, {{1, 101, 5}, in(11)}}},
        {"missing ids group together and sort first",
         1,
         {{std::nullopt, 101, std::nullopt, in(4)}, {std::nullopt, 102, std::nullopt, in(3)}, {1, 101, 5, in(1)}},
         {{{std::nullopt, rankingRemoteOthers, std::nullopt}, in(3)},
          {{std::nullopt, 101, std::nullopt}, in(4)},
          {{1, 101, 5}, in(1)}}},
        {"a side that is neither local nor remote folds into no domain",
         1,
         {{1, 301, 5, in(4)}, {1, 302, 5, in(3)}, {1, 401, 5, in(2)}, {1, 402, 5, in(1)}},
         {{{1, std::nullopt, 5}, in(3)}, {{1, std::nullopt, 5}, in(1)}, {{1, 301, 5}, in(4)}, {{1, 401, 5}, in(2)}}},
        {"a cutoff below one folds everything",
         -1,
         {{1, 101, 5, in(4)}, {1, 102, 5, in(3)}},
         {{{1, rankingRemoteOthers, 5}, in(7)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RollupSums sums = rankingSums(c.samples);
        const DomainRanking ranking(sums);
        auto rows = ranking.rows(c.cutoff, rankingLocalOthers, rankingRemoteOthers);
        // Two rows of one key in either order are the same result.
        auto expected = c.expected;
        // A kept nameless row and a folded one can share a key, as in the case with two rows of
        // 30. Comparing the counters as well gives such pairs a fixed order.
        const auto byKeyThenCounters = [](const RollupRow& a, const RollupRow& b) {
            return std::tie(a.key.appId, a.key.domainId, a.key.sessionId, a.counters) <
                   std::tie(b.key.appId, b.key.domainId, b.key.sessionId, b.counters);
        };
        // Checked before the sort below, which would hide rows returned out of key order. Only the
        // key counts here, as rows of one key may come in either order.
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const RollupRow& a, const RollupRow& b) {
            return std::tie(a.key.appId, a.key.domainId, a.key.sessionId) <
                   std::tie(b.key.appId, b.key.domainId, b.key.sessionId);
        }));
        std::sort(rows.begin(), rows.end(), byKeyThenCounters);
        std::sort(expected.begin(), expected.end(), byKeyThenCounters);
        EXPECT_EQ(rows, expected);
    }
}

TEST(DomainRanking, OneRankingServesSeveralCutoffs) {
    // A destination rolled up already: its day bucket gets the same traffic with the day's cutoff.
    const RollupSums sums = rankingSums(
        {{1, 101, 5, in(40)}, {1, 102, 5, in(30)}, {1, 103, 5, in(20)}, {1, 104, 5, in(10)}});
    const DomainRanking ranking(sums);
    // Three kept domains and one folded row make 4. With cutoff 1 the same ranking folds 30 + 20 +
    // 10 = 60, so the first call must not have changed it.
    EXPECT_EQ(ranking.rows(3, rankingLocalOthers, rankingRemoteOthers).size(), 4u);
    EXPECT_EQ(ranking.rows(1, rankingLocalOthers, rankingRemoteOthers),
              (std::vector<RollupRow>{{{1, rankingRemoteOthers, 5}, in(60)}, {{1, 101, 5}, in(40)}}));
}

TEST(DomainRanking, SumsThatLeaveSixtyFourBitsFailLikeSql) {
    // One below the largest value: adding 1 still fits, adding 2 doesn't.
    const auto big = std::numeric_limits<std::int64_t>::max() - 1;
    RollupSums sums;
    sums.add(RollupKey{1, 101, 5}, in(big), rankingSideOf);
    // Here the overflow is in a single counter of one key, so it shows while the samples are being
    // added.
    EXPECT_THROW(sums.add(RollupKey{1, 101, 5}, in(2), rankingSideOf), SQLite::Exception);
    RollupSums wide;
    wide.add(RollupKey{1, 101, 5}, {big, 2, 0, 0}, rankingSideOf);
    // Each counter fits by itself, so add() accepts them. The total of the four, which decides the
    // rank, does not fit.
    EXPECT_THROW(DomainRanking{wide}, SQLite::Exception);
    RollupSums folded;
    folded.add(RollupKey{1, 101, 5}, in(big), rankingSideOf);
    folded.add(RollupKey{1, 102, 5}, in(big), rankingSideOf);
    folded.add(RollupKey{1, 103, 5}, in(big), rankingSideOf);
    // Each domain's total fits, but cutoff 0 folds all three into one row, and two of them already
    // exceed the range.
    EXPECT_THROW(DomainRanking{folded}.rows(0, rankingLocalOthers, rankingRemoteOthers), SQLite::Exception);
}

}  // namespace
}  // namespace kestovar::testing
