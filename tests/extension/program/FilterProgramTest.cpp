// The filter program from end to end: session-mode activation starts the staged
// program on a scripted scenario; a client built from the messaging layer
// mirrors its model, blocks one application, locks everything down and
// compares the extension's own dump with its mirror.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "extension/engine/DnsExemption.h"
#include "platform/netext/FilterFlow.h"

#include "messaging/status/MachServiceName.h"
#include "messaging/status/XPCConnection.h"
#include "platform/bundle/Bundle.h"
#include "platform/sysext/ExtensionBundle.h"
#include "shared/model/Rule.h"
#include "shared/settings/Keys.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar {
namespace {

using namespace program_test;
using Op = SerializedUpdate::UpdateType;

// Port 53 of this machine's first resolver, the one DNS flows may reach under any rule.
std::string configuredResolverEndpoint() {
    std::ifstream in("/etc/resolv.conf");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto resolvers = DnsExemption::parseNameservers(text);
    const std::string host = resolvers.empty() ? "127.0.0.1" : resolvers.begin()->presentation();
    return host.find(':') == std::string::npos ? host + ":53" : "[" + host + "]:53";
}

std::shared_ptr<Rule> blockEverything() {
    return std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

class FilterProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser.emplace(sandbox.root(), "browser");
        mailer.emplace(sandbox.root(), "mailer");
        daemon.emplace(sandbox.root(), "/usr/lib/polkit-1/polkitd");
        writeScenario();
        program.emplace(sandbox, sandbox.root() / "scenario.json");
        ASSERT_EQ(program->failure(), "");
    }

    void writeScenario() {
        auto tcp = [](const char* process, int cookie, const char* remote) {
            return nlohmann::json{{"process", process}, {"cookie", cookie}, {"protocol", "tcp"},
                                  {"local", "192.168.1.20:" + std::to_string(50000 + cookie)}, {"remote", remote}};
        };
        auto udp = [](const char* process, int cookie, const std::string& remote) {
            return nlohmann::json{{"process", process}, {"cookie", cookie}, {"protocol", "udp"},
                                  {"local", "192.168.1.20:" + std::to_string(40000 + cookie)}, {"remote", remote}};
        };
        nlohmann::json flows{{"browser-live", tcp("browser", 11, "93.184.216.34:443")},
                             {"mailer-live", tcp("mailer", 21, "198.51.100.25:993")},
                             {"browser-new", tcp("browser", 12, "93.184.216.34:443")},
                             {"mailer-new", tcp("mailer", 22, "198.51.100.25:993")},
                             {"browser-locked", tcp("browser", 13, "93.184.216.34:443")},
                             {"mailer-locked", tcp("mailer", 23, "198.51.100.25:993")},
                             {"mdns-locked", udp("browser", 14, "224.0.0.251:5353")},
                             {"dns-locked", udp("mailer", 24, configuredResolverEndpoint())},
                             // TCP: a blocked UDP flow stays in the extension's tree for 30 s, unseen by the client.
                             {"rogue-dns-locked", tcp("mailer", 25, "203.0.113.53:53")}};
        auto gate = [&](const char* name) { return nlohmann::json{{"at", 0}, {"waitForFile", gateFile(name).string()}}; };
        auto open = [](const char* flow) { return nlohmann::json{{"at", 0}, {"open", flow}}; };
        nlohmann::json processes{{"browser", browser->scenarioEntry()}, {"mailer", mailer->scenarioEntry()}};
        nlohmann::json events{open("browser-live"), open("mailer-live")};
        if (daemon->ready()) {
            processes["daemon"] = daemon->scenarioEntry();
            flows["daemon-live"] = tcp("daemon", 31, "192.0.2.80:443");
            flows["daemon-locked"] = tcp("daemon", 32, "192.0.2.80:443");
            events.push_back(open("daemon-live"));
        }
        for (auto event : {gate("rules"), open("browser-new"), open("mailer-new"), gate("lockdown"), open("browser-locked"),
                           open("mailer-locked"), open("mdns-locked"), open("dns-locked"), open("rogue-dns-locked")})
            events.push_back(event);
        if (daemon->ready()) events.push_back(open("daemon-locked"));
        events.push_back(gate("end"));
        nlohmann::json scenario{
            {"processes", processes},
            {"flows", flows},
            {"events", events},
            {"verdictLog", verdictLog().string()}};
        std::ofstream(sandbox.root() / "scenario.json") << scenario.dump(2);
    }

