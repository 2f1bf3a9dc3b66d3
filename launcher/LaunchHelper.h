#pragma once
// The login item's logic: when the session opens, start the application
// unless it already runs, and leave the launch time for it in the shared
// defaults suite. The services it uses are injected, so that tests can run
// the launch sequence without starting anything.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Date.h"
#include "platform/log/Log.h"
#include "platform/process/RunningApplications.h"

namespace kestovar {

struct LaunchHelperServices {
    using OpenCompletion =
        std::function<void(const std::optional<RunningApplication>& application, const std::optional<std::string>& error)>;

    // Whether a running application has this bundle identifier.
    std::function<bool(const std::string& bundleIdentifier)> isApplicationRunning;
    // Starts the application bundle without arguments; `completion` may run on any thread.
    std::function<void(const std::filesystem::path& applicationBundle, OpenCompletion completion)> openApplication;
    // Stores the launch time in the suite; does nothing when the suite cannot be opened.
    std::function<void(const std::string& suiteName, Date launch)> recordLaunch;
    std::function<Date()> now;
    // Ends the launcher; called on the main thread.
    std::function<void()> terminate;

    // The real ones: /proc, a detached start of <bundle>/Contents/bin/Kestovar
    // (refused, naming the file, unless <bundle>/Contents/Info.plist has the
    // application's bundle identifier), the user-defaults suite, the system
    // clock, the run loop's stop.
    static LaunchHelperServices system();
};

class LaunchHelperDelegate {
public:
    static constexpr const char* kMainAppBundleId = "local.kestovar.Kestovar";
    static constexpr const char* kSuiteName = "QK5ZR2WX9T.local.kestovar.Kestovar";
    static constexpr const char* kBundleIdentifier = "local.kestovar.KestovarLaunchHelper";

    LaunchHelperDelegate(std::filesystem::path ownBundle, LaunchHelperServices services);

    const std::string mainAppBundleId = kMainAppBundleId;
    const std::string suiteName = kSuiteName;

    // The launch sequence; runs on the main thread.
    void applicationDidFinishLaunching();
    void applicationWillTerminate() {}

    // Whether the open request ended in an error; the program then exits non-zero.
    bool openFailed() const { return openFailed_->load(); }

    // The bundle four levels above the launcher's own (its Contents/Library/LoginItems folder's owner).
    static std::filesystem::path applicationBundle(const std::filesystem::path& ownBundle);

private:
    std::filesystem::path ownBundle_;
    LaunchHelperServices services_;
    Logger log_;
    std::shared_ptr<std::atomic<bool>> openFailed_ = std::make_shared<std::atomic<bool>>(false);
};

// Why the bundle is not the application's: its Info.plist is missing or
// carries another (or no) bundle identifier. Absent when it is the application's.
std::optional<std::string> applicationBundleRefusal(const std::filesystem::path& bundle,
                                                    const std::string& bundleIdentifier);

// The command line: none starts the launch sequence; "--help" (or "-h") asks for the usage text only.
enum class LaunchHelperCommand { launch, help, invalid };
LaunchHelperCommand launchHelperCommand(const std::vector<std::string>& arguments);
std::string launchHelperUsage();

// The program: prints the usage text for "--help"; otherwise runs the launch
// sequence on the main run loop until it terminates. Exits 0 when the
// application runs or was started, 1 when it could not be started, 2 for
// arguments it does not take.
int runLaunchHelper(const std::vector<std::string>& arguments);

}  // namespace kestovar
