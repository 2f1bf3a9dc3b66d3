/*
 * Backs the pane's tests with a real store whose changes and reads go through store sessions.
 * Writing a profile is followed by processAll, so that work queued by the write is done before the
 * test goes on, while reads wait for their block and hand back copies. The manager is created on
 * the open store and has to be gone before the store is closed and flushed.
 */
#include "tests/app/ui/preferences/profiles/ProfilesPaneTestStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <variant>

#include "app/profiles/ProfileNames.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {

ProfilesTestStore::ProfilesTestStore() : store_(ConfigurationStore::inFolder(dir_.path())) {
    manager_ = std::make_unique<ProfileManager>(store_);
    EXPECT_FALSE(manager_->initializationError());
    processAll();
}

ProfilesTestStore::~ProfilesTestStore() {
    processAll();
    manager_.reset();
    store_->close();
    store_->flush();
}

std::int64_t ProfilesTestStore::addStoredProfile(const std::string& name) {
    const StoreOutcome failure = store_->edit([&](StoreSession& session) {
        EXPECT_TRUE(manager_->createProfile(name, {}, session)) << name;
    });
    EXPECT_FALSE(failure) << (failure ? failure->description : "");
    processAll();
    // value() throws if the profile did not reach the store, so a test cannot go on with a made-up
    // id.
    return storedProfile(name).value().profileId;
}

std::optional<Profile> ProfilesTestStore::storedProfile(const std::string& name) const {
    std::optional<Profile> found;
    // Capturing the local by reference is sound because the call returns after the block has run.
    store_->performAndWait([&](StoreSession& session) { found = Profile::find(name, session); });
    return found;
}

std::int64_t ProfilesTestStore::defaultProfileId() const { return storedProfile(noProfileName).value().profileId; }

std::unique_ptr<ProfileEditSession> ProfilesTestStore::loadSession(std::optional<std::int64_t> current) const {
    auto loaded = ProfileEditSession::load(*store_, current);
    if (auto* error = std::get_if<StoreError>(&loaded)) {
        ADD_FAILURE() << "load: " << error->description;
        return nullptr;
    }
    return std::make_unique<ProfileEditSession>(std::move(std::get<ProfileEditSession>(loaded)));
}

void ProfilesTestStore::failCommits(bool fail) {
    store_->performAndWait([fail](StoreSession& session) {
        if (fail) {
            // A commit hook that returns non-zero makes SQLite turn the commit into a rollback; a
            // null hook takes it away again.
            sqlite3_commit_hook(session.db().getHandle(), [](void*) { return 1; }, nullptr);
        } else {
            sqlite3_commit_hook(session.db().getHandle(), nullptr, nullptr);
        }
    });
}

}  // namespace kestovar::ui::test