    std::filesystem::path gateFile(const std::string& name) const { return sandbox.gateFile(name); }
    std::filesystem::path verdictLog() const { return sandbox.verdictLog(); }
    void openGate(const std::string& name) const { sandbox.openGate(name); }
    std::optional<std::string> verdictOf(const std::string& flow, const std::string& origin) const {
        return program_test::verdictOf(verdictLog(), flow, origin);
    }
    bool everDropped(const std::string& flow) const {
        for (const auto& v : readVerdicts(verdictLog()))
            if (v.flow == flow && v.verdict == "drop") return true;
        return false;
    }

    Sandbox sandbox;
    std::optional<StandInProcess> browser, mailer;
    // Its group ("SystemNonEssentials") does not allow blocking.
    std::optional<SystemDaemonStandIn> daemon;
    std::optional<ActivatedProgram> program;
};

TEST_F(FilterProgramTest, AClientMirrorsTheModelBlocksOneApplicationAndLocksEverythingDown) {
    // Filtering is off until the application switches it on: the first flows pass.
    EXPECT_EQ(verdictOf("browser-live", "new flow"), "allow");
    EXPECT_EQ(verdictOf("mailer-live", "new flow"), "allow");

    // The user has not asked for full lockdown: the client sends that with its options.
    ASSERT_TRUE(keys::fullLockdown().write(false));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    auto& mirror = app.mirror;
    auto& modelSync = app.modelSync;
    auto& client = app.client;
    auto bundleKeyOf = [&](pid_t pid) { return app.bundleKeyOf(pid); };
    ASSERT_TRUE(app.refreshUntil([&] { return bundleKeyOf(browser->pid()) && bundleKeyOf(mailer->pid()); }))
        << "the whole model did not arrive:\n" << mirror->dump();
    const std::string browserKey = *bundleKeyOf(browser->pid());
    const std::string mailerKey = *bundleKeyOf(mailer->pid());
    ASSERT_NE(browserKey, mailerKey);
    EXPECT_EQ(mirror->flowMap.size(), daemon->ready() ? 3u : 2u) << mirror->dump();

    // Block the browser: its running flow is dropped, the mailer's keeps going.
    ASSERT_TRUE(modelSync->connection()->sendEncoded(SerializedUpdate(
        Op::update, XPCPayload::bundleRuleSet({{browserKey, {RuleTransport(std::nullopt, blockEverything())}}}))));
    EXPECT_EQ(verdictOf("browser-live", "update"), "drop");
    // New flows after the rule: the browser's is dropped at once, the mailer's passes.
    openGate("rules");
    EXPECT_EQ(verdictOf("browser-new", "new flow"), "drop");
    EXPECT_EQ(verdictOf("mailer-new", "new flow"), "allow");
    EXPECT_FALSE(everDropped("mailer-live"));

    // Full lockdown: one block rule on the root, every application's own rules emptied.
    ASSERT_TRUE(modelSync->connection()->sendEncoded(SerializedUpdate(
        Op::update, XPCPayload::bundleRuleSet({{"__RootBundle", {RuleTransport(std::nullopt, blockEverything())}},
                                               {browserKey, {}},
                                               {mailerKey, {}}}))));
    EXPECT_EQ(verdictOf("mailer-live", "update"), "drop");
    EXPECT_EQ(verdictOf("mailer-new", "update"), "drop");
    if (daemon->ready()) {
        // A group that does not allow blocking is passed over by the root's rule...
        EXPECT_FALSE(everDropped("daemon-live"));
    } else {
        std::cout << "Not run as root: the system group's part is left out\n";
    }
    // ...until full lockdown applies the rules to such groups too.
    XPCObject options = XPCObject::dictionary();
    options.set("FullLockdown", XPCObject::boolean(true));
    client->setOptions(options);
    if (daemon->ready()) {
        EXPECT_EQ(verdictOf("daemon-live", "update"), "drop");
    }
    openGate("lockdown");
    EXPECT_EQ(verdictOf("browser-locked", "new flow"), "drop");
    EXPECT_EQ(verdictOf("mailer-locked", "new flow"), "drop");
    if (daemon->ready()) {
        EXPECT_EQ(verdictOf("daemon-locked", "new flow"), "drop");
    }
    // DNS to this machine's resolver and multicast DNS are never decided by rules: they are
    // watched so that their answers name hosts. DNS to any other server is blocked like the rest.
    EXPECT_EQ(verdictOf("mdns-locked", "new flow"), "filterData");
    EXPECT_EQ(verdictOf("dns-locked", "new flow"), "filterData");
    EXPECT_EQ(verdictOf("rogue-dns-locked", "new flow"), "drop");

    // The extension's own dump is the tree the client mirrored (once the last batch has arrived).
    const std::string dumpText = app.extensionDumpMatchingMirror();
    EXPECT_EQ(treeOf(dumpText), treeOf(mirror->dump()));
    EXPECT_NE(dumpText.find(browser->path().string()), std::string::npos) << dumpText;
    EXPECT_NE(dumpText.find(flowIdentifier(14).uuidString()), std::string::npos) << dumpText;
}

