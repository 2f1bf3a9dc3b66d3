// The application's tree model groups remote hosts by the bundled table, and
// the domains the user hid stay hidden at the next start, stored encrypted
// with the key in the private key file (no secret service here).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/domains/ApplicationDomainRepository.h"
#include "app/model/PresentationAppTreeModel.h"
#include "tests/app/domains/DomainsTestSupport.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

using testing::ScopedEnv;

// Every file below `folder`, as one text.
std::string allFileText(const std::filesystem::path& folder) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) text += testing::fileText(entry.path());
    return text;
}

class ApplicationDomainRepositoryTest : public ::testing::Test {
protected:
    void TearDown() override { PresentationAppTreeModel::setApplicationDomainRepositoryMaker(nullptr); }

    testing::ScopedConfigDir config;
    testing::TempDir state;
    ScopedEnv stateDir{"KESTOVAR_STATE_DIR", state.path().string()};
    // No secret service: the key goes to the state folder's key file.
    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ScopedEnv noRuntime{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(ApplicationDomainRepositoryTest, GroupsByTheBundledTableAndKeepsHiddenDomainsEncryptedAcrossStarts) {
    installApplicationDomainRepository();
    const std::string hidden = "tracker-kestovar-test.example";
    {
        auto first = PresentationAppTreeModel::makeForApplication();
        DomainRepositoryProtocol& domains = first->domainRepository();
        EXPECT_EQ(domains.baseDomain("r4---sn-abc.googlevideo.com", "googlevideo.com").first,
                  std::optional<std::string>("youtube.com"))
            << "a video host is grouped under its site";
        EXPECT_EQ(domains.baseDomain("www.example.org", "example.org").first,
                  std::optional<std::string>("www.example.org"));
        // As the Privacy pane hides a domain.
        std::optional<bool> added;
        first->addShadowedDomains({hidden}, [&] { added = true; });
        first->queue->flush();
        ASSERT_EQ(added, true);
    }

    auto second = PresentationAppTreeModel::makeForApplication();
    EXPECT_EQ(second->domainRepository().shadowedDomains(), std::set<std::string>{hidden});
    EXPECT_EQ(second->domainRepository().baseDomain("cdn." + hidden, hidden), std::make_pair(std::optional<std::string>(), true))
        << "the hidden domain's traffic stays hidden after the new start";
    EXPECT_FALSE(second->domainRepository().storedShadowedDomainsUnreadable());

    const std::string stored = allFileText(config.path());
    EXPECT_NE(stored.find("ShadowedDomains"), std::string::npos) << "the hidden list is in the settings";
    EXPECT_EQ(stored.find(hidden), std::string::npos) << "never in clear";
    EXPECT_TRUE(std::filesystem::exists(state.path() / "private-settings.key"));
}

}  // namespace
}  // namespace kestovar
