// The engine's answers become the platform's verdicts, and every verdict asks
// for reports at the highest frequency.
#include <gtest/gtest.h>

#include "extension/provider/ProviderVerdicts.h"

namespace kestovar {
namespace {

// One row: the engine's answer and the kind it must become for a new flow and for data. The two
// are separate because different functions make them.
struct Answer {
    FlowVerdict engine;
    NEFilterVerdictKind newFlow;
    NEFilterVerdictKind data;
};

class ProviderVerdicts : public ::testing::TestWithParam<Answer> {};

void expectReporting(const NEFilterVerdict& verdict) {
    EXPECT_TRUE(verdict.shouldReport());
    EXPECT_EQ(verdict.statisticsReportFrequency(), NEFilterReportFrequency::high);
}

TEST_P(ProviderVerdicts, MapTheEngineAnswer) {
    const auto& row = GetParam();
    const auto newFlow = newFlowVerdict(row.engine);
    EXPECT_EQ(newFlow.kind(), row.newFlow);
    expectReporting(newFlow);
    // The count of bytes read, 37, must have no influence on the kind; what it does to the sizes
    // is tested separately below.
    const auto data = dataVerdict(row.engine, 37);
    EXPECT_EQ(data.kind(), row.data);
    expectReporting(data);
}

// `ask` has to let the flow pass, since neither platform verdict here can express a question. The
// last row casts 9, a value with no named answer in this table, to show that an unknown answer
// falls back to allow and not to drop.
INSTANTIATE_TEST_SUITE_P(
    EveryAnswer, ProviderVerdicts,
    ::testing::Values(Answer{FlowVerdict::needsMoreData, NEFilterVerdictKind::filterData, NEFilterVerdictKind::filterData},
                      Answer{FlowVerdict::block, NEFilterVerdictKind::drop, NEFilterVerdictKind::drop},
                      Answer{FlowVerdict::allow, NEFilterVerdictKind::allow, NEFilterVerdictKind::allow},
                      Answer{FlowVerdict::ask, NEFilterVerdictKind::allow, NEFilterVerdictKind::allow},
                      Answer{static_cast<FlowVerdict>(9), NEFilterVerdictKind::allow, NEFilterVerdictKind::allow}));

TEST(ProviderVerdictSizes, ANewFlowPeeksBothWaysAndDataPassesWhatWasReadAndPeeksFurther) {
    const auto newFlow = newFlowVerdict(FlowVerdict::needsMoreData);
    EXPECT_TRUE(newFlow.filterInbound());
    EXPECT_TRUE(newFlow.filterOutbound());
    EXPECT_EQ(newFlow.peekInboundBytes(), 4096u);
    EXPECT_EQ(newFlow.peekOutboundBytes(), 4096u);
    // The pass count follows the bytes read exactly and the peek stays fixed: reading 0 passes 0
    // yet still asks for 16384, and 70000 is passed whole although it exceeds the peek size.
    for (std::size_t read : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{70000}}) {
        const auto data = dataVerdict(FlowVerdict::needsMoreData, read);
        EXPECT_EQ(data.passBytes(), read);
        EXPECT_EQ(data.peekBytes(), 16384u);
    }
    expectReporting(reportingAllowVerdict());
    EXPECT_EQ(reportingAllowVerdict().kind(), NEFilterVerdictKind::allow);
    expectReporting(reportingDropVerdict());
    EXPECT_EQ(reportingDropVerdict().kind(), NEFilterVerdictKind::drop);
}

}  // namespace
}  // namespace kestovar
