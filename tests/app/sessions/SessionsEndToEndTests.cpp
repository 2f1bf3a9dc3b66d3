// Traffic accounting end to end: the real filter program in session mode
// replays a scenario, the application's tree mirrors it over the model-sync
// channel, and the traffic sessions sample the tree into a real history file
// on a manual clock. The program is killed in the middle of its traffic and
// started again, twice; each time the application connects anew and gets the
// whole model again. Every byte the program reported while the application
// watched must end in the history under its application, and the live totals
// reloaded after each reconnection must hold it too.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <map>

#include "app/history/HistorySettings.h"
#include "app/model/PresentationBundle.h"
#include "app/model/PresentationRootBundle.h"
#include "app/sessions/SessionController.h"
#include "app/sessions/TreeSessionPresentation.h"
#include "platform/xpcconnection/SocketIO.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar {
namespace {

using namespace program_test;

constexpr double kWait = std::chrono::duration<double>(kPatience).count();

// What one run of the program reports for the two applications: a first count,
// then, past a gate, a larger one (the counts are the flow's totals so far).
struct RunTraffic {
    std::int64_t browserFirst, browserSecond, mailerFirst, mailerSecond;
};
RunTraffic trafficOfRun(int run) {
    return {1100 * run, 1650 * run, 2300 * run, 2920 * run};
}

// The staged program, started by session-mode activation, killed and started again.
class RestartableProgram {
  public:
    RestartableProgram(const Sandbox& sandbox, const std::filesystem::path& scenario) {
        installApplicationModelFactory();
        ::setenv("KESTOVAR_FLOW_SCENARIO", scenario.c_str(), 1);
        manager_.emplace(KESTOVAR_BUNDLE_DIR, sandbox.root() / "state");
    }
    ~RestartableProgram() {
        Activation::run(*manager_, SystemExtensionRequest::deactivationRequest(kExtensionId, requests_));
        EXPECT_FALSE(manager_->runningExtension(kExtensionId));
        ::unsetenv("KESTOVAR_FLOW_SCENARIO");
    }
    // Empty once the program runs (again) and listens; why not otherwise.
    std::string start() {
        auto outcome = Activation::run(*manager_, SystemExtensionRequest::activationRequest(kExtensionId, requests_));
        if (!outcome.empty()) return outcome;
        if (!manager_->runningExtension(kExtensionId)) return "the activation started no program";
        // Its service answers: the socket a killed program left behind refuses everyone until
        // the new program's socket takes its name, which it does once it accepts connections.
        return eventually([&] { return serviceAnswers(); }) ? "" : "the program does not listen";
    }
    // As a crash would end it: no goodbye to its clients. Gone once its service no longer
    // answers: a program on its way out may still take connections, which it then drops.
    bool kill() {
        auto pid = manager_->runningExtension(kExtensionId);
        if (!pid || ::kill(*pid, SIGKILL) != 0) return false;
        return eventually([&] { return !manager_->runningExtension(kExtensionId) && !serviceAnswers(); });
    }

  private:
    static bool serviceAnswers() {
        const auto socket = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                            (machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR)) + ".socket");
        return xpc::connectUnixSocket(socket).valid();
    }

    std::shared_ptr<DispatchQueue> requests_ = DispatchQueue::make("test.extensionRequests");
    std::optional<SystemExtensionManager> manager_;
};

class SessionsEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        browser.emplace(sandbox.root(), "browser");
        mailer.emplace(sandbox.root(), "mailer");
        ASSERT_TRUE(keys::fullLockdown().write(false));
        writeScenario(1);
        program.emplace(sandbox, scenarioFile());

        queue->setClock(clock);
        model = PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
        HistoryStore::Environment env;
        env.settings = std::make_shared<FixedHistorySettings>();
        env.clock = clock;
        env.calendar = calendar;
        env.callbackQueue = queue;
        env.timerQueue = DispatchQueue::make("test.e2e.history-timer");
        auto opened = HistoryStore::openFile(sandbox.root() / "history.sqlite3", env);
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        store->waitForPendingWork();
        SessionController::Environment sessions;
        sessions.queue = queue;
        sessions.calendar = calendar;
        sessions.systemLastSleep = [] { return std::optional<Date>(); };
        queue->sync([&] {
            controller = SessionController::make(std::make_shared<TreeSessionPresentation>(model), store,
                                                 std::move(sessions));
            ActivationStatus status;
            status.globalFilter = true;
            status.profileId = 1;
            status.localizedProfileName = "Home";
            controller->activationStatusChanged(status);
        });
        settle();
    }
    void TearDown() override {
        if (controller) queue->sync([&] { controller.reset(); });
        settle();
        store.reset();
    }

    std::filesystem::path scenarioFile() const { return sandbox.root() / "scenario.json"; }
    std::string gate(int run, const char* name) const { return "run" + std::to_string(run) + "-" + name; }

    // Each run opens two new flows once the application watches, reports a
    // first count, and past a gate a second one; then waits for a gate that
    // only the last run sees opened.
    void writeScenario(int run) {
        const RunTraffic t = trafficOfRun(run);
        const std::string browserFlow = "browser-" + std::to_string(run), mailerFlow = "mailer-" + std::to_string(run);
        nlohmann::json flows;
        flows[browserFlow] = {{"process", "browser"}, {"cookie", 10 + run}, {"protocol", "tcp"},
                              {"local", "192.168.1.20:5001" + std::to_string(run)}, {"remote", "93.184.216.34:443"}};
        flows[mailerFlow] = {{"process", "mailer"}, {"cookie", 20 + run}, {"protocol", "tcp"},
                             {"local", "192.168.1.20:5002" + std::to_string(run)}, {"remote", "198.51.100.25:993"}};
        auto wait = [&](const char* name) {
            return nlohmann::json{{"at", 0}, {"waitForFile", sandbox.gateFile(gate(run, name)).string()}};
        };
        auto open = [](const std::string& flow) { return nlohmann::json{{"at", 0}, {"open", flow}}; };
        auto report = [](const std::string& flow, std::int64_t bytes) {
            // Nine tenths in, one tenth out.
            return nlohmann::json{{"at", 0}, {"report", flow}, {"in", bytes - bytes / 10}, {"out", bytes / 10}};
        };
        nlohmann::json events = nlohmann::json::array({wait("start"), open(browserFlow), open(mailerFlow),
                                                       report(browserFlow, t.browserFirst),
                                                       report(mailerFlow, t.mailerFirst), wait("more"),
                                                       report(browserFlow, t.browserSecond),
                                                       report(mailerFlow, t.mailerSecond), wait("end")});
        nlohmann::json scenario{{"processes", {{"browser", browser->scenarioEntry()}, {"mailer", mailer->scenarioEntry()}}},
                                {"flows", flows},
                                {"events", events},
                                {"verdictLog", sandbox.verdictLog().string()}};
        std::ofstream(scenarioFile()) << scenario.dump(2);
    }

    // The work of the model's queue and of the history done, and what it queued.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            queue->flush();
            if (controller) controller->waitForPendingSamples();
            if (store) store->waitForPendingWork();
        }
        queue->flush();
    }
    // The next whole minute: the sessions take their sample.
    void nextMinute() {
        clock->advance(60);
        settle();
    }

    bool modelReady() { return queue->syncResult([&] { return model->modelReadySubject.value(); }); }
    std::optional<std::string> keyOf(pid_t pid) {
        return queue->syncResult([&]() -> std::optional<std::string> {
            auto process = model->processMap.find(pid);
            if (process == model->processMap.end() || !process->second->parentBundle()) return std::nullopt;
            return process->second->parentBundle()->uniqueKey();
        });
    }
    // Every byte of each stand-in's application as the tree counts it live.
    std::map<std::string, std::int64_t> liveTotals() {
        return queue->syncResult([&] {
            std::map<std::string, std::int64_t> totals;
            for (const auto& [name, key] : keys) {
                auto bundle = model->bundleMap.find(key);
                totals[name] = bundle == model->bundleMap.end()
                                   ? -1
                                   : StatisticsRepositoryBase::totalBytes(bundle->second->statistics().total().value);
            }
            return totals;
        });
    }
    bool liveTotalsReach(const std::map<std::string, std::int64_t>& expected) {
        return RunLoop::runUntil([&] { return liveTotals() == expected; }, kWait);
    }
    std::map<std::string, std::int64_t> historyTotals() {
        std::promise<HistoryResult<TrafficByApp>> answer;
        store->trafficByAppAndDomain(DateInterval{Date::sinceUnixEpoch(0), Date::sinceUnixEpoch(4102444800)},
                                     Session::SessionType::both, true,
                                     [&](HistoryResult<TrafficByApp> r) { answer.set_value(std::move(r)); });
        queue->flush();
        auto result = answer.get_future().get();
        std::map<std::string, std::int64_t> totals;
        if (!result.ok()) return totals;
        for (const auto& [name, key] : keys) {
            auto app = result.value().find(key);
            if (app == result.value().end()) continue;
            for (const auto* side : {&app->second.local, &app->second.remote})
                for (const auto& [domain, delta] : *side) totals[name] += StatisticsRepositoryBase::totalBytes(delta.value);
        }
        return totals;
    }

    // The application's side of a (re)connection: filtering on, the model-sync
    // channel, the whole model until it is in step; then the totals reloaded,
    // as the application does on "model synchronized".
    void connect(MirrorClient& app) {
        // The program listens (start() waited for it): the first request it gets is served, on
        // a new connection or on the one the kill interrupted. A request that went out on that
        // connection before its loss was seen fails as interrupted; the one after it reaches the
        // new program.
        std::string on = app.switchOn();
        if (!on.empty()) on = app.switchOn();
        ASSERT_EQ(on, "");
        ASSERT_EQ(app.connect(), "");
        for (int attempt = 0; attempt < 20 && !modelReady(); ++attempt) {
            app.client->requestFullModelRefresh();
            RunLoop::runUntil([&] { return modelReady(); }, 1.0);
        }
        ASSERT_TRUE(modelReady()) << "the whole model did not arrive";
        queue->sync([&] { controller->updateGlobalStatistics(); });
        settle();
    }

    Sandbox sandbox;
    std::optional<StandInProcess> browser, mailer;
    std::optional<RestartableProgram> program;
    // 2024-03-20 12:00:20 UTC.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::sinceUnixEpoch(1710936020));
    std::shared_ptr<const Calendar> calendar = Calendar::fixed("UTC");
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.e2e.model");
    std::shared_ptr<PresentationAppTreeModel> model;
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<SessionController> controller;
    std::map<std::string, std::string> keys;  // stand-in's name -> its application's key
};

