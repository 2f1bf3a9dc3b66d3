// Where the key of the encrypted settings is kept, with and without a secret
// service, and giving up a stored list whose key is gone.
#include <sys/stat.h>

#include <future>

#include "DomainsTestSupport.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

TEST(SecretKeyStoreTest, WithoutASecretServiceTheKeyIsAPrivateFileInTheStateFolder) {
    TempDir state;
    ScopedConfigDir config;
    ScopedEnv stateDir("KESTOVAR_STATE_DIR", state.path().c_str());
    LogCapture log;
    auto keys = makeSecretKeyStore();
    const auto first = keys->loadOrCreate();
    ASSERT_TRUE(first.key);
    EXPECT_TRUE(first.created);
    const auto file = state.path() / "private-settings.key";
    EXPECT_EQ(keys->location(), file.string());
    EXPECT_TRUE(log.contains("DomainRepository", "Keeping the key of the encrypted settings in the file " +
                                                       file.string() + " (readable by this user only)"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(info.st_size, 32);
    // Not beside the encrypted values.
    EXPECT_NE(file.parent_path(), config.path());
    const auto again = makeSecretKeyStore()->loadOrCreate();
    EXPECT_EQ(again.key, first.key);
    EXPECT_FALSE(again.created);
}

TEST(SecretKeyStoreTest, AKeyFileThatIsNotAPrivateKeyIsRefusedAndKept) {
    TempDir dir;
    const auto file = dir.path() / "key";
    struct Case {
        std::string content;
        mode_t mode;
        std::string error;
    };
    const Case cases[] = {
        {std::string(32, 'k'), 0644, "is open to other users"},
        {"short", 0600, "is not a key"},
    };
    for (const auto& c : cases) {
        { std::ofstream(file, std::ios::binary) << c.content; }
        ::chmod(file.c_str(), c.mode);
        const auto outcome = FileSecretKeyStore(file).loadOrCreate();
        EXPECT_FALSE(outcome.key);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        EXPECT_EQ(fileText(file), c.content);
    }
}

TEST(SecretKeyStoreTest, TheFallbackServesOnlyWhenThePreferredServiceDoesNotAnswer) {
    const SecretKey a = randomSecretKey(), b = randomSecretKey();
    LogCapture log;
    FallbackSecretKeyStore answering(std::make_shared<ScriptedKeyStore>(a), std::make_shared<ScriptedKeyStore>(b));
    EXPECT_EQ(answering.loadOrCreate().key, a);
    EXPECT_FALSE(log.contains("Keeping the key"));
    FallbackSecretKeyStore silent(std::make_shared<ScriptedKeyStore>(a, 1), std::make_shared<ScriptedKeyStore>(b));
    EXPECT_EQ(silent.loadOrCreate().key, b);
    EXPECT_TRUE(log.contains("No secret service available (locked)"));
    EXPECT_TRUE(log.contains("Keeping the key of the encrypted settings in the file script"));
}

// A secret service that answers in some runs and not in others, with the one entry.
class IntermittentService : public SecretServiceEntry {
public:
    bool answering = true;
    std::optional<std::string> held;

    Outcome read() override {
        if (!answering) return Outcome{Status::unavailable, {}, "no secret service"};
        if (!held) return Outcome{Status::absent, {}, {}};
        return Outcome{Status::found, *held, {}};
    }
    Outcome write(const SecretKey& key) override {
        if (!answering) return Outcome{Status::unavailable, {}, "no secret service"};
        held = std::string(key.begin(), key.end());
        return Outcome{Status::found, {}, {}};
    }
};

// Before: the key moved from the file into the service and the file went at
// once; the next run without the service made a new key, and the hidden list
// could no longer be read.
TEST(SecretKeyStoreTest, TheHiddenListStaysReadableWhicheverRunsTheServiceAnswersIn) {
    TempDir state;
    ScopedConfigDir config;
    const auto file = state.path() / "private-settings.key";
    const std::string suite = uniqueSuite();
    auto service = std::make_shared<IntermittentService>();
    // One run of the application: the service when it answers, else the file.
    auto run = [&](bool answering) {
        service->answering = answering;
        auto keys = std::make_shared<FallbackSecretKeyStore>(std::make_shared<ServiceSecretKeyStore>(service, file),
                                                             std::make_shared<FileSecretKeyStore>(file));
        return std::make_unique<DomainRepository>(std::map<std::string, DomainEntry>{},
                                                  std::make_shared<EncryptedDefaults>(suite, keys));
    };
    using Set = std::set<std::string>;
    struct Step {
        const char* name;
        bool answering;
        std::optional<std::string> hide;
        Set shown;
        bool unreadable;
        bool fileKept;
    };
    const Step steps[] = {
        {"no service: the key is made in the file", false, "one.example", Set{"one.example"}, false, true},
        {"the service answers: the key moves in, the file stays", true, "two.example",
         Set{"one.example", "two.example"}, false, true},
        {"no service again: the file still holds the key", false, "three.example",
         Set{"one.example", "two.example", "three.example"}, false, true},
        {"the service gives the key back: it keeps it for good", true, std::nullopt,
         Set{"one.example", "two.example", "three.example"}, false, false},
        {"no service, no file: no other key is made, the list waits", false, std::nullopt, Set{}, true, false},
        {"the service answers again", true, std::nullopt, Set{"one.example", "two.example", "three.example"}, false,
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = fileText(config.path() / (suite + ".json"));
        auto repo = run(step.answering);
        if (step.hide) repo->addShadowedDomains({*step.hide});
        EXPECT_EQ(repo->shadowedDomains(), step.shown);
        EXPECT_EQ(repo->storedSetUnreadable(), step.unreadable);
        EXPECT_EQ(std::filesystem::exists(file), step.fileKept);
        if (step.unreadable) {
            EXPECT_FALSE(repo->saveShadowedDomains());
            EXPECT_EQ(fileText(config.path() / (suite + ".json")), before) << "the list is left as it is";
        }
    }
}

// A stored list whose key is gone for good (another key, or a secret service
// that is gone) can be given up by the user; what is hidden from then on is kept.
TEST(SecretKeyStoreTest, AnUnreadableListCanBeForgottenAndTheNextOneIsKept) {
    TempDir state;
    ScopedConfigDir config;
    const auto file = state.path() / "private-settings.key";
    const std::string suite = uniqueSuite();
    auto service = std::make_shared<IntermittentService>();
    auto repository = [&] {
        auto keys = std::make_shared<FallbackSecretKeyStore>(std::make_shared<ServiceSecretKeyStore>(service, file),
                                                             std::make_shared<FileSecretKeyStore>(file));
        return std::make_shared<EncryptedDefaults>(suite, keys);
    };
    // The key lived in the service for good; the service is gone since.
    { DomainRepository(std::map<std::string, DomainEntry>{}, repository()).addShadowedDomains({"old.example"}); }
    { DomainRepository(std::map<std::string, DomainEntry>{}, repository()); }
    ASSERT_FALSE(std::filesystem::exists(file));
    service->answering = false;

    auto queue = DispatchQueue::make("test.domains.model");
    auto model = PresentationAppTreeModel::make(
        queue, std::make_shared<PresentationRootBundle>(),
        PresentationAppTreeModel::Dependencies{
            std::make_unique<DomainRepository>(std::map<std::string, DomainEntry>{}, repository()), nullptr});
    std::promise<bool> unreadable;
    model->shadowedDomainsUnreadable([&](bool value) { unreadable.set_value(value); });
    ASSERT_TRUE(unreadable.get_future().get());
    model->addShadowedDomains({"new.example"}, {});
    std::promise<bool> forgotten;
    model->forgetUnreadableShadowedDomains([&](bool value) { forgotten.set_value(value); });
    EXPECT_TRUE(forgotten.get_future().get());
    std::promise<bool> again;
    model->forgetUnreadableShadowedDomains([&](bool value) { again.set_value(value); });
    EXPECT_FALSE(again.get_future().get()) << "a list that reads is never discarded";
    queue->sync([] {});

    // The next run, still without the service: the new list opens with the new key.
    DomainRepository next(std::map<std::string, DomainEntry>{}, repository());
    EXPECT_FALSE(next.storedSetUnreadable());
    EXPECT_EQ(next.shadowedDomains(), std::set<std::string>{"new.example"});
    // The service is back with its old key: the newer one in the file takes its place there.
    service->answering = true;
    DomainRepository back(std::map<std::string, DomainEntry>{}, repository());
    EXPECT_EQ(back.shadowedDomains(), std::set<std::string>{"new.example"});
}

}  // namespace
}  // namespace kestovar::testing
