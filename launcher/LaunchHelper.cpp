#include "launcher/LaunchHelper.h"

#include <chrono>
#include <stdexcept>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/bundle/Bundle.h"
#include "platform/process/Spawn.h"

namespace kestovar {
LaunchHelperServices LaunchHelperServices::system() {
    LaunchHelperServices services;
    services.isApplicationRunning = [](const std::string& bundleIdentifier) {
        return RunningApplications().isRunning(bundleIdentifier);
    };
    services.openApplication = [](const std::filesystem::path& bundle, OpenCompletion completion) {
        DispatchQueue::global()->async([bundle, completion = std::move(completion)] {
            std::error_code error;
            pid_t pid = spawnDetached(bundle / "Contents" / "bin" / "Kestovar", {}, error);
            if (pid < 0) return completion(std::nullopt, error.message());
            completion(RunningApplications().application(pid), std::nullopt);
        });
    };
    services.recordLaunch = [](const std::string& suiteName, Date launch) {
        try {
            UserDefaults(suiteName).set("LastSessionLaunch", launch);
        } catch (const std::invalid_argument&) {
            // The suite cannot be opened: the launch goes on unrecorded.
        }
    };
    services.now = [] { return Date::fromSystemTime(std::chrono::system_clock::now()); };
    services.terminate = [] { RunLoop::stop(); };
    return services;
}

LaunchHelperDelegate::LaunchHelperDelegate(std::filesystem::path ownBundle, LaunchHelperServices services)
    : ownBundle_(std::move(ownBundle)), services_(std::move(services)), log_(kBundleIdentifier, "Main") {}

std::filesystem::path LaunchHelperDelegate::applicationBundle(const std::filesystem::path& ownBundle) {
    std::filesystem::path bundle = ownBundle;
    if (!bundle.has_filename()) bundle = bundle.parent_path();  // a trailing separator names no component
    for (int i = 0; i < 4; ++i) bundle = bundle.parent_path();
    return bundle;
}

void LaunchHelperDelegate::applicationDidFinishLaunching() {
    log_.info("Kestovar Launch Helper starting");
    if (services_.isApplicationRunning(mainAppBundleId)) {
        log_.info("Kestovar is already running");
        log_.info("Kestovar Launch Helper exiting");
        services_.terminate();
        return;
    }
    log_.info("Kestovar is not running, launching\u2026");
    auto application = applicationBundle(ownBundle_);
    log_.info("Launching main app at path {}", Bundle(application).bundleURL());
    services_.recordLaunch(suiteName, services_.now());

    Logger log = log_;
    auto terminate = services_.terminate;
    services_.openApplication(application, [log, terminate](const std::optional<RunningApplication>& app,
                                                            const std::optional<std::string>& error) {
        if (error) {
            log.error("Error opening main application: {}", *error);
        } else if (app) {
            log.info("Main application successfully loaded: {}", app->description());
        }
        log.info("Kestovar Launch Helper exiting");
        DispatchQueue::main()->async(terminate);
    });
}

int runLaunchHelper() {
    Log::setDefaultSubsystem(LaunchHelperDelegate::kBundleIdentifier);
    LaunchHelperDelegate delegate(Bundle::main().bundlePath(), LaunchHelperServices::system());
    DispatchQueue::main()->async([&delegate] { delegate.applicationDidFinishLaunching(); });
    RunLoop::run();
    delegate.applicationWillTerminate();
    return 0;
}

}  // namespace kestovar
