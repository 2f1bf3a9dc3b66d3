// Where the key of the encrypted settings is kept without a secret service.
#include <sys/stat.h>

#include "DomainsTestSupport.h"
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

}  // namespace
}  // namespace kestovar::testing
