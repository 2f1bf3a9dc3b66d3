#pragma once
// Whether what a log capture holds is lines a reader of the log can trust
// after outside text went into them: each message one line, none longer than
// a bound, and the line the test looks for among them.
//
//     LogCapture capture;
//     feed(hugeNameWithALineBreak);
//     EXPECT_TRUE(testing::boundedSingleLines(capture, "Created profile "));
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar::testing {

// A line with a few outside fields in it, each escaped and cut, and the program's own words.
inline constexpr std::size_t kBoundedLogLine = 4 * kOutsideTextLimit + 200;

// Every captured message is one line shorter than `bound` bytes, and one of them contains `expected`.
inline ::testing::AssertionResult boundedSingleLines(const LogCapture& capture, std::string_view expected,
                                                     std::size_t bound = kBoundedLogLine) {
    // A failure shows the start of the message, not megabytes of it.
    const auto shown = [](const std::string& message) { return message.substr(0, 300); };
    bool seen = false;
    for (const auto& message : capture.messages()) {
        if (message.size() >= bound)
            return ::testing::AssertionFailure() << message.size() << " bytes, not under " << bound << ": "
                                                 << shown(message);
        if (message.find_first_of("\n\r") != std::string::npos)
            return ::testing::AssertionFailure() << "a line break in: " << shown(message);
        seen = seen || message.find(expected) != std::string::npos;
    }
    if (!seen) return ::testing::AssertionFailure() << "no line contains \"" << expected << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace kestovar::testing
