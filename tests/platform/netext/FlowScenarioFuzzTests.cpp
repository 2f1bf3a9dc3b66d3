// Mutated scenarios into the reader: each must give a scenario or a
// FlowScenarioError, never a crash or another exception.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/netext/FlowScenario.h"

namespace kestovar {
namespace {

// Tokens that reach the edges of the reader: numbers no double or integer holds, odd escapes.
const char* const scenarioFuzzTokens[] = {"1e400", "-1e400", "18446744073709551616", "-0", "0.5", "1e-400", "\"\\u0000\"",
                                          "\"\\ud800\"", "null", "[]", "{}", "\"\xff\"", ",", ":", "\"[::1]:0\"", "99999"};

std::string mutateScenario(std::string text, std::mt19937& rng) {
    int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        std::size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 5) {
            case 0:  // overwrite one character
                if (!text.empty()) text[at] = static_cast<char>(rng() % 128);
                break;
            case 1:  // delete a short run
                if (!text.empty()) text.erase(at, 1 + rng() % 8);
                break;
            case 2:  // insert a token
                text.insert(at, scenarioFuzzTokens[rng() % std::size(scenarioFuzzTokens)]);
                break;
            case 3: {  // replace a number with a token
                auto digit = text.find_first_of("0123456789", at);
                if (digit != std::string::npos) {
                    auto end = text.find_first_not_of("0123456789.e-", digit);
                    text.replace(digit, (end == std::string::npos ? text.size() : end) - digit,
                                 scenarioFuzzTokens[rng() % 6]);
                }
                break;
            }
            case 4:  // truncate
                text.resize(at);
                break;
        }
    }
    return text;
}

TEST(FlowScenarioFuzz, MutatedScenariosAreReadOrRefused) {
    std::ifstream in(KESTOVAR_DEMO_SCENARIO, std::ios::binary);
    std::ostringstream demo;
    demo << in.rdbuf();
    const std::string seed = demo.str();
    ASSERT_FALSE(seed.empty());
    std::mt19937 rng(36);
    int accepted = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = mutateScenario(seed, rng);
        try {
            FlowScenario::parse(text, "fuzz.json");
            ++accepted;
        } catch (const FlowScenarioError&) {
            ++refused;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected " << other.what() << " for:\n" << text;
        }
    }
    // Both outcomes occur: the mutations reach past the JSON reader into the checks.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace kestovar
