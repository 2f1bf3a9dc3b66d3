// local.kestovar.Kestovar.FilterExtension: the content-filter program. It
// serves as the system extension: the platform layer makes its filter data
// provider, and the main run loop turns until the filter is stopped.
// Session mode replays scripted flows as the user; system mode (root) filters
// the machine's real flows.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "extension/model/ExtensionModelTypes.h"
#include "extension/program/ProductionServices.h"
#include "extension/program/SystemMode.h"
#include "extension/provider/FilterDataProvider.h"
#include "extension/provider/RunLoopTermination.h"
#include "messaging/process/PidUtils.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netext/FilterProviderHost.h"
#include "platform/netext/nflog/DnsPacketTap.h"
#include "platform/process/Supervisor.h"
#include "platform/sysext/ProgramPidFile.h"
#include "platform/sysext/RunMode.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "shared/util/BootTime.h"

namespace {

std::string infoText(const kestovar::Bundle& bundle, const char* key) {
    auto value = bundle.objectForInfoDictionaryKey(key);
    return value && value->stringValue() ? *value->stringValue() : std::string();
}

// The application recorded this program's start beside its bundle; the record goes with it.
void removeOwnPidFile() {
    const kestovar::Bundle& bundle = kestovar::Bundle::main();
    if (auto identifier = bundle.bundleIdentifier())
        kestovar::removeOwnProgramPidFile(kestovar::programPidFileOf(bundle.bundlePath(), *identifier));
}

// SIGTERM and SIGINT, held back until the filter stops on them: one that comes while the program
// starts then ends it as any other does (pid file included), not in the middle of its start.
sigset_t terminationSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Where a start that fails leaves its reason for whoever started the program.
std::optional<std::filesystem::path> ownFailureFile() {
    const kestovar::Bundle& bundle = kestovar::Bundle::main();
    auto identifier = bundle.bundleIdentifier();
    if (!identifier) return std::nullopt;
    return kestovar::programFailureFileOf(bundle.bundlePath(), *identifier);
}

// System mode's run, once main made it: its one-instance lock goes when the program ends.
kestovar::SystemModeRun* systemModeRun = nullptr;

// Ends the program: its pid file and lock first, then without static destructors (see the end of main).
[[noreturn]] void endProgram(int status, const std::string& why = {}) {
    if (!why.empty())
        if (auto failure = ownFailureFile()) kestovar::writeProgramFailure(*failure, why);
    removeOwnPidFile();
    if (systemModeRun) systemModeRun->instance.release();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestovar;
    // Before any thread exists, so that every thread holds them back too.
    const sigset_t terminationSignals = terminationSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &terminationSignals, nullptr);
    // A reader that went away (a peer, or whoever had our output) fails that one write; it never ends the filter.
    ::signal(SIGPIPE, SIG_IGN);
    std::string why;
    SystemModeArguments arguments;
    if (!takeSystemModeArguments(argc, argv, arguments, why)) {
        plainLog(fmt::format("The filter program cannot start: {}", why));
        endProgram(2, why);
    }
    // Root's program logs every process's flows: before its first line, its output goes where only root reads.
    if (currentRunMode() == RunMode::system && ::geteuid() == 0) {
        if (auto problem = sendSystemModeOutputToRootLog()) {
            Log::useJournal(true);
            plainLog(fmt::format("The filter program logs to the system log: {}", *problem));
        }
    }
    // Without systemd nobody else would start a filter that crashed again, and only root may: this
    // process stays behind as its supervisor (before any thread starts), the filter runs in its child.
    if (arguments.restartOnFailure) {
        SupervisionPolicy policy;
        policy.log = [](const std::string& line) { plainLog("Filter supervisor: " + line); };
        policy.beforeEnding = [] { removeOwnPidFile(); };
        if (!superviseRestartingOnFailure(policy, why))
            plainLog(fmt::format("The filter program runs without a supervisor: {}", why));
    }
    // A reason left by an earlier start speaks of that start only.
    if (auto failure = ownFailureFile()) {
        std::error_code ignored;
        std::filesystem::remove(*failure, ignored);
    }
    BootTime::startSleepWatcher();
    xpc::raiseFileDescriptorLimit();

    const Bundle& bundle = Bundle::main();
    const auto identifier = bundle.bundleIdentifier();
    if (identifier) Log::setDefaultSubsystem(*identifier);
    plainLog(fmt::format("Starting Kestovar filter service {} {} build {}", identifier.value_or("Missing id"),
                         infoText(bundle, "CFBundleShortVersionString"), bundle.buildNumber()));

    SystemModeRun system;
    systemModeRun = &system;
    const RunMode mode = currentRunMode();
    plainLog(fmt::format("Running in {} mode", runModeName(mode)));
    if (mode == RunMode::system) {
        if (auto problem = setUpSystemMode(system)) {
            plainLog(fmt::format("System mode cannot run: {}", *problem));
            endProgram(1, "system mode cannot run: " + *problem);
        }
    }

    initializeProcessInformation();
    installExtensionModelFactory();

    plainLog("Starting NEProvider SystemExtensionMode");
    // A filter that did not start, or that nobody can reach, ends the program with its reason; a
    // termination signal ends it whatever the filter's state. All come on the main queue, as does the loop's end.
    std::optional<std::string> startFailure;
    auto cannotServe = [&startFailure](std::string why) {
        DispatchQueue::main()->async([&startFailure, why = std::move(why)] {
            if (!startFailure) startFailure = "nobody can reach the filter: " + why;
            RunLoopTermination::shared().stop();
        });
    };
    NEProvider::registerFilterDataProvider([cannotServe] { return FilterDataProvider::make(productionServices(cannotServe)); });
    NEProvider::setTerminationHandler([&startFailure](std::optional<NEProviderError> error) {
        if (error && !startFailure) startFailure = error->localizedDescription;
        RunLoopTermination::shared().stop();
    });
    if (!NEProvider::startSystemExtensionMode()) endProgram(1);  // the platform layer logged why
    // The filter stops on them from here on (one that came meanwhile arrives now).
    ::pthread_sigmask(SIG_UNBLOCK, &terminationSignals, nullptr);

    plainLog("Starting run loop");
    while (RunLoopTermination::shared().running()) RunLoop::run();
    // The kernel source detached its programs when the filter stopped; the DNS table goes too.
    if (system.dnsTap) system.dnsTap->stop();
    plainLog("Run loop exited");
    if (startFailure) plainLog(fmt::format("The filter did not start, the program ends: {}", *startFailure));
    // The filter has stopped and its sources with it, but work already queued
    // on the dispatch threads may still run and log. Ending here, without
    // static destructors, keeps those threads from touching destroyed statics.
    endProgram(startFailure ? 1 : 0, startFailure.value_or(std::string()));
}
