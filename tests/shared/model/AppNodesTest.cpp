/*
 * Tests the tree of model nodes: bundles hold child bundles and processes, processes hold flows,
 * and each child has a link back to its parent. Adding a node sets that link and removing it
 * clears it, except when a bundle drops all its children at once. The link does not keep a process
 * alive, so the tests hold shared pointers for as long as they need the parents. Encoding carries
 * a node's own fields and neither children nor rules, while descriptions and dumps render the tree
 * as text with a bounded length per line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "shared/model/AppBundle.h"
#include "shared/model/AppProcess.h"
#include "shared/model/Endpoint.h"
#include "shared/model/Flow.h"
#include "shared/model/Override.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleMatch.h"
#include "tests/shared/model/ModelTestSupport.h"
#include "tests/support/LogLines.h"

namespace kestovar {
namespace {

using test::decodeShared;
using test::decodingFailure;
using test::encodeToXPC;
using test::TestBackendBundle;
using test::TestBackendFlow;
using test::TestBackendProcess;
using test::uuidFrom;

std::shared_ptr<TestBackendFlow> makeFlow(const char* id) {
    // Two calls with the same text give two objects with one identifier, which is how the tests
    // make a duplicate.
    return std::make_shared<TestBackendFlow>(uuidFrom(id));
}

std::shared_ptr<TestBackendBundle> makeBundle(const std::string& key, const std::string& name) {
    return std::make_shared<TestBackendBundle>("id." + key, key, name, "/apps/" + key, "", true, false);
}

// Puts the arguments the tests vary first and passes them on in the constructor's own order, where
// the bundle for the name and the icon come ahead of the name.
std::shared_ptr<Override> makeNodeOverride(Override::OverrideType type, std::string name,
                                       bool allowsBlocking = true, bool hidden = false,
                                       std::optional<std::string> icon = std::nullopt,
                                       std::optional<std::string> bundleForName = std::nullopt) {
    return std::make_shared<Override>(std::move(bundleForName), std::move(icon), std::move(name),
                                      std::nullopt, std::nullopt, type, allowsBlocking, hidden, false);
}

TEST(AppProcessTest, AddKeepsTheFirstFlowOfAnIdentifier) {
    LogCapture log;
    auto process = std::make_shared<TestBackendProcess>("/usr/bin/app", 12);
    auto flow = makeFlow("00000000-0000-0000-0000-00000000000A");
    auto twin = makeFlow("00000000-0000-0000-0000-00000000000A");
    process->add(flow);
    EXPECT_EQ(flow->process(), process);
    // The twin has the same identifier but is another object. It is refused with a log line, and
    // its link stays empty: were it set, the twin would name a process that does not list it.
    process->add(twin);
    EXPECT_EQ(process->flows().size(), 1u);
    EXPECT_EQ(process->flows().begin()->second, flow);
    EXPECT_FALSE(twin->process());
    EXPECT_TRUE(log.contains(
        "",
        "AppProcess: Flow with identifier 00000000-0000-0000-0000-00000000000A already owned by process"));
}

TEST(AppProcessTest, RemoveReturnsTheFlowsLeftAndClearsTheLink) {
    LogCapture log;
    auto process = std::make_shared<TestBackendProcess>("/usr/bin/app", 12);
    auto first = makeFlow("00000000-0000-0000-0000-000000000001");
    process->add(first);
    process->add(makeFlow("00000000-0000-0000-0000-000000000002"));
    process->add(makeFlow("00000000-0000-0000-0000-000000000003"));
    // An unknown identifier is logged and removes nothing, so the count is still 3; removing the
    // first flow then leaves 2.
    EXPECT_EQ(process->remove(uuidFrom("00000000-0000-0000-0000-000000000009")), 3);
    EXPECT_TRUE(log.contains(
        "", "AppProcess: Process does not own flow with identifier 00000000-0000-0000-0000-000000000009"));
    EXPECT_EQ(process->remove(first->identifier()), 2);
    EXPECT_FALSE(first->process());
}

// The pid a flow sends is its process's while the flow belongs to a living process:
// not once it left the process, nor once the process went.
TEST(AppProcessTest, AFlowNamesThePidOfItsLivingProcessOnly) {
    LogCapture log;
    auto flow = makeFlow("00000000-0000-0000-0000-000000000001");
    EXPECT_FALSE(flow->processPid());
    // Without a process the key is left out altogether, instead of sending a pid of zero or a
    // null.
    EXPECT_FALSE(encodeToXPC(*flow).contains("parentPid"));

    auto process = std::make_shared<TestBackendProcess>("/usr/bin/app", 12);
    process->add(flow);
    EXPECT_EQ(flow->processPid(), 12);
    EXPECT_EQ(encodeToXPC(*flow).get("parentPid")->int64Value(), 12);
    process->remove(flow->identifier());
    EXPECT_FALSE(flow->processPid());
    EXPECT_FALSE(encodeToXPC(*flow).contains("parentPid"));

    process->add(flow);
    // This was the last shared pointer to the process, so it is destroyed here although the flow
    // still exists; the flow's link must not keep it alive or dangle.
    process.reset();
    EXPECT_FALSE(flow->process());
    EXPECT_FALSE(flow->processPid());
    EXPECT_FALSE(encodeToXPC(*flow).contains("parentPid"));

    // A process no shared pointer owns cannot be linked to.
    TestBackendProcess unowned("/usr/bin/app", 13);
    auto other = makeFlow("00000000-0000-0000-0000-000000000002");
    unowned.add(other);
    EXPECT_FALSE(other->processPid());
}

TEST(AppProcessTest, CodedFormAndDescription) {
    TestBackendProcess process("/usr/lib/helper", -5);
    const XPCObject encoded = encodeToXPC(process);
    EXPECT_EQ(encoded.get("path")->stringValue(), "/usr/lib/helper");
    EXPECT_EQ(encoded.get("pid")->type(), XPCType::int64);
    auto decoded = decodeShared<TestBackendProcess>(encoded);
    EXPECT_EQ(decoded->pid(), -5);
    EXPECT_EQ(decoded->path(), "/usr/lib/helper");
    EXPECT_TRUE(decoded->flows().empty());
    EXPECT_FALSE(decoded->parentBundle());
    EXPECT_EQ(process.description(), "-5 /usr/lib/helper");

    XPCObject hugePid = encoded.deepCopy();
    // 2^40 does not fit a 32-bit pid and its low 32 bits are zero, so a plain cast would yield pid
    // 0; decoding has to fail instead.
    hugePid.set("pid", XPCObject::int64(1ll << 40));
    EXPECT_FALSE(decodingFailure([&] { decodeShared<TestBackendProcess>(hugePid); }).empty());
}

TEST(AppBundleTest, UpdateTakesOverTheSharedFieldsOfTheSameKey) {
    LogCapture log;
    auto bundle = makeBundle("k", "Old");
    bundle->setLocalizationHint(std::string("/hint"));
    auto child = makeBundle("child", "Child");
    bundle->addChild(child);
    // Shares the key k with the bundle and differs in the other fields. It has no localization
    // hint, so the update has to clear the old one, while the child bundle, being a link and not a
    // field, stays.
    TestBackendBundle copy("new.id", "k", "New", "/new/path", "icon", false, true);
    bundle->update(copy);
    EXPECT_EQ(bundle->displayName(), "New");
    EXPECT_EQ(bundle->identifier(), "new.id");
    EXPECT_EQ(bundle->path(), "/new/path");
    EXPECT_EQ(bundle->icon(), "icon");
    EXPECT_FALSE(bundle->allowsBlocking());
    EXPECT_TRUE(bundle->hidden());
    EXPECT_FALSE(bundle->localizationHint());
    EXPECT_EQ(bundle->childrenBundles().size(), 1u);

    TestBackendBundle stranger("x", "other", "Stranger", "/x", "", true, false);
    bundle->update(stranger);
    EXPECT_EQ(bundle->displayName(), "New");
    EXPECT_TRUE(log.contains("", "Bundle uniqueKey mismatch, cannot update"));
}

TEST(AppBundleTest, CodedFormRoundTripsWithoutLinks) {
    auto bundle = makeBundle("org.app", "App");
    bundle->add(std::make_shared<TestBackendProcess>("/bin/x", 3));
    bundle->setRules(
        {std::make_shared<Rule>(uuidFrom("00000000-0000-0000-0000-000000000001"), RuleVerdict::block,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, FlowProto::any,
                                FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0)});
    const XPCObject plain = encodeToXPC(*bundle);
    std::vector<std::string> keys;
    for (const auto& [key, value] : plain.entries()) keys.push_back(key);
    // The list is compared in order as well, and has no entry for the localization hint, which is
    // written only once it is set.
    EXPECT_EQ(keys, (std::vector<std::string>{"uniqueKey", "allowsBlocking", "displayName", "identifier",
                                              "icon", "hidden", "path"}));
    EXPECT_EQ(plain.get("allowsBlocking")->type(), XPCType::boolean);

    bundle->setLocalizationHint(std::string("/Applications/App.app"));
    auto decoded = decodeShared<TestBackendBundle>(encodeToXPC(*bundle));
    EXPECT_EQ(decoded->uniqueKey(), "org.app");
    EXPECT_EQ(decoded->displayName(), "App");
    EXPECT_EQ(decoded->localizationHint(), bundle->localizationHint());
    EXPECT_TRUE(decoded->rules().empty());
    EXPECT_TRUE(decoded->childrenProcesses().empty());
    EXPECT_TRUE(*decoded == *bundle);

    XPCObject missing = plain.deepCopy();
    // hidden has no default when decoding: a missing key is an error that names it.
    missing.remove("hidden");
    EXPECT_EQ(decodingFailure([&] { decodeShared<TestBackendBundle>(missing); }),
              "Could not find key hidden");
}

TEST(AppBundleTest, OverrideConstructorWithoutOverride) {
    test::ScopedApplicationDirectory apps;
    // With no override the name is derived from the path, /opt/Some.app giving Some, and the path
    // serves as icon too.
    const TestBackendBundle app("org.some", "/opt/Some.app", "/opt/Some.app", nullptr);
    EXPECT_EQ(app.displayName(), "Some");
    EXPECT_EQ(app.identifier(), "org.some");
    EXPECT_EQ(app.path(), "/opt/Some.app");
    EXPECT_EQ(app.icon(), "/opt/Some.app");
    EXPECT_TRUE(app.allowsBlocking());
    EXPECT_FALSE(app.hidden());

    // The group key by itself brings no special treatment; compare the next test, where an
    // override of type group does.
    const TestBackendBundle system("kestovar.group.System", "kestovar.group.System", "kestovar.group.System",
                                   nullptr);
    EXPECT_TRUE(system.allowsBlocking());
    EXPECT_FALSE(system.hidden());
    EXPECT_EQ(system.icon(), "kestovar.group.System");
    EXPECT_EQ(system.path(), "kestovar.group.System");
}

TEST(AppBundleTest, OverrideConstructorForGroups) {
    test::ScopedApplicationDirectory apps;
    // The override allows blocking and is not hidden, yet the bundle comes out the other way
    // round: for the System group these two flags are fixed by the group itself.
    auto system = makeNodeOverride(Override::OverrideType::group, "System", true, false, std::string("gear"));
    const TestBackendBundle bundle("ignored", "kestovar.group.System", "kestovar.group.System", system);
    EXPECT_FALSE(bundle.allowsBlocking());
    EXPECT_TRUE(bundle.hidden());
    EXPECT_EQ(bundle.identifier(), "kestovar.group.System");
    EXPECT_EQ(bundle.path(), "kestovar.group.System");
    EXPECT_EQ(bundle.icon(), "gear");
    EXPECT_EQ(bundle.displayName(), "System");

    // For this group the override's flags are taken as they are. The key replaces the path
    // /usr/bin/mpv, a missing icon becomes an empty string, and the bundle given for the name ends
    // up as localization hint.
    auto media = makeNodeOverride(Override::OverrideType::group, "Media", false, true, std::nullopt,
                              std::string("/opt/Player.app"));
    const TestBackendBundle group("ignored", "kestovar.group.Media", "/usr/bin/mpv", media);
    EXPECT_FALSE(group.allowsBlocking());
    EXPECT_TRUE(group.hidden());
    EXPECT_EQ(group.icon(), "");
    EXPECT_EQ(group.path(), "kestovar.group.Media");
    EXPECT_EQ(group.localizationHint(), std::optional<std::string>("/opt/Player.app"));
}

TEST(AppBundleTest, OverrideConstructorForApplicationsChoosesTheIcon) {
    test::ScopedApplicationDirectory apps;
    // The icon is sought in three places: the override's own icon, then the path of the installed
    // application that the override's name identifies, and last the bundle's own path. This entry
    // makes org.editor found and leaves org.gone missing.
    apps.directory->applicationsByIdentifier["org.editor"] = "/opt/Editor.app";
    const std::string path = "/opt/Editor.app/Contents/bin/helper";

    auto withIcon = makeNodeOverride(Override::OverrideType::application, "org.editor", true, false,
                                 std::string("/icons/editor.png"));
    EXPECT_EQ(TestBackendBundle("org.helper", path, path, withIcon).icon(), "/icons/editor.png");

    auto installed = makeNodeOverride(Override::OverrideType::application, "org.editor");
    const TestBackendBundle bundle("org.helper", path, path, installed);
    EXPECT_EQ(bundle.icon(), "/opt/Editor.app");
    EXPECT_EQ(bundle.identifier(), "org.helper");
    EXPECT_EQ(bundle.displayName(), "helper");

    auto missing = makeNodeOverride(Override::OverrideType::application, "org.gone", false, true);
    const TestBackendBundle orphan("org.helper", path, path, missing);
    EXPECT_EQ(orphan.icon(), path);
    EXPECT_FALSE(orphan.allowsBlocking());
    EXPECT_TRUE(orphan.hidden());
}

TEST(AppBundleTest, DumpOfALoneBundleIsOneLine) {
    const TestBackendBundle bundle("org.app", "k", "App", "/p", "", true, false);
    // Three spaces follow the name because each of the two flags leaves its separating space when
    // it is absent; the second bundle has both flags. The level given to dump() becomes that many
    // leading spaces.
    EXPECT_EQ(bundle.dump(0), "|-App   org.app 0 process(es) 0 bundle(s)\n");
    const TestBackendBundle flagged("org.app", "k", "App", "/p", "", false, true);
    EXPECT_EQ(flagged.dump(1), " |-App (HIDDEN) (NO BLOCK) org.app 0 process(es) 0 bundle(s)\n");
}

TEST(AppBundleTest, DumpOrdersChildrenAndIndentsThem) {
    // Freezes the time: the flows are made at this instant, so the dump reads lastAct:0.00s on
    // each run.
    ScopedManualClock clock(Date::sinceReferenceDate(10));
    auto top = makeBundle("top", "Top");
    top->setRules(
        {std::make_shared<Rule>(uuidFrom("00000000-0000-0000-0000-0000000000AA"), RuleVerdict::block,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, FlowProto::any,
                                FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0)});
    auto p300 = std::make_shared<TestBackendProcess>("/bin/b", 300);
    auto p20 = std::make_shared<TestBackendProcess>("/bin/a", 20);
    // Processes, flows and bundles are each added in reverse of the order expected below, where
    // pid 20 precedes 300, flow A0 precedes B0 and Alpha precedes zeta; a dump that followed
    // insertion would fail.
    top->add(p300);
    top->add(p20);
    auto flowB = makeFlow("B0000000-0000-0000-0000-000000000000");
    auto flowA = makeFlow("A0000000-0000-0000-0000-000000000000");
    p20->add(flowB);
    p20->add(flowA);
    auto zeta = makeBundle("z", "zeta");
    auto alpha = makeBundle("a", "Alpha");
    top->addChild(zeta);
    top->addChild(alpha);
    EXPECT_EQ(alpha->parent(), top);

    const std::string flowText =
        " New Any ? <-> ? Needs more data  0 bytes/0 bytes 0 bytes/0 bytes lastAct:0.00s ago";
    // Each level is indented by two more spaces, rules follow directly under their bundle, and the
    // counts in a line are those of direct children: the two flows show up at process 20, not at
    // the top.
    EXPECT_EQ(top->dump(0),
              "|-Top   id.top 2 process(es) 2 bundle(s)\n"
              "|--- ACTIVE RULES\n"
              "|--- Id:00000000-0000-0000-0000-0000000000AA L:Any:Any R:Any:Any class:Any user:Any pri:0 "
              "domains:0 -> Block\n"
              "  |-20 /bin/a 2 flow(s)\n"
              "    |-<> A0000000-0000-0000-0000-000000000000" +
                  flowText +
                  "\n"
                  "    |-<> B0000000-0000-0000-0000-000000000000" +
                  flowText +
                  "\n"
                  "  |-300 /bin/b 0 flow(s)\n"
                  "  |-Alpha   id.a 0 process(es) 0 bundle(s)\n"
                  "  |-zeta   id.z 0 process(es) 0 bundle(s)\n");
}

TEST(AppBundleTest, ChildMaintenanceLinksAndUnlinks) {
    auto bundle = makeBundle("b", "B");
    auto child = makeBundle("c", "C");
    auto process = std::make_shared<TestBackendProcess>("/bin/p", 1);
    bundle->addChild(child);
    bundle->add(process);
    // The set tells processes apart by pid, so a second object with pid 1 is not added and the
    // first stays in place.
    bundle->add(std::make_shared<TestBackendProcess>("/bin/other-object-same-pid", 1));
    EXPECT_EQ(bundle->childrenProcesses().size(), 1u);
    EXPECT_EQ(*bundle->childrenProcesses().begin(), process);
    EXPECT_EQ(process->parentBundle(), bundle);
    bundle->remove(process);
    EXPECT_FALSE(process->parentBundle());
    bundle->removeChild(child);
    EXPECT_FALSE(child->parent());
    bundle->addChild(child);
    bundle->removeAllChildren();
    EXPECT_TRUE(bundle->childrenBundles().empty());
    EXPECT_EQ(child->parent(), bundle);  // removed children keep their own links
    EXPECT_EQ(bundle->description(), "B id.b b");
}


// Paths, names and host names come from the processes and the network: inside a
// description they can neither break its line nor make it of any length, and a
// dump keeps one line per node.
TEST(AppNodesTest, OutsideTextInDescriptionsIsEscapedAndCut) {
    // A line break near the start and a mebibyte of x test escaping and cutting at once; shown
    // holds a backslash and an n where outside has the break.
    const std::string outside = "evil\nkestovar: forged line" + std::string(1u << 20, 'x');
    const std::string shown = "evil\\nkestovar: forged line";
    auto bundle = std::make_shared<TestBackendBundle>(outside, outside, outside, outside, "", true, false);
    auto process = std::make_shared<TestBackendProcess>(outside, 7);
    auto flow = makeFlow("A0000000-0000-0000-0000-000000000000");
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("192.0.2.1"), outside, 443));
    flow->updateDomain();
    bundle->add(process);
    process->add(flow);
    RuleMatch match;
    match.bundleUniqueId = outside;
    match.domain = outside;
    struct Case {
        const char* what;
        std::string text;
        // How many lines the text may take: a dump has one each for the bundle, its process and
        // the flow, hence 3, and the length limit below grows with it.
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"flow", flow->description(), 1},
        {"endpoint", flow->remoteEndpoint()->description(), 1},
        {"process", process->description(), 1},
        {"bundle", bundle->description(), 1},
        {"match", match.description(), 1},
        {"dump", bundle->dump(0), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto breaks = static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\n'));
        EXPECT_EQ(breaks, c.lines == 1 ? 0 : c.lines) << "a dump ends each of its lines";
        EXPECT_LT(c.text.size(), c.lines * testing::kBoundedLogLine) << c.text.substr(0, 300);
        EXPECT_NE(c.text.find(shown), std::string::npos) << c.text.substr(0, 300);
    }
    // The tree's own complaints about such a bundle name it the same way.
    LogCapture capture;
    // A bundle cannot be its own child, as the tree would then contain a loop; the call returns
    // false and logs the reason.
    EXPECT_FALSE(bundle->addChild(bundle));
    EXPECT_TRUE(testing::boundedSingleLines(capture, "cannot be added under"));
}

}  // namespace
}  // namespace kestovar
