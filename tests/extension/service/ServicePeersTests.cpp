// Who may use the service and who gets the model-sync endpoint: clients of
// other users and other programs, as real processes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "extension/service/ServicePeers.h"
#include "extension/service/XPCServiceSettings.h"
#include "platform/sysext/ApplicationRecord.h"
#include "platform/xpcconnection/ServicePath.h"
#include "tests/extension/service/ServiceTestSupport.h"

namespace kestovar::test {
namespace {

namespace fp = filter_protocol;
using xpc::test::ChildProcess;
using xpc::test::User;

// The build supplies the path of a separate client program. Run as a child process, it has its own
// pid, user and executable, which clients inside the test process cannot offer.
const std::string kProbe = SERVICE_PROBE;

TEST(ConfiguredFilterUser, SessionAndSystemMode) {
    struct Case {
        const char* name;
        uid_t effectiveUser;
        const char* variable;
        uid_t expected;
    };
    // The uid of this account differs between systems, so it is looked up and not written into the
    // table.
    const auto nobody = xpc::test::nobody();
    ASSERT_TRUE(nobody);
    // The variable counts only when the effective user is root; user 1000 is served even when it
    // says "0". For root it may be a uid or an account name, and whatever cannot be resolved in
    // full falls back to 0: "12abc" is not read as 12.
    const Case cases[] = {
        {"session mode serves its own user", 1000, nullptr, 1000},
        {"session mode ignores another user named", 1000, "0", 1000},
        {"system mode without a user: root only", 0, nullptr, 0},
        {"system mode with a uid", 0, "1234", 1234},
        {"system mode with an account name", 0, "nobody", nobody->uid},
        {"system mode with an unknown name: root only", 0, "no-such-user-kestovar", 0},
        {"system mode with a number and text: root only", 0, "12abc", 0},
        {"system mode with an empty value: root only", 0, "", 0},
    };
    for (const auto& c : cases) {
        // Both inputs are passed as arguments, so the result does not depend on who runs the test
        // or on its environment.
        EXPECT_EQ(configuredFilterUser(c.effectiveUser, c.variable), c.expected) << c.name;
    }
}

TEST(ServicePeers, RootAndTheConfiguredUserOnly) {
    ServicePeers peers{.allowedUser = 1000};
    struct Case {
        uid_t euid;
        bool admitted;
    };
    // Root is admitted beside the configured user 1000; the neighbouring uid 1001 is not. The pid
    // is the same in every case, so only the effective user decides.
    for (auto [euid, admitted] : {Case{0, true}, Case{1000, true}, Case{1001, false}, Case{65534, false}})
        EXPECT_EQ(peers.admits(xpc::PeerCredentials{.pid = 1, .euid = euid}), admitted) << euid;
}

TEST(ServicePeers, ApplicationIsKnownByItsExecutable) {
    // Without an executable set, every process counts as the application.
    ServicePeers anyProgram;
    EXPECT_TRUE(anyProgram.isApplication(::getpid()));

    // The link resolves to the running test program, so its own pid matches. The probe's path does
    // not match it, and pid 0 belongs to no process whose executable could be read, which has to
    // count as a refusal.
    ServicePeers application{.applicationExecutable = std::filesystem::read_symlink("/proc/self/exe")};
    EXPECT_TRUE(application.isApplication(::getpid()));
    ServicePeers another{.applicationExecutable = std::filesystem::path(kProbe)};
    EXPECT_FALSE(another.isApplication(::getpid()));
    EXPECT_FALSE(application.isApplication(0));
}

// Owns a temporary folder in which tests lay out bundles. The folder goes away with the object, so
// it must outlive every use of the paths it returned.
class BundleFolder {
public:
    BundleFolder() {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kestovar-service-bundle-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    ~BundleFolder() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // The entries become the content of the top-level dictionary. Missing parents are created, so
    // a bundle can be written inside another one, and the returned path is the bundle's folder,
    // not its Info.plist.
    std::filesystem::path write(const std::filesystem::path& bundle, const std::string& entries) const {
        const auto folder = root_ / bundle;
        std::filesystem::create_directories(folder / "Contents");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when the path is returned.
        std::ofstream(folder / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << entries << "</dict>\n</plist>\n";
        return folder;
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

const std::string kServiceEntry =
    "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>local.kestovar.test.svc</string></dict>\n";

TEST(XPCServiceSettings, FromTheExtensionBundleInsideTheApplication) {
    BundleFolder folder;
    folder.write("Kestovar", "<key>CFBundleExecutable</key><string>Kestovar</string>\n");
    // The extension lies in Contents/Library/SystemExtensions of the outer bundle, and that
    // position leads to the application. The outer Info.plist names the executable, which is
    // expected under Contents/bin.
    const auto extension = folder.write(
        "Kestovar/Contents/Library/SystemExtensions/local.kestovar.Kestovar.FilterExtension.systemextension",
        kServiceEntry + "<key>CFBundleShortVersionString</key><string>2.5</string>\n"
                        "<key>CFBundleVersion</key><integer>77</integer>\n");
    auto settings = XPCServiceSettings::fromBundle(Bundle(extension));
    EXPECT_EQ(settings.serviceName, "local.kestovar.test.svc");
    EXPECT_EQ(settings.shortVersion, "2.5");
    EXPECT_EQ(settings.bundleVersion, "0");  // not a string
    EXPECT_EQ(settings.peers.applicationExecutable, folder.root() / "Kestovar/Contents/bin/Kestovar");
    EXPECT_EQ(settings.peers.allowedUser, configuredFilterUser());
}

TEST(XPCServiceSettings, AnExtensionOutsideAnApplicationGrantsAnyAdmittedClient) {
    BundleFolder folder;
    const auto extension = folder.write("Loose.systemextension", kServiceEntry);
    // The capture has to exist before the settings are read, since the message is logged during
    // that call.
    LogCapture capture;
    auto settings = XPCServiceSettings::fromBundle(Bundle(extension));
    EXPECT_EQ(settings.shortVersion, "0.0");
    EXPECT_EQ(settings.bundleVersion, "0");
    EXPECT_FALSE(settings.peers.applicationExecutable);
    EXPECT_TRUE(capture.contains("XPC Listener", "The extension lies in no application bundle"));
}

// Where activation installs the extension: <state>/SystemExtensions/<id>, with no application bundle around it.
std::filesystem::path installedLayout(const BundleFolder& folder, const std::string& entries,
                                      std::optional<std::filesystem::path> recorded) {
    // The explicit mode on the parent folder makes the layout the same under any umask. Without a
    // recorded path the extension is left as if no application had been noted at its activation.
    const auto extension = folder.write("state/SystemExtensions/local.kestovar.Kestovar.FilterExtension", entries);
    ::chmod((folder.root() / "state" / "SystemExtensions").c_str(), 0755);
    if (recorded) {
        std::error_code ec;
        EXPECT_TRUE(writeApplicationRecord(extension, *recorded, ec)) << ec.message();
    }
    return extension;
}

TEST(XPCServiceSettings, AnInstalledExtensionKnowsTheApplicationRecordedAtItsActivation) {
    const std::filesystem::path application = "/opt/Kestovar/Contents/bin/Kestovar";
    struct Case {
        const char* name;
        bool recorded;
        RunMode mode;
        std::optional<std::filesystem::path> executable;
        bool noApplication;
        const char* logged;
    };
    // With a record the mode makes no difference. Without one the modes part: system mode sets
    // noApplication and grants nobody, session mode leaves both fields open and grants any
    // admitted client.
    const Case cases[] = {
        {"recorded, system mode", true, RunMode::system, application, false, nullptr},
        {"recorded, session mode", true, RunMode::session, application, false, nullptr},
        {"nothing recorded, system mode: nobody", false, RunMode::system, std::nullopt, true,
         "no client gets the model-sync endpoint"},
        {"nothing recorded, session mode: any admitted client", false, RunMode::session, std::nullopt, false,
         "every admitted client may ask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and its own capture, so neither a record nor a log line
        // from one case can satisfy the next.
        BundleFolder folder;
        const auto extension = installedLayout(folder, kServiceEntry, c.recorded ? std::optional(application) : std::nullopt);
        LogCapture capture;
        const auto settings = XPCServiceSettings::fromBundle(Bundle(extension), c.mode);
        EXPECT_EQ(settings.peers.applicationExecutable, c.executable);
        EXPECT_EQ(settings.peers.noApplication, c.noApplication);
        // The test program is not the recorded executable, so it counts as the application only in
        // the last case, where nothing is recorded and nobody is excluded.
        EXPECT_EQ(settings.peers.isApplication(::getpid()), !c.executable && !c.noApplication);
        if (c.logged) {
            EXPECT_TRUE(capture.contains("XPC Listener", c.logged));
        }
    }
}

TEST(XPCServiceSettingsDeathTest, MissingServiceNameEndsTheProcess) {
    BundleFolder folder;
    const auto extension = folder.write("NoName.systemextension", "");
    // The statement runs in a child process whose error output is matched against the text. The
    // test process itself lives on and removes the folder.
    EXPECT_DEATH(XPCServiceSettings::fromBundle(Bundle(extension)), "Mach service name missing from Info.plist");
}

// Lets other users reach the service's socket folder (the socket file keeps its own mode).
void openRuntimeFolder() {
    // The variable must be set before this is called. Mode 0711 lets other users pass through a
    // folder without listing it, and the parent needs it as well because the path leads through
    // both.
    const std::filesystem::path runtime = std::getenv("KESTOVAR_RUNTIME_DIR");
    ::chmod(runtime.parent_path().c_str(), 0711);
    ::chmod(runtime.c_str(), 0711);
}

TEST_F(ServiceTest, SystemModeLetsInTheConfiguredUserAndRefusesOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
    const auto nobody = xpc::test::nobody();
    ASSERT_TRUE(nobody);
    // One below nobody's ids, so with 65534 this is 65533: neither root nor the configured user.
    const User stranger{nobody->uid - 1, nobody->gid - 1};
    openRuntimeFolder();
    auto configured = settings();
    configured.peers.allowedUser = nobody->uid;
    listener->start(engine, configured);

    ChildProcess user(kProbe, {serviceName, "info"}, *nobody);
    EXPECT_EQ(user.waitForLine(), "info 1 1");
    EXPECT_EQ(user.wait(), 0);

    // Even when the socket file can be reached, another user gets no operation.
    const auto socket = xpc::serviceSocketPath(*xpc::listeningDirectory(), serviceName);
    // This can be done only after the start, which creates the socket file. Opening the file to
    // everyone makes sure that the refusal comes from the listener's check of the user and not
    // from the file's permissions.
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    ChildProcess other(kProbe, {serviceName, "info", "endpoint"}, stranger);
    auto line = other.waitForLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("info failed")) << *line;
    line = other.waitForLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("endpoint failed")) << *line;
    EXPECT_TRUE(capture.contains("XPC Listener", "Refusing connection from pid " + std::to_string(other.pid()) +
                                                     " (euid " + std::to_string(stranger.uid) + ")"));
    // Just the configured user's client was ever given an endpoint. It has ended by now, and the
    // refused client was never listed, so the active count is 0.
    EXPECT_EQ(capture.count("Adding connection endpoint"), 1u);
    EXPECT_EQ(listener->activeEndpointCount(), 0);
}

TEST_F(ServiceTest, SystemModeWithoutAConfiguredUserLetsInRootOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
    const auto nobody = xpc::test::nobody();
    ASSERT_TRUE(nobody);
    openRuntimeFolder();
    auto configured = settings();
    // Root with no variable gives 0, so the allowed user is root itself and no second user is let
    // in.
    configured.peers.allowedUser = configuredFilterUser(0, nullptr);
    listener->start(engine, configured);
    ASSERT_EQ(::chmod(xpc::serviceSocketPath(*xpc::listeningDirectory(), serviceName).c_str(), 0666), 0);

    ChildProcess user(kProbe, {serviceName, "info"}, *nobody);
    auto line = user.waitForLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("info failed")) << *line;
    // Without a user argument the child runs as the test does, here as root. It is told 1 and 1,
    // so the refused client before it used up no identifier.
    ChildProcess root(kProbe, {serviceName, "info"});
    EXPECT_EQ(root.waitForLine(), "info 1 1");
}

TEST_F(ServiceTest, InTheInstalledLayoutOnlyTheRecordedApplicationGetsTheModelSyncEndpoint) {
    // System mode as activation leaves it: the extension in root's state folder, the application recorded by root.
    BundleFolder folder;
    // The bundle carries this test's own service name, because the settings take the name from
    // there and the clients connect to it.
    const auto entries = "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>" + serviceName +
                         "</string></dict>\n";
    const auto extension = installedLayout(folder, entries, std::filesystem::path(kProbe));
    auto installed = XPCServiceSettings::fromBundle(Bundle(extension), RunMode::system);
    // Both clients run as this user and are admitted, so the program behind the connection is the
    // only thing that tells them apart.
    installed.peers.allowedUser = ::geteuid();
    listener->start(engine, installed);

    // Another program of the served user: admitted, but it cannot take the channel that changes the rules.
    auto& other = connectAndGreet();
    auto reply = other.reply(fp::kGetModelSyncConnectionEndpoint);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isNull());
    EXPECT_TRUE(capture.contains("XPCConnectionEndpoint", "Endpoint 1 is not the application"));

    ChildProcess application(kProbe, {serviceName, "info", "endpoint"});
    // The first client is still connected, so the probe is endpoint 2 of 2. It is granted the
    // endpoint because its executable is the one recorded.
    EXPECT_EQ(application.waitForLine(), "info 2 2");
    EXPECT_EQ(application.waitForLine(), "endpoint granted");
    EXPECT_EQ(application.wait(), 0);
}

TEST_F(ServiceTest, InSystemModeAnExtensionThatKnowsNoApplicationGrantsNobody) {
    BundleFolder folder;
    const auto entries = "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>" + serviceName +
                         "</string></dict>\n";
    auto installed = XPCServiceSettings::fromBundle(Bundle(installedLayout(folder, entries, std::nullopt)), RunMode::system);
    installed.peers.allowedUser = ::geteuid();
    listener->start(engine, installed);
    // The same probe that is granted the endpoint when recorded is still admitted here and gets
    // its info, but the endpoint request is answered with nil.
    ChildProcess probe(kProbe, {serviceName, "info", "endpoint"});
    EXPECT_EQ(probe.waitForLine(), "info 1 1");
    EXPECT_EQ(probe.waitForLine(), "endpoint nil");
    EXPECT_EQ(probe.wait(), 0);
}

TEST_F(ServiceTest, AnotherProgramHeldOpenCannotLockTheApplicationOut) {
    // The probe is set as the application, which makes the test process itself the other program.
    start(kProbe);
    auto& intruder = connectAndGreet();
    auto reply = intruder.reply(fp::kGetModelSyncConnectionEndpoint);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isNull());
    EXPECT_TRUE(capture.contains("XPCConnectionEndpoint", "Endpoint 1 is not the application"));