TEST(FilterProgramBundle, IsWhereTheApplicationAndActivationLookForIt) {
    auto located = XPCConnection::locateExtensionBundle(KESTOVAR_BUNDLE_DIR);
    ASSERT_TRUE(std::holds_alternative<Bundle>(located)) << std::get<std::string>(located);
    const Bundle& bundle = std::get<Bundle>(located);
    EXPECT_EQ(bundle.bundlePath(), std::filesystem::path(KESTOVAR_EXTENSION_BUNDLE_DIR));
    EXPECT_EQ(bundle.bundleIdentifier(), kExtensionId);
    EXPECT_EQ(findMachServiceName(bundle), std::optional<std::string>("QK5ZR2WX9T.local.kestovar.Kestovar.FilterExtension"));
    const auto networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    ASSERT_TRUE(networkExtension);
    const PlistValue* classes = networkExtension->find("NEProviderClasses");
    ASSERT_TRUE(classes && classes->find("filter-data"));
    EXPECT_EQ(classes->find("filter-data")->stringValue(), std::optional<std::string>("FilterDataProvider"));

    auto read = readExtensionBundle(KESTOVAR_EXTENSION_BUNDLE_DIR);
    ASSERT_TRUE(std::holds_alternative<ExtensionBundle>(read)) << std::get<SystemExtensionError>(read).message;
    const auto& extension = std::get<ExtensionBundle>(read);
    EXPECT_EQ(extension.executable, bundle.contentsPath() / "bin" / kExtensionId);
    EXPECT_EQ(extension.properties.bundleShortVersion, KESTOVAR_VERSION);
    EXPECT_EQ(extension.properties.bundleVersion, KESTOVAR_BUILD_NUMBER);
    EXPECT_TRUE(bundle.pathForResource("coalescing", "plist"));
}

// The program run by hand, as scripts/run does: its start-up lines, its service
// socket, and a termination signal that stops the filter and ends main with 0.
TEST(FilterProgramRun, StartsListensAndEndsCleanlyOnTermination) {
    Sandbox sandbox;
    const std::string program = (std::filesystem::path(KESTOVAR_EXTENSION_BUNDLE_DIR) / "Contents" / "bin" / kExtensionId).string();
    // Log lines go to standard error; the shell hands them to the pipe the test reads.
    xpc::test::ChildProcess child("/bin/sh", {"-c", "KESTOVAR_LOG_QUIET=0 KESTOVAR_FLOW_SCENARIO= exec \"$0\" 2>&1", program});
    auto lineWith = [&](const std::string& text) -> std::optional<std::string> {
        for (auto line = child.waitForLine(); line; line = child.waitForLine())
            if (line->find(text) != std::string::npos) return line;
        return std::nullopt;
    };
    const auto first = lineWith("Starting Kestovar filter service");
    ASSERT_TRUE(first);
    EXPECT_NE(first->find(std::string("Starting Kestovar filter service ") + kExtensionId + " " + KESTOVAR_VERSION +
                          " build " + KESTOVAR_BUILD_NUMBER),
              std::string::npos)
        << *first;
    EXPECT_TRUE(lineWith("Starting NEProvider SystemExtensionMode"));
    EXPECT_TRUE(lineWith("Starting run loop"));
    EXPECT_TRUE(lineWith("Will call start completion handler"));
    const auto socket = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                        "QK5ZR2WX9T.local.kestovar.Kestovar.FilterExtension.socket";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket); })) << socket;

    ::kill(child.pid(), SIGTERM);
    EXPECT_TRUE(lineWith("Stopping filter with reason: Provider disabled"));
    EXPECT_TRUE(lineWith("Will call stop completion handler"));
    EXPECT_TRUE(lineWith("Run loop exited"));
    EXPECT_EQ(child.wait(), 0);
}

// A service nobody can reach is no filter: the program ends and says why, instead of filtering for nobody.
// A socket of another program's, listening at `path`.
int listenAt(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
}

