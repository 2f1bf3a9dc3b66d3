#include <gtest/gtest.h>

#include "platform/core/Date.h"

using namespace kestovar;

TEST(Date, ReferenceDateConversions) {
    EXPECT_EQ(Date::sinceUnixEpoch(978307200.0).timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date::sinceReferenceDate(0).iso8601(), "2001-01-01T00:00:00.000Z");
    EXPECT_EQ(Date::sinceReferenceDate(-0.5).iso8601(), "2000-12-31T23:59:59.500Z");
    EXPECT_LT(Date::distantPast(), Date::sinceUnixEpoch(0));
    EXPECT_GT(Date::distantFuture(), Date::sinceUnixEpoch(4102444800.0));
}