TEST_F(SessionsEndToEndTest, EveryByteReachesTheHistoryAcrossTwoKillsOfTheFilterProgram) {
    ASSERT_EQ(program->start(), "");
    std::map<std::string, std::int64_t> sent{{"browser", 0}, {"mailer", 0}};
    {
        MirrorClient app;
        app.mirror = model;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            if (run > 1) {
                // Killed with the second counts booked and not yet sampled.
                ASSERT_TRUE(program->kill());
                ASSERT_TRUE(RunLoop::runUntil([&] { return !modelReady(); }, kWait)) << "the loss went unnoticed";
                writeScenario(run);
                ASSERT_EQ(program->start(), "");
            }
            connect(app);
            if (HasFatalFailure()) return;

            const RunTraffic t = trafficOfRun(run);
            sandbox.openGate(gate(run, "start"));
            ASSERT_TRUE(RunLoop::runUntil([&] { return keyOf(browser->pid()) && keyOf(mailer->pid()); }, kWait));
            if (run == 1) {
                keys = {{"browser", *keyOf(browser->pid())}, {"mailer", *keyOf(mailer->pid())}};
                ASSERT_NE(keys["browser"], keys["mailer"]);
            } else {
                EXPECT_EQ(*keyOf(browser->pid()), keys["browser"]) << "the same application after the restart";
                EXPECT_EQ(*keyOf(mailer->pid()), keys["mailer"]);
            }
            const std::map<std::string, std::int64_t> firstCounts{{"browser", t.browserFirst},
                                                                  {"mailer", t.mailerFirst}};
            // The program's applications come back with it, as new bundles counting from nothing.
            ASSERT_TRUE(liveTotalsReach(firstCounts)) << "live " << ::testing::PrintToString(liveTotals());
            // Reloaded from the history now that they are in the tree: nothing the killed
            // program reported is missing, not even what no sample had taken yet.
            queue->sync([&] { controller->updateGlobalStatistics(); });
            settle();
            EXPECT_TRUE(liveTotalsReach({{"browser", sent["browser"] + t.browserFirst},
                                         {"mailer", sent["mailer"] + t.mailerFirst}}))
                << "live " << ::testing::PrintToString(liveTotals());
            nextMinute();  // the first counts go into a sample

            sandbox.openGate(gate(run, "more"));
            sent["browser"] += t.browserSecond;
            sent["mailer"] += t.mailerSecond;
            ASSERT_TRUE(liveTotalsReach(sent)) << "live " << ::testing::PrintToString(liveTotals());
        }
        // The application ends: the session's last sample takes what is left.
        queue->sync([&] { controller->closeSession(clock->now()); });
        settle();
        sandbox.openGate(gate(3, "end"));
    }
    EXPECT_EQ(historyTotals(), sent);
}

}  // namespace
}  // namespace kestovar