    ChildProcess application(kProbe, {serviceName, "info", "endpoint", "hold"});
    // Two endpoints are active, yet the probe is granted its request: the limit on connections
    // counts those of the application, so one held open by another program does not use it up.
    EXPECT_EQ(application.waitForLine(), "info 2 2");
    EXPECT_EQ(application.waitForLine(), "endpoint granted");
    EXPECT_FALSE(capture.contains("Too many active connections"));
}

TEST_F(ServiceTest, TwoApplicationConnectionsGetNoEndpointUntilOneGoes) {
    start(kProbe);
    ChildProcess first(kProbe, {serviceName, "endpoint", "hold"});
    EXPECT_EQ(first.waitForLine(), "endpoint granted");
    // Waiting for this line makes sure the first connection stays open while the second asks.
    EXPECT_EQ(first.waitForLine(), "holding");

    // One connection asks twice. The first request fails because two application connections are
    // open; await-alone holds the second back until the other is gone, and then it is granted
    // without reconnecting.
    ChildProcess second(kProbe, {serviceName, "info", "endpoint", "await-alone", "endpoint"});
    EXPECT_EQ(second.waitForLine(), "info 2 2");
    EXPECT_EQ(second.waitForLine(), "endpoint nil");
    EXPECT_TRUE(capture.contains("XPCConnectionEndpoint", "Too many active connections, low-level endpoint access denied"));

    // The process is killed while holding its connection, so the listener must notice the loss
    // from the closed socket.
    first.kill();
    EXPECT_EQ(second.waitForLine(), "alone");
    EXPECT_EQ(second.waitForLine(), "endpoint granted");
    EXPECT_EQ(second.wait(), 0);
}

}  // namespace
}  // namespace kestovar::test
