/*
 * Starts the application at login and then ends the launcher. runLaunchHelper reads the arguments,
 * posts the delegate's launch sequence to the main queue and runs the loop; the sequence either
 * finds the application running or records the time and asks the injected services to open the
 * bundle. The open may report back from another thread, so its failure travels through a shared
 * atomic flag that becomes the exit status once the loop has stopped.
 */
#include "launcher/LaunchHelper.h"

#include <chrono>
#include <cstdio>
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
        // Reading the bundle and starting the program happen off the main thread, so the
        // completion runs there too; whoever passes it must get back to the main queue itself.
        DispatchQueue::global()->async([bundle, completion = std::move(completion)] {
            // Checked before the start, so a bundle with another identifier is refused and nothing
            // in it is run.
            if (auto refusal = applicationBundleRefusal(bundle, LaunchHelperDelegate::kMainAppBundleId))
                return completion(std::nullopt, *refusal);
            auto program = bundle / "Contents" / "bin" / "Kestovar";
            std::error_code error;
            pid_t pid = spawnDetached(program, {}, error);
            if (pid < 0) return completion(std::nullopt, program.string() + ": " + error.message());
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

// For /k/Contents/Library/LoginItems/Helper the four steps give LoginItems, Library, Contents and
// then /k. With a separator at the end, the first parent_path would only strip it and the result
// would be /k/Contents, hence the step before the loop.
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
    // Written before the open, so the application can find it as soon as it starts; it stays when
    // the open fails.
    services_.recordLaunch(suiteName, services_.now());

    // The completion gets copies, not the delegate, and shares the flag's ownership, so it does
    // not depend on the delegate's lifetime.
    Logger log = log_;
    auto terminate = services_.terminate;
    auto failed = openFailed_;
    services_.openApplication(application, [log, terminate, failed](const std::optional<RunningApplication>& app,
                                                                    const std::optional<std::string>& error) {
        if (error) {
            // Stored before the stop is posted below, so openFailed() sees it after the loop ends.
            failed->store(true);
            log.error("Error opening main application: {}", *error);
        } else if (app) {
            log.info("Main application successfully loaded: {}", app->description());
        }
        log.info("Kestovar Launch Helper exiting");
        // terminate belongs on the main thread, and the completion may be on another.
        DispatchQueue::main()->async(terminate);
    });
}

std::optional<std::string> applicationBundleRefusal(const std::filesystem::path& bundle,
                                                    const std::string& bundleIdentifier) {
    auto infoPlist = bundle / "Contents" / "Info.plist";
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(infoPlist, error))
        return "No application bundle at " + bundle.string() + ": " + infoPlist.string() + " does not exist";
    auto identifier = Bundle(bundle).bundleIdentifier();
    if (identifier == bundleIdentifier) return std::nullopt;
    const std::string expected = "\"" + bundleIdentifier + "\"";
    return "No application bundle at " + bundle.string() + ": " + infoPlist.string() +
           (identifier ? " names the bundle identifier \"" + *identifier + "\", not " + expected
                       : " names no bundle identifier (" + expected + " expected)");
}

LaunchHelperCommand launchHelperCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return LaunchHelperCommand::launch;
    // Help counts only alone: "--help x" is invalid and ends with status 2.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) return LaunchHelperCommand::help;
    return LaunchHelperCommand::invalid;
}

std::string launchHelperUsage() {
    return "Usage: KestovarLaunchHelper [--help]\n"
           "The login item of Kestovar: unless Kestovar already runs, records the launch time in the shared\n"
           "settings and starts the application bundle four folders above its own bundle\n"
           "(<Kestovar>/Contents/Library/LoginItems/KestovarLaunchHelper), then quits.\n"
           "Exit status: 0 when Kestovar runs or was started, 1 when it could not be started.\n";
}

int runLaunchHelper(const std::vector<std::string>& arguments) {
    switch (launchHelperCommand(arguments)) {
        case LaunchHelperCommand::help:
            std::fputs(launchHelperUsage().c_str(), stdout);
            return 0;
        case LaunchHelperCommand::invalid:
            std::fputs(("KestovarLaunchHelper takes no arguments besides --help\n" + launchHelperUsage()).c_str(), stderr);
            return 2;
        case LaunchHelperCommand::launch:
            break;
    }
    Log::setDefaultSubsystem(LaunchHelperDelegate::kBundleIdentifier);
    LaunchHelperDelegate delegate(Bundle::main().bundlePath(), LaunchHelperServices::system());
    // Posted, not called: when the application already runs, the sequence stops the loop right
    // away, and that must happen inside run(). The reference holds because the delegate outlives
    // the loop.
    DispatchQueue::main()->async([&delegate] { delegate.applicationDidFinishLaunching(); });
    RunLoop::run();
    delegate.applicationWillTerminate();
    return delegate.openFailed() ? 1 : 0;
}

}  // namespace kestovar
