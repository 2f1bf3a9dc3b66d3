/*
 * Builds a small process tree and an AppTreeModelMaster over it, for tests to derive from. The
 * process table reads the entries in root and the observer reads the list in running, so a test
 * changes either one and then asks again. makeAttributionSources turns both into the sources the
 * model is built from. A question goes in through chainKeys, which walks the parents directly, or
 * through newFlow, which files a flow in the tree. Two queues are at work, observerQueue for
 * reloads of the list and queue for the model's delayed work, and time moves by hand through
 * advance. What the model sends out is collected as text in sent.
 */
#pragma once
// A master tree over the real attribution adapters, reading a copy of /proc
// and the running applications from a list the test sets.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/attribution/ProductionAttributionSources.h"
#include "extension/dns/DnsCache.h"
#include "extension/model/AppTreeModelMaster.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"
#include "tests/platform/process/FakeProcRoot.h"
#include "tests/support/TempDir.h"

namespace kestovar::test {

inline RunningApplication app(pid_t pid, const std::string& name, const std::string& identifier,
                              const std::string& path) {
    RunningApplication a;
    a.pid = pid;
    a.localizedName = name;
    a.bundleIdentifier = identifier;
    a.executablePath = path;
    return a;
}

inline PlistValue texts(std::initializer_list<const char*> list) {
    PlistArray array;
    for (const char* t : list) array.emplace_back(t);
    return PlistValue(std::move(array));
}

// Programs under /usr count as placed by root.
class UsrIsRootOwned : public attribution::ExecutableTrust {
public:
    // The closing slash keeps the match to the folder itself: /usr/bin/curl passes,
    // /opt/editor/editor and /usrlocal/x do not.
    bool isRootOwnedLocation(const std::string& path) const override { return path.starts_with("/usr/"); }
};

class AttributionTreeTest : public ::testing::Test {
protected:
    // Shared by 1100 and 1200, which start at 60 and 70; the tests expect 1100 to be the leader.
    static constexpr const char* appScope =
        "/user.slice/user-1000.slice/user@1000.service/app.slice/app-editor-42.scope";
    static constexpr const char* helperService =
        "/user.slice/user-1000.slice/user@1000.service/app.slice/mail-helper.service";
    static constexpr const char* daemonService = "/system.slice/cron.service";

    // Each entry is pid, parent pid, start time, executable and, for some, a cgroup. Following the
    // parents gives 500, 400, 300, 1 for the shell chain. The programs from 1100 up have the
    // service manager 600 as parent, so their parent does not tell which application they belong
    // to.
    AttributionTreeTest() {
        root.add(600, 1, 5, "/usr/lib/systemd/systemd");  // the user's service manager
        root.add(300, 1, 10, "/usr/sbin/sshd");
        root.add(400, 300, 20, "/usr/bin/bash");
        root.add(500, 400, 30, "/usr/bin/curl");
        root.add(1100, 600, 60, "/opt/editor/editor", appScope);
        root.add(1200, 600, 70, "/opt/editor/helper", appScope);
        // Placed in no cgroup, so its tie to the helper 1300 has to come from the list of running
        // applications.
        root.add(1250, 600, 50, "/usr/bin/mail");
        root.add(1300, 600, 80, "/usr/libexec/mail-helper", helperService);

        // The callback reads running through this, so the fixture has to outlive any reload still
        // queued; the destructor flushes observerQueue for that reason.
        observer = std::make_shared<RunningApplicationsObserver>([this] { return running; }, observerQueue);
        // The $ at the end of a prefix asks for the whole path: /usr/bin/wget falls under
        // Downloads, while /usr/bin/wget2 keeps its own path as key in ChainWalkTest.
        PlistDictionary applications{
            {"Remote Shell",
             PlistValue(PlistDictionary{{"type", "group"}, {"prefixes", texts({"/usr/sbin/sshd$"})}})},
            {"Daemons", PlistValue(PlistDictionary{{"type", "group"},
                                                   {"hidden", true},
                                                   {"allowBlocking", false},
                                                   {"prefixes", texts({"/usr/sbin/crond$"})}})},
            {"Downloads",
             PlistValue(PlistDictionary{
                 {"type", "group"}, {"preventPPIDSearch", true}, {"prefixes", texts({"/usr/bin/wget$"})}})},
        };
        // The key is the bundle identifier that the tests give to process 1300, so this entry
        // applies to the mail helper once it is listed as running.
        PlistDictionary xpc{{"org.example.Service", PlistValue(PlistDictionary{{"enableHeuristics", true}})}};
        OverrideRepository::Options options;
        // The same /usr/ check as in UsrIsRootOwned, so the repository and the sources judge a
        // path alike.
        options.isTrustedLocation = [](const std::string& path) { return path.starts_with("/usr/"); };
        options.runningAppsObserver = observer;
        attribution::ProductionSourcesOptions production;
        production.repository = std::make_shared<const OverrideRepository>(
            PlistValue(PlistDictionary{{"Applications", PlistValue(applications)}, {"XPC", PlistValue(xpc)}}),
            std::move(options));
        production.pid = std::make_shared<const Pid>(ProcessTable(root.proc()), root.cgroups());
        // A plain pointer to a member: dns is declared before sources and model, so it is
        // destroyed after them.
        production.names = &dns;
        production.applicationFolders = std::vector<std::filesystem::path>{desktopEntries.path()};
        sources = attribution::makeAttributionSources(std::move(production));
        // Has to be replaced before the model is built from sources below.
        sources.trust = std::make_shared<UsrIsRootOwned>();
        // Finishes what building the observer and the sources may have queued, so a test that
        // compares generation() starts from a settled count.
        observerQueue->flush();
        model = std::make_unique<AppTreeModelMaster>(
            queue,
            std::make_shared<BackendAppBundle>("kestovar.group.rootBundle", "__RootBundle", "", nullptr),
            sources);
        // Batches are joined end to end: sent keeps the order of the updates but not where one
        // batch stops and the next begins.
        model->sender = [this](EncodedUpdates batch) {
            for (auto& u : batch) sent.push_back(u.volatileUpdate->description());
        };
    }
    // The model goes first, while the queues, sources and sent that it uses still exist. Flushing
    // both queues then lets blocks already queued finish before the members they may refer to are
    // destroyed.
    ~AttributionTreeTest() override {
        model.reset();
        queue->flush();
        observerQueue->flush();
    }