TEST(FilterProgramRun, AServiceThatCannotListenEndsTheProgramWithItsReason) {
    Sandbox sandbox;
    const std::string program = (std::filesystem::path(KESTOVAR_EXTENSION_BUNDLE_DIR) / "Contents" / "bin" / kExtensionId).string();
    const std::filesystem::path runtime = std::getenv("KESTOVAR_RUNTIME_DIR");
    const auto socketPath = runtime / "QK5ZR2WX9T.local.kestovar.Kestovar.FilterExtension.socket";
    // In the way of a runtime folder: a plain file where its parent should be.
    const auto blocked = sandbox.root() / "not-a-folder";
    std::ofstream(blocked) << "in the way\n";
    struct Case {
        const char* name;
        std::string runtimeFolder;
        bool heldByAnother;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no runtime folder", (blocked / "runtime").string(), false,
         "nobody can reach the filter: no runtime folder: " + (blocked / "runtime").string()},
        {"another program serves the session", runtime.string(), true,
         "nobody can reach the filter: another program (pid " + std::to_string(::getpid()) + ") serves this session at " +
             socketPath.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int holder = -1;
        if (c.heldByAnother) holder = listenAt(socketPath);
        xpc::test::ChildProcess child(
            "/bin/sh", {"-c", "KESTOVAR_LOG_QUIET=0 KESTOVAR_FLOW_SCENARIO= KESTOVAR_RUNTIME_DIR=\"$1\" exec \"$0\" 2>&1",
                        program, c.runtimeFolder});
        std::string output;
        for (auto line = child.waitForLine(); line; line = child.waitForLine()) output += *line + "\n";
        const int status = child.wait();
        EXPECT_NE(status, -1) << "the program runs on, serving nobody:\n" << output;
        EXPECT_NE(status, 0) << output;
        EXPECT_THAT(output, ::testing::HasSubstr("The filter did not start, the program ends: " + c.reason));
        if (holder >= 0) {
            // The other program's socket is left to it.
            EXPECT_TRUE(std::filesystem::exists(socketPath));
            ::close(holder);
            std::filesystem::remove(socketPath);
        }
    }
}

// Started as the application starts it (session-mode activation, detached), a program that cannot serve
// leaves its reason where the application reads it; a later start that serves clears it.
TEST(FilterProgramRun, AProgramStartedByActivationThatCannotServeLeavesItsReasonForTheApplication) {
    Sandbox sandbox;
    const std::string runtime = std::getenv("KESTOVAR_RUNTIME_DIR");
    const auto socketPath = std::filesystem::path(runtime) / "QK5ZR2WX9T.local.kestovar.Kestovar.FilterExtension.socket";
    const auto blocked = sandbox.root() / "not-a-folder";
    std::ofstream(blocked) << "in the way\n";
    const struct {
        const char* name;
        std::string runtimeFolder;
        bool heldByAnother;
        std::string reason;
    } cases[] = {
        {"no runtime folder", (blocked / "runtime").string(), false,
         "nobody can reach the filter: no runtime folder: " + (blocked / "runtime").string()},
        {"another program serves the session", runtime, true,
         "nobody can reach the filter: another program (pid " + std::to_string(::getpid()) + ") serves this session at " +
             socketPath.string()},
    };
    auto requests = DispatchQueue::make("test.extensionRequests");
    SystemExtensionManager manager(KESTOVAR_BUNDLE_DIR, sandbox.root() / "state");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int holder = -1;
        if (c.heldByAnother) holder = listenAt(socketPath);
        // The program gets the application's environment.
        ::setenv("KESTOVAR_RUNTIME_DIR", c.runtimeFolder.c_str(), 1);
        const std::string outcome = Activation::run(manager, SystemExtensionRequest::activationRequest(kExtensionId, requests));
        ::setenv("KESTOVAR_RUNTIME_DIR", runtime.c_str(), 1);
        // Ended at once, or a moment after the activation saw it run.
        if (!outcome.empty()) {
            EXPECT_THAT(outcome, ::testing::HasSubstr("ended right after its start: " + c.reason));
        }
        EXPECT_TRUE(eventually([&] { return manager.lastStartFailure(kExtensionId).has_value(); }))
            << "the program left no reason";
        EXPECT_THAT(manager.lastStartFailure(kExtensionId).value_or(""), ::testing::StartsWith(c.reason));
        EXPECT_TRUE(eventually([&] { return !manager.runningExtension(kExtensionId); })) << "the program runs on";
        if (holder >= 0) {
            ::close(holder);
            std::filesystem::remove(socketPath);
        }

        // The cause gone, the next start serves and the reason goes with the start.
        EXPECT_EQ(Activation::run(manager, SystemExtensionRequest::deactivationRequest(kExtensionId, requests)), "");
        EXPECT_EQ(Activation::run(manager, SystemExtensionRequest::activationRequest(kExtensionId, requests)), "");
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socketPath); })) << "the program does not serve";
        EXPECT_EQ(manager.lastStartFailure(kExtensionId), std::nullopt);
        EXPECT_EQ(Activation::run(manager, SystemExtensionRequest::deactivationRequest(kExtensionId, requests)), "");
        EXPECT_FALSE(manager.runningExtension(kExtensionId));
    }
}

}  // namespace
}  // namespace kestovar
