#pragma once
// A real configuration store in a temporary folder with the default profile
// and the groups in place (a profile manager made them), for the Profiles
// pane's and the name sheet's tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ProfileEditSession.h"
#include "app/profiles/ProfileManager.h"
#include "tests/support/TempDir.h"

namespace kestovar::ui::test {

class ProfilesTestStore {
public:
    ProfilesTestStore();
    ~ProfilesTestStore();

    const std::shared_ptr<ConfigurationStore>& store() const { return store_; }
    // A manual profile written to the store; its id.
    std::int64_t addStoredProfile(const std::string& name);
    std::optional<Profile> storedProfile(const std::string& name) const;
    std::int64_t defaultProfileId() const;
    // A fresh edit session on what the store holds now.
    std::unique_ptr<ProfileEditSession> loadSession(std::optional<std::int64_t> current) const;
    // Every commit of the store fails while on (the store stays open).
    void failCommits(bool fail);

private:
    kestovar::testing::TempDir dir_;
    std::shared_ptr<ConfigurationStore> store_;
    std::unique_ptr<ProfileManager> manager_;
};

}  // namespace kestovar::ui::test
