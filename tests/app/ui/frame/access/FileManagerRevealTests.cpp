// Revealing a file: the path reaches the file manager exactly, as one URI
// argument, whatever characters it holds.
#include "app/ui/frame/access/FileManagerReveal.h"

#include <gtest/gtest.h>

#include "tests/app/ui/frame/access/FakeDesktop.h"

namespace kestovar::ui {
namespace {

using test::FakeFileManager;
using test::mainQueueUntil;

// Undoes percent-encoding, written independently of the encoder under test.
std::string pathOfUri(const std::string& uri) {
    // A URI with another scheme comes back as a marked text instead of a path, so the comparison
    // in the test fails and shows what was received.
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return "<not a file URI: " + uri + ">";
    std::string path;
    for (size_t i = scheme.size(); i < uri.size(); ++i) {
        // An escape needs two characters after the percent sign; a shorter tail is copied as it
        // stands. For "%20" the digits give 32, a space, and i moves on by 2 here and by 1 in the
        // loop. Each escape yields one byte, so "%C3%A4" becomes the two bytes of one UTF-8
        // letter.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

TEST(FileManagerRevealTest, FileUrisEncodeEverythingButPlainCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/curl", "file:///usr/bin/curl"},
        {"/opt/My App/run me", "file:///opt/My%20App/run%20me"},
        {"/a;b&c|d$(e)`f`", "file:///a%3Bb%26c%7Cd%24%28e%29%60f%60"},
        {"/q'u\"o", "file:///q%27u%22o"},
        {"/100%/#?", "file:///100%25/%23%3F"},
        {"/n\xC3\xA4me\n", "file:///n%C3%A4me%0A"},
        {"/~user/a-b_c.d", "file:///~user/a-b_c.d"},
    };
    // Checked in both directions: the exact spelling of the URI, and that decoding it gives back
    // the same bytes. In "/100%/#?" the percent sign itself must become %25, or a decoder would
    // take it for the start of an escape.
    for (const auto& [path, uri] : cases) {
        EXPECT_EQ(FileManagerReveal::fileUri(path), uri) << path;
        EXPECT_EQ(pathOfUri(uri), path) << uri;
    }
}

struct FileManagerOnBus : test::BusFixture {
    // Reveals and waits for the outcome on the main queue.
    std::optional<std::string> reveal(const std::string& path) {
        // Kept apart from the error, because an empty error means success and cannot show whether
        // the callback has run.
        bool finished = false;
        std::optional<std::string> error;
        // The object is a temporary that ends with this statement, before the wait below, so the
        // outcome has to arrive without it.
        FileManagerReveal(client).reveal(path, [&](std::optional<std::string> e) {
            error = std::move(e);
            finished = true;
        });
        EXPECT_TRUE(mainQueueUntil([&] { return finished; })) << path;
        return error;
    }
};

TEST_F(FileManagerOnBus, TheFileManagerGetsTheExactPath) {
    FakeFileManager fileManager(bus);
    ASSERT_TRUE(fileManager.ok());
    // The literal %41 is a trap for double decoding: it has to travel as %2541 and come back as
    // %41, not as the letter A. The rest mixes shell syntax, both kinds of quotes, a tab and a
    // non-ASCII letter.
    const std::string hostile = "/tmp/a dir/it's \"quoted\"; rm -rf ~ $(id) `id` & | > %41 \\ n\xC3\xA4me\t.app";
    EXPECT_EQ(reveal(hostile), std::nullopt);
    const auto calls = fileManager.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);  // one URI and the startup id
    EXPECT_EQ(pathOfUri(calls[0][0]), hostile);
    EXPECT_EQ(calls[0][1], "");
}

TEST_F(FileManagerOnBus, ARelativeOrEmptyPathIsRefusedWithoutACall) {
    FakeFileManager fileManager(bus);
    ASSERT_TRUE(fileManager.ok());
    // "~/app" is refused too, since a tilde is not expanded, and so is a path whose slash comes
    // only after a space. The check is for a slash as the very first character.
    for (const std::string path : {"", "relative/app", "~/app", " /leading-space"}) {
        const auto error = reveal(path);
        ASSERT_TRUE(error.has_value()) << path;
        EXPECT_NE(error->find("not an absolute path"), std::string::npos) << *error;
    }
    EXPECT_TRUE(fileManager.calls().empty());
}

TEST_F(FileManagerOnBus, WithoutAFileManagerTheCallerLearnsWhy) {
    // Nobody owns the file manager's name on this private bus, so the daemon itself answers with
    // the error, and its D-Bus name must survive into the text.
    const auto error = reveal("/usr/bin/env");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << *error;
}

// The application's reveal: the session bus of the environment, reached for the call.
TEST_F(FileManagerOnBus, RevealingOnTheSessionBusReachesTheFileManagerThere) {
    FakeFileManager fileManager(bus);
    ASSERT_TRUE(fileManager.ok());
    // The fake sits on the private bus, so the session bus address has to name that bus for the
    // call to arrive. The fixture's own client takes no part here.
    testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const std::string path = "/opt/My App/it's \"here\"; $(id)";
    // The outer optional tells whether the callback has run, the inner one holds its error.
    // Success is therefore a set outer value with an empty inner one.
    std::optional<std::optional<std::string>> outcome;
    FileManagerReveal::revealOnSessionBus(path, [&](std::optional<std::string> e) { outcome = std::move(e); });
    ASSERT_TRUE(mainQueueUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
    const auto calls = fileManager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(pathOfUri(calls[0][0]), path);
}

TEST(FileManagerRevealTest, WithoutASessionBusTheCallerLearnsWhy) {
    test::ScopedTestDirs dirs;  // a runtime folder without a bus socket
    // With no address given, the usual fallback is a socket named bus in XDG_RUNTIME_DIR, which
    // the fresh folder above does not have. Both are needed, or the test could reach the real
    // session bus of whoever runs it.
    testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    std::optional<std::optional<std::string>> outcome;
    FileManagerReveal::revealOnSessionBus("/usr/bin/env", [&](std::optional<std::string> e) { outcome = std::move(e); });
    ASSERT_TRUE(mainQueueUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_NE((*outcome)->find("no session bus"), std::string::npos) << **outcome;
}

TEST(FileManagerRevealTest, WithoutABusTheCallerLearnsWhy) {
    std::optional<std::string> error;
    bool finished = false;
    // A null connection is accepted and reported through the same callback as other failures, so
    // callers need only one error path.
    FileManagerReveal(nullptr).reveal("/usr/bin/env", [&](std::optional<std::string> e) {
        error = std::move(e);
        finished = true;
    });
    ASSERT_TRUE(mainQueueUntil([&] { return finished; }));
    EXPECT_EQ(error, std::optional<std::string>("no session bus"));
}

}  // namespace
}  // namespace kestovar::ui
