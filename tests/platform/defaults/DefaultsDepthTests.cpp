// Nesting limits of defaults: a file nested far deeper than any value we write
// (valid JSON all the same) must not take the stack of every program that
// reads it at start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/defaults/DefaultsFile.h"
#include "platform/defaults/PlistJson.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "tests/platform/core/SmallStack.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/Files.h"

namespace kestovar {
namespace {

using json = nlohmann::json;
using testing::ScopedConfigDir;

constexpr std::string_view kDepthDomain = "local.kestovar.DepthTests";
constexpr int kVeryDeep = 50'000;
// A walk per level of the deep files would need megabytes; reading the deepest
// value we write needs a little (sanitizers make frames several times larger).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStack = 2 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kSmallStack = 2 * 1024 * 1024;
#else
constexpr std::size_t kSmallStack = 256 * 1024;
#endif
#else
constexpr std::size_t kSmallStack = 256 * 1024;
#endif

std::string repeated(std::string_view piece, int times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Arrays nested `levels` deep around one value, built without recursion.
json nestedArrays(std::size_t levels, json inner = 1) {
    json value = std::move(inner);
    for (std::size_t i = 0; i < levels; ++i) {
        json outer = json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// The deepest form the file can take for a value of `depth`: dictionaries whose
// keys need the "$dict" wrapper, down to a tagged date.
PlistValue nestedTaggedDictionaries(std::size_t depth) {
    PlistValue value(Date::sinceReferenceDate(1));
    for (std::size_t level = 1; level < depth; ++level) value = PlistValue(PlistDictionary{{"$key", std::move(value)}});
    return value;
}

TEST(PlistDepth, CountsTheLevelsOfTheDeepestValue) {
    EXPECT_EQ(plistDepth(PlistValue(1)), 1u);
    EXPECT_EQ(plistDepth(PlistValue(PlistArray{})), 1u);
    EXPECT_EQ(plistDepth(PlistValue(PlistArray{1, 2})), 2u);
    EXPECT_EQ(plistDepth(PlistValue(PlistDictionary{{"a", 1}, {"b", PlistArray{PlistArray{}}}})), 3u);
    EXPECT_EQ(plistDepth(nestedTaggedDictionaries(kMaxPlistDepth)), kMaxPlistDepth);
}

TEST(PlistDepth, DecodingStopsAtTheLimit) {
    std::string error;
    auto atLimit = plistFromJson(nestedArrays(kMaxPlistDepth - 1), &error);
    ASSERT_TRUE(atLimit) << error;
    EXPECT_EQ(plistDepth(*atLimit), kMaxPlistDepth);

    // The "$dict" wrapper and tags add no level of their own.
    const PlistValue tagged = nestedTaggedDictionaries(kMaxPlistDepth);
    EXPECT_EQ(plistFromJson(json::parse(plistToJson(tagged).dump()), &error), tagged) << error;

    for (std::size_t levels : {std::size_t(kMaxPlistDepth), std::size_t(kVeryDeep)}) {
        error.clear();
        EXPECT_FALSE(plistFromJson(nestedArrays(levels), &error)) << levels;
        EXPECT_EQ(error, "nested more than 128 levels deep") << levels;
    }
}

TEST(UserDefaultsDepth, AFileNestedTooDeeplyIsKeptAsideAndTheStoreStartsEmpty) {
    const std::string shapes[] = {
        "{\"Deep\": " + repeated("[", kVeryDeep) + repeated("]", kVeryDeep) + "}",
        "{\"Deep\": " + repeated("{\"a\": ", kVeryDeep) + "1" + repeated("}", kVeryDeep) + "}",
        "{\"Deep\": " + repeated("{\"$dict\": {\"$a\": ", kVeryDeep / 2) + "[]" + repeated("}}", kVeryDeep / 2) +
            ", \"Plain\": 1}",
    };
    for (const auto& text : shapes) {
        ScopedConfigDir config;
        const auto path = config.path() / (std::string(kDepthDomain) + ".json");
        std::ofstream(path) << text;

        LogCapture capture;
        // On a worker's small stack, so that any walk of the file per level of
        // its nesting (the parser's included) fails here.
        std::optional<UserDefaults> defaults;
        testing::runOnStackOf(kSmallStack, [&] {
            defaults.emplace(kDepthDomain);
            EXPECT_TRUE(defaults->persistentValues().empty());
        });
        EXPECT_TRUE(capture.contains("is corrupt (nested more than 258 levels deep)")) << text.substr(0, 40);
        const auto aside = testing::corruptCopies(path);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testing::fileContents(aside[0]), text);  // kept whole for whoever looks into it
        EXPECT_FALSE(std::filesystem::exists(path));

        EXPECT_TRUE(defaults->set("After", 2));
        EXPECT_EQ(json::parse(testing::fileContents(path)), (json{{"After", 2}}));
    }
}

TEST(UserDefaultsDepth, ADeepFileWrittenWhileRunningKeepsTheKnownValues) {
    ScopedConfigDir config;
    UserDefaults defaults(kDepthDomain);
    ASSERT_TRUE(defaults.set("Keep", 1));
    const std::string deep = "{\"Keep\": " + repeated("[", kVeryDeep) + repeated("]", kVeryDeep) + "}";
    std::ofstream(defaults.filePath()) << deep;
    // The next write (or the watcher, whichever comes first) sets the file aside
    // and rebuilds it from what this process knew.
    EXPECT_TRUE(defaults.set("New", 2));
    EXPECT_EQ(json::parse(testing::fileContents(defaults.filePath())), (json{{"Keep", 1}, {"New", 2}}));
    EXPECT_EQ(defaults.integerValue("Keep"), 1);
    const auto aside = testing::corruptCopies(defaults.filePath());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::fileContents(aside[0]), deep);
}

TEST(UserDefaultsDepth, ValuesDeeperThanTheLimitAreNeverWritten) {
    ScopedConfigDir config;
    UserDefaults defaults(kDepthDomain);
    ASSERT_TRUE(defaults.set("Keep", 1));
    const std::string before = testing::fileContents(defaults.filePath());

    LogCapture capture;
    EXPECT_FALSE(defaults.set("Deep", nestedTaggedDictionaries(kMaxPlistDepth + 1)));
    EXPECT_TRUE(capture.contains("Not storing Deep in"));
    EXPECT_TRUE(capture.contains("nested 129 levels deep, more than 128"));
    EXPECT_EQ(defaults.object("Deep"), std::nullopt);
    EXPECT_EQ(testing::fileContents(defaults.filePath()), before);

    // The deepest value that may be stored is read back from the file, in its
    // deepest form, by a fresh reader.
    const PlistValue deepest = nestedTaggedDictionaries(kMaxPlistDepth);
    ASSERT_TRUE(defaults.set("Deep", deepest));
    testing::runOnStackOf(kSmallStack, [&] {
        auto object = DefaultsFile(defaults.filePath()).load();
        ASSERT_TRUE(object);
        ASSERT_TRUE(object->contains("Deep"));
        std::string error;
        EXPECT_EQ(plistFromJson((*object)["Deep"], &error), deepest) << error;
    });
    EXPECT_TRUE(testing::corruptCopies(defaults.filePath()).empty());
}

}  // namespace
}  // namespace kestovar
