// Grouping of hosts under display domains and the encrypted shadowed list.
#include "DomainsTestSupport.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

// Exercises DomainRepository with a small grouping table: one base domain with two host patterns
// and one with none. Each call of the fixture's repository() builds a new repository, by default
// with its own store over the same suite and key file, so calling it again stands for a restart.
// The tests follow a host through grouping, cache and hiding, and the hidden list through
// encryption, saving and reloading. Scripted key stores replace the key file where a wrong or late
// key is wanted.
PlistValue table() {
    PlistDictionary root;
    root["cdn.net"] = PlistValue(PlistDictionary{{"video.example", "([a-z0-9-]+\\.)*vid\\.cdn\\.net"},
                                                 {"images.example", "img[0-9]+\\.cdn\\.net"}});
    root["grouped.org"] = PlistValue(PlistDictionary{});
    return PlistValue(root);
}

class DomainRepositoryTest : public ::testing::Test {
protected:
    ScopedConfigDir config;
    TempDir keys;
    std::string suite = uniqueSuite();

    // Without an argument the key comes from one file in the test's own folder, so stores made one
    // after another can open what the earlier ones wrote.
    std::shared_ptr<EncryptedDefaults> store(std::shared_ptr<SecretKeyStore> keyStore = nullptr) {
        if (!keyStore) keyStore = std::make_shared<FileSecretKeyStore>(keys.path() / "key");
        return std::make_shared<EncryptedDefaults>(suite, std::move(keyStore));
    }
    std::unique_ptr<DomainRepository> repository(std::shared_ptr<EncryptedDefaults> s = nullptr) {
        return std::make_unique<DomainRepository>(DomainEntry::makeTable(table()), s ? s : store());
    }
    std::filesystem::path suiteFile() const { return config.path() / (suite + ".json"); }
    std::string storedBytes() { return fileText(suiteFile()); }
};

using Outcome = std::pair<std::optional<std::string>, bool>;

TEST_F(DomainRepositoryTest, HostsAreShownUnderTheirTablesNamesOrThemselves) {
    auto repo = repository();
    struct Case {
        std::optional<std::string> host, base;
        Outcome expected;
    };
    const Case cases[] = {
        {"a.b.vid.cdn.net", "cdn.net", {"video.example", false}},
        {"img42.cdn.net", "cdn.net", {"images.example", false}},
        {"other.cdn.net", "cdn.net", {"other.cdn.net", false}},      // no pattern matches: the host
        {"www.grouped.org", "grouped.org", {"grouped.org", false}},  // an entry without patterns: the base
        {"www.example.com", "example.com", {"www.example.com", false}},
        {"10.0.0.1", "10.0.0.1", {"10.0.0.1", false}},
        {std::nullopt, "cdn.net", {std::nullopt, false}},
        {"img1.cdn.net", std::nullopt, {std::nullopt, false}},
    };
    // A host or base that is missing gives no domain and is not hidden either; the false tells
    // this apart from a shadowed host, which also has no domain.
    for (const auto& c : cases) {
        EXPECT_EQ(repo->baseDomain(c.host, c.base), c.expected) << c.host.value_or("-");
    }
    // Six hosts were grouped and cached; the second look-up answers from the cache.
    EXPECT_EQ(repo->description(),
              "2 base domain(s). Cache usage 0.6%\ncdn.net\n"
              "images.example <- img[0-9]+\\.cdn\\.net\nvideo.example <- ([a-z0-9-]+\\.)*vid\\.cdn\\.net\n\n"
              "grouped.org\n\n");
    EXPECT_EQ(repo->baseDomain("img42.cdn.net", "cdn.net"), Outcome("images.example", false));
    // Six cached hosts read as 0.6%, so the cache is full at 1000. The share is unchanged because
    // a repeated host adds no entry.
    EXPECT_EQ(repo->description().substr(0, 35), "2 base domain(s). Cache usage 0.6%\n");
}

TEST_F(DomainRepositoryTest, TheLeastRecentlyUsedOfMoreThanAThousandHostsIsRecomputed) {
    auto repo = repository();
    repo->baseDomain("img0.cdn.net", "cdn.net");
    // With img0 already cached, these 1000 hosts make 1001, one more than fits, and img0 is the
    // one used longest ago.
    for (int i = 1; i <= 1000; ++i) repo->baseDomain(fmt::format("h{}.example.com", i), "example.com");
    EXPECT_EQ(repo->description().substr(0, 34), "2 base domain(s). Cache usage 100%");
    // Evicted, it is worked out again from the table.
    EXPECT_EQ(repo->baseDomain("img0.cdn.net", "cdn.net"), Outcome("images.example", false));
}

TEST_F(DomainRepositoryTest, AShadowedDomainHidesItselfItsSubdomainsAndTheHostsOfABase) {
    auto repo = repository();
    repo->baseDomain("img1.cdn.net", "cdn.net");  // cached before it is shadowed
    // One name is a base domain, the other a single host, so both ways of hiding are covered. The
    // answer cached for img1 above must not outlive this call.
    repo->addShadowedDomains({"cdn.net", "mail.example.com"});
    struct Case {
        std::string host, base;
        bool hidden;
    };
    // Matching goes by whole labels from the right: xmail.example.com merely ends in the same
    // letters, and mail.example.com.evil.net has the name at its front, so both stay visible.
    const Case cases[] = {
        {"img1.cdn.net", "cdn.net", true},
        {"mail.example.com", "example.com", true},
        {"a.b.mail.example.com", "example.com", true},
        {"xmail.example.com", "example.com", false},
        {"www.example.com", "example.com", false},
        {"mail.example.com.evil.net", "evil.net", false},
    };
    for (const auto& c : cases) {
        const auto [domain, hidden] = repo->baseDomain(c.host, c.base);
        EXPECT_EQ(hidden, c.hidden) << c.host;
        // A hidden host comes back without a name, so a caller can't show it by overlooking the
        // flag.
        EXPECT_EQ(domain.has_value(), !c.hidden) << c.host;
    }
    // Removing the name brings back the table's grouping, not the bare host or a leftover hidden
    // answer.
    repo->deleteShadowedDomains({"cdn.net"});
    EXPECT_EQ(repo->baseDomain("img1.cdn.net", "cdn.net"), Outcome("images.example", false));
}

