#pragma once
// A repository on a settings folder and a key of the test's own, and key
// stores that fail on cue.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "app/domains/DomainRepository.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::testing {

// Hands out a fixed key, or fails as a missing secret service does while `failures` lasts.
class ScriptedKeyStore : public SecretKeyStore {
public:
    explicit ScriptedKeyStore(SecretKey key, int failures = 0) : key_(key), failures_(failures) {}
    SecretKeyOutcome loadOrCreate() override {
        ++calls;
        if (failures_ > 0) {
            --failures_;
            return SecretKeyOutcome{std::nullopt, false, "locked", true};
        }
        return SecretKeyOutcome{key_, false, {}};
    }
    std::string location() const override { return "script"; }
    int calls = 0;

private:
    SecretKey key_;
    int failures_;
};

inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string uniqueSuite() {
    static std::atomic<int> next{0};
    return "test.domains.suite" + std::to_string(++next);
}

}  // namespace kestovar::testing
