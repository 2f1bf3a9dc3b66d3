#pragma once
// The application's update check. Once a day (on the process clock) and when
// the About window asks, it fetches the release feed over https, reads it
// only once its Ed25519 signature verifies, and publishes what it found: the
// newest release above the running build, none, or the error of the check.
// Nothing is downloaded or installed: releases come from the package.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/updates/FeedTransport.h"
#include "app/shell/updates/UpdateInformation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/log/Log.h"
#include "platform/reactive/Subjects.h"

namespace kestovar {

class UpdateController : public std::enable_shared_from_this<UpdateController> {
public:
    static constexpr double kCheckInterval = 86400;
    // The first check waits a little, so that it neither slows the launch nor comes with every short run.
    static constexpr double kFirstCheckDelay = 60;

    struct Services {
        std::shared_ptr<FeedTransport> transport;
        // The feed's address and public key; by default the setting "SUFeedURL" and the key built into the program.
        std::function<std::string()> feedAddress;
        std::function<std::string()> publicKey;
        // The build version compared with the feed's; by default the main bundle's "CFBundleVersion".
        std::string runningVersion;
        // When the last check that read the feed ended, and recording it; by default the setting
        // "SULastCheckTime". A check that failed or was refused is not recorded.
        std::function<std::optional<Date>()> lastCheck;
        std::function<void(Date)> recordCheck;
        std::shared_ptr<DispatchQueue> mainQueue;  // default: the main queue
        std::shared_ptr<Clock> clock;              // default: the process clock
    };
    static std::shared_ptr<UpdateController> make(Services services);
    ~UpdateController();

    // Checks once a day: a day after the last check (of this or an earlier run), but at
    // the soonest a minute after it starts.
    void start();
    // One check without any dialog; a check already running is joined, not repeated.
    void checkForUpdateInformation();
    bool isChecking() const { return checking_; }

    PassthroughSubject<std::optional<UpdateInformation>>& updateInformationSubject() { return information_; }
    PassthroughSubject<UpdateError>& updateErrorSubject() { return errors_; }
    const Logger& log() const { return log_; }

private:
    explicit UpdateController(Services services);
    void feedArrived(const std::string& address, FeedFetch feed);
    void signatureArrived(const QByteArray& feed, FeedFetch signature);
    void abort(const std::string& description);
    void finishCheck();

    Services services_;
    Logger log_;
    PassthroughSubject<std::optional<UpdateInformation>> information_;
    PassthroughSubject<UpdateError> errors_;
    std::shared_ptr<DispatchSourceTimer> timer_;
    bool checking_ = false;
};

}  // namespace kestovar