TEST_F(DomainRepositoryTest, TheShadowedListSurvivesARestartEncrypted) {
    {
        auto repo = repository();
        repo->addShadowedDomains({"secret-one.example", "secret-two.example"});
        repo->deleteShadowedDomains({"secret-two.example"});
    }
    const std::string bytes = storedBytes();
    // The settings key is stored in clear, which also proves that the file read here is the one
    // holding the list; the two searches below would pass on an empty text.
    EXPECT_NE(bytes.find(DomainRepository::shadowedDomainsKey), std::string::npos);
    EXPECT_EQ(bytes.find("secret-one"), std::string::npos);
    EXPECT_EQ(bytes.find("secret-two"), std::string::npos);
    auto reopened = repository();
    EXPECT_EQ(reopened->shadowedDomains(), std::set<std::string>{"secret-one.example"});
}

TEST_F(DomainRepositoryTest, AListThatCouldNotBeReadIsNeverOverwritten) {
    const SecretKey key = randomSecretKey();
    // Two names are stored so that the last part can show one kept and one deleted after the late
    // read.
    repository(store(std::make_shared<ScriptedKeyStore>(key)))->addShadowedDomains({"kept.example", "also.example"});
    const std::string before = storedBytes();

    // Another key: the stored list does not open, and no change may replace it.
    {
        LogCapture log;
        auto repo = repository(store(std::make_shared<ScriptedKeyStore>(randomSecretKey())));
        EXPECT_TRUE(repo->storedSetUnreadable());
        EXPECT_TRUE(repo->shadowedDomains().empty());
        repo->addShadowedDomains({"new.example"});
        EXPECT_EQ(repo->baseDomain("new.example", "new.example"), Outcome(std::nullopt, true));  // for this run
        // An explicit save is refused as well, since writing would replace a list that the right
        // key can still open.
        EXPECT_FALSE(repo->saveShadowedDomains());
        EXPECT_TRUE(log.contains("DomainRepository", "Shadowed domains not saved"));
    }
    EXPECT_EQ(storedBytes(), before);

    // A secret service that answers only later: the stored list is read then,
    // and the changes made meanwhile go on top of it.
    auto late = std::make_shared<ScriptedKeyStore>(key, 2);
    // The store fails twice: building the repository uses up the first failure and the add below
    // the second, so the delete is the first call to get the key.
    auto repo = repository(store(late));
    EXPECT_TRUE(repo->storedSetUnreadable());
    repo->addShadowedDomains({"new.example"});  // the second failure: nothing written
    EXPECT_EQ(storedBytes(), before);
    repo->deleteShadowedDomains({"also.example"});
    EXPECT_FALSE(repo->storedSetUnreadable());
    // Stored kept and also, plus the pending new, minus also, leaves kept and new. Both changes
    // were applied to the stored list rather than replacing it.
    EXPECT_EQ(repo->shadowedDomains(), (std::set<std::string>{"kept.example", "new.example"}));
    EXPECT_EQ(repository(store(std::make_shared<ScriptedKeyStore>(key)))->shadowedDomains(),
              (std::set<std::string>{"kept.example", "new.example"}));
}

TEST_F(DomainRepositoryTest, StoredValuesThatAreNotAnEncryptedListAreUnreadableNotEmpty) {
    UserDefaults defaults(suite);
    // Three wrong shapes: a plain string, data too short to be a real encrypted list, and an
    // unencrypted array that looks like one.
    for (const PlistValue& stored : {PlistValue("plain.example"), PlistValue(PlistData{1, 2, 3}),
                                     PlistValue(PlistArray{PlistValue("plain.example")})}) {
        defaults.set(DomainRepository::shadowedDomainsKey, stored);
        auto repo = repository();
        EXPECT_TRUE(repo->storedSetUnreadable());
        repo->addShadowedDomains({"x.example"});
        // The add has run by now, so equality shows that the foreign value was left exactly as it
        // was, not converted or cleared.
        EXPECT_EQ(defaults.object(DomainRepository::shadowedDomainsKey), stored);
    }
}

TEST_F(DomainRepositoryTest, TheShadowedNamesAreNeverLogged) {
    LogCapture log;
    {
        auto repo = repository();
        repo->addShadowedDomains({"private-name.example"});
        repo->baseDomain("www.private-name.example", "private-name.example");
        repo->deleteShadowedDomains({"private-name.example"});
        // The name is added again so that a stored list exists for the next repository to fail on.
        repo->addShadowedDomains({"private-name.example"});
    }
    // A different key can't open that list, so the messages of the failure path are captured too.
    repository(store(std::make_shared<ScriptedKeyStore>(randomSecretKey())))->addShadowedDomains({"other-private.example"});
    // Without any message the loop below would check nothing and still pass.
    EXPECT_FALSE(log.messages().empty());
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find("private-name"), std::string::npos) << message;
        EXPECT_EQ(message.find("other-private"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace kestovar::testing
