// The intents' values from raw integers and their four-character codes.
#include <gtest/gtest.h>

#include "app/shell/RemoteControl.h"
#include "app/shell/bus/IntentCodes.h"

namespace kestovar {
namespace {

// Checks the conversions between the intents' raw integers, their enum values and the packed
// four-character codes. One table sends the same raw number through three range checks, each with
// an upper bound of its own; the others go from value to code and back. A value without a
// counterpart gives nothing on the way to a code and unknown on the way back.
TEST(IntentCodes, RawValuesOutOfRangeGiveNothing) {
    struct Case {
        std::int64_t raw;
        bool responseCode, filterState, profileType;
    };
    // The largest accepted values are 6, 4 and 3. The last row, 2 to the power of 32, has only
    // zeros in its low 32 bits: a range check made after narrowing would take it for 0 and accept
    // it.
    for (const auto& c : std::vector<Case>{{0, true, true, true},
                                           {3, true, true, true},
                                           {4, true, true, false},
                                           {5, true, false, false},
                                           {6, true, false, false},
                                           {7, false, false, false},
                                           {-1, false, false, false},
                                           {std::int64_t{1} << 32, false, false, false}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(intentResponseCodeFromRaw(c.raw).has_value(), c.responseCode);
        EXPECT_EQ(filterStateIntentFromRaw(c.raw).has_value(), c.filterState);
        EXPECT_EQ(profileTypeIntentFromRaw(c.raw).has_value(), c.profileType);
    }
}

TEST(IntentCodes, ValuesMapOntoTheRemoteControlCodesBothWays) {
    // The codes are written out as numbers, so that a changed constant in the code under test
    // shows up here.
    const std::vector<std::pair<FilterStateIntent, std::uint32_t>> states{
        {FilterStateIntent::off, 0x6F666620u},
        {FilterStateIntent::on, 0x6F6E2020u},
        {FilterStateIntent::offRemembered, 0x6F666672u},
        {FilterStateIntent::onRemembered, 0x6F6E7220u}};
    for (auto [state, code] : states) {
        EXPECT_EQ(filterStateCodeOf(state), code);
        EXPECT_EQ(filterStateIntentOf(code), state);
    }
    const std::vector<std::pair<ProfileTypeIntent, std::uint32_t>> types{
        {ProfileTypeIntent::none, 0x6E6F6E65u},
        {ProfileTypeIntent::automatic, 0x6175746Fu},
        {ProfileTypeIntent::manual, 0x6D616E75u}};
    for (auto [type, code] : types) {
        EXPECT_EQ(profileTypeCodeOf(type), code);
        EXPECT_EQ(profileTypeIntentOf(code), type);
    }
    EXPECT_EQ(filterStateCodeOf(FilterStateIntent::unknown), std::nullopt);
    EXPECT_EQ(profileTypeCodeOf(ProfileTypeIntent::unknown), std::nullopt);
    // Codes are compared with their letter case, and a filter state's code is no profile type's.
    EXPECT_EQ(filterStateIntentOf(fourCharCode("ON  ")), FilterStateIntent::unknown);
    EXPECT_EQ(profileTypeIntentOf(FilterStateCode::on), ProfileTypeIntent::unknown);
}

}  // namespace
}  // namespace kestovar