    // Returns after the reload has run, so the next look-up sees the new list. The list is set
    // before the reload is requested, because the reload reads it on another queue.
    void setRunning(RunningApplicationsObserver::List list) {
        running = std::move(list);
        observer->requestReload();
        observerQueue->flush();
    }
    // The keys run from the process's own entry outwards to its ancestor. The path is dereferenced
    // unchecked, so pid must be present in root.
    std::vector<std::string> chainKeys(ProcessId pid,
                                       const std::optional<std::string>& identifier = std::nullopt) {
        std::vector<std::string> keys;
        for (const auto& entry : model->parentChain(pid, *sources.processes->path(pid), identifier))
            keys.push_back(entry.signingIdentifier);
        return keys;
    }
    // The fixture keeps a reference, so the flow lives to the end of the test even when the caller
    // passes it straight to newFlow.
    std::shared_ptr<FakeSocketFlow> socketFlow(int id, std::int32_t pid) {
        auto f = std::make_shared<FakeSocketFlow>(id, pid);
        socketFlows.push_back(f);
        return f;
    }
    AppTreeModelMaster::EventResult newFlow(const std::shared_ptr<FakeSocketFlow>& f) {
        return model->handle(FilterEvent::newFlow, f, std::nullopt, std::nullopt, nullptr);
    }
    // Runs the model queue's work that the clock made due.
    void advance(double seconds) {
        clock->advance(seconds);
        queue->flush();
    }

    LogCapture logs;
    // Declared ahead of the queues and the model, so they are created and destroyed while the
    // manual clock is in place.
    ScopedManualClock clock{Date::sinceReferenceDate(1000)};
    testing::FakeProcRoot root;
    // The desktop entries of applications named by their id.
    testing::TempDir desktopEntries;
    RunningApplicationsObserver::List running;
    std::shared_ptr<DispatchQueue> observerQueue =
        DispatchQueue::make("test.RunningApplicationsObservationQueue");
    std::shared_ptr<RunningApplicationsObserver> observer;
    DnsCache dns;
    AttributionSources sources;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("local.kestovar.test.FilterModelQueue");
    std::unique_ptr<AppTreeModelMaster> model;
    std::vector<std::string> sent;
    std::vector<std::shared_ptr<FakeSocketFlow>> socketFlows;
};

}  // namespace kestovar::test
