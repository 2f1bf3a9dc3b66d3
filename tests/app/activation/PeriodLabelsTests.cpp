#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/activation/PeriodLabels.h"
#include "platform/bundle/Localized.h"

namespace kestovar {
namespace {

// The only test in this program that reads the labels: they are made once, on first read.
TEST(PeriodLabels, AreLocalizedOnceWithTheirTranslatorComments) {
    std::map<std::string, std::string> comments;
    setLocalizationTranslator([&](std::string_view text, std::string_view comment) {
        comments[std::string(text)] = std::string(comment);
        return "[" + std::string(text) + "]";
    });
    EXPECT_EQ(automaticProfileLabel(), "[Automatic]");
    EXPECT_EQ(forcedOffLabel(), "[Off]");
    EXPECT_EQ(comments["Automatic"],
              "Label for auto profile (ie no profile manually selected) in a programmed activation period");
    EXPECT_EQ(comments["Off"], "Label for forced off scheduling periods");

    setLocalizationTranslator({});
    EXPECT_EQ(automaticProfileLabel(), "[Automatic]");
    EXPECT_EQ(&forcedOffLabel(), &forcedOffLabel());
}

}  // namespace
}  // namespace kestovar
