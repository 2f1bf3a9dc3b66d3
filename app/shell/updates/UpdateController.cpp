/*
 * Runs the update check as a chain of callbacks: the feed is fetched, then its signature, then the
 * signature is verified and the feed parsed. `checking_` stays set along the whole chain and is
 * cleared at either end, by a finished check or by abort(). The outcome goes to one of two
 * subjects, the update information (empty when nothing is newer) or the error. The callbacks hold
 * the controller weakly, so one that is destroyed during a check publishes nothing.
 */
#include "app/shell/updates/UpdateController.h"

#include "app/shell/updates/FeedSignature.h"
#include "app/shell/updates/ReleaseFeed.h"
#include "app/shell/updates/UpdateSettings.h"
#include "platform/bundle/Bundle.h"
#include "platform/log/OutsideText.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace {

// Prefers the version as a string, which keeps dotted parts; the build number stands in when the
// entry is absent or not a string.
std::string runningBuildVersion() {
    const auto value = Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
    if (value && value->stringPtr()) return *value->stringPtr();
    return std::to_string(Bundle::main().buildNumber());
}

}  // namespace

// Fills in each service left empty except `transport`, which has no default and must be set, since
// a check calls it without testing it. The controller has to live in a shared_ptr for
// weak_from_this() to work, hence the private constructor.
std::shared_ptr<UpdateController> UpdateController::make(Services services) {
    if (!services.feedAddress) services.feedAddress = [] { return keys::feedURL().read(); };
    if (!services.publicKey) services.publicKey = [] { return std::string(builtInUpdatePublicKey()); };
    if (services.runningVersion.empty()) services.runningVersion = runningBuildVersion();
    if (!services.lastCheck) services.lastCheck = [] { return keys::lastUpdateCheck().read(); };
    if (!services.recordCheck) services.recordCheck = [](Date when) { keys::lastUpdateCheck().write(when); };
    if (!services.mainQueue) services.mainQueue = DispatchQueue::main();
    if (!services.clock) services.clock = Clock::current();
    return std::shared_ptr<UpdateController>(new UpdateController(std::move(services)));
}

UpdateController::UpdateController(Services services)
    : services_(std::move(services)), log_(Bundle::main().bundleIdentifier().value_or("local.kestovar.Kestovar"), "Updater") {}

UpdateController::~UpdateController() {
    if (timer_) timer_->cancel();
}

void UpdateController::start() {
    log_.info("Starting updater");
    // A second start keeps the running timer and its schedule.
    if (timer_) return;
    timer_ = DispatchSourceTimer::make(services_.mainQueue, services_.clock);
    timer_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkForUpdateInformation();
    });
    // On the wall clock: a day after the last check is a time of day, whatever the machine slept meanwhile.
    const Date soonest = services_.clock->now() + kFirstCheckDelay;
    // The last check moves the first one only if it is not in the future, as after a clock set
    // back, and if a day after it lies beyond the minimum delay. Checked 20 hours ago, the first
    // is due in 4 hours; checked three days ago, in 60 seconds.
    Date first = soonest;
    if (const auto last = services_.lastCheck(); last && *last + kCheckInterval > soonest &&
                                                 *last <= services_.clock->now())
        first = *last + kCheckInterval;
    timer_->schedule(Deadline::wallClock(first), kCheckInterval);
    timer_->resume();
}

void UpdateController::checkForUpdateInformation() {
    // `checking_` has no lock: calls belong on the main queue's thread, where the transport also
    // answers.
    if (checking_) return;
    const std::string address = services_.feedAddress();
    log_.debug("Will download updates appcast from {}", outside(address));
    if (auto refusal = refusedFeedAddress(address)) {
        const std::string line = "Refused update feed address " + escapedOutsideText(address) + ": " + *refusal;
        log_.error("{}", line);
        abort(line);
        return;
    }
    // Set before the fetch because a transport may answer inside the call, as the https one does
    // for a refused address. Set afterwards, it would undo the clearing in abort() and block every
    // later check.
    checking_ = true;
    services_.transport->fetch(address, [weak = weak_from_this(), address](FeedFetch feed) {
        if (auto self = weak.lock()) self->feedArrived(address, std::move(feed));
    });
}

void UpdateController::feedArrived(const std::string& address, FeedFetch feed) {
    if (!feed.body) {
        abort("The update feed could not be loaded: " + feed.problem);
        return;
    }
    // The detached signature lies beside the feed.
    services_.transport->fetch(address + ".sig", [weak = weak_from_this(), body = *feed.body](FeedFetch signature) {
        if (auto self = weak.lock()) self->signatureArrived(body, std::move(signature));
    });
}

void UpdateController::signatureArrived(const QByteArray& feed, FeedFetch signature) {
    if (!signature.body) {
        abort("The update feed's signature could not be loaded: " + signature.problem);
        return;
    }
    // The key is a temporary string that lives until this statement ends, which is enough because
    // the verification returns an enum and keeps no view of it.
    const auto check = verifyFeedSignature(std::string_view(feed.constData(), feed.size()),
                                           std::string_view(signature.body->constData(), signature.body->size()),
                                           services_.publicKey());
    if (check != FeedSignatureCheck::valid) {
        abort("The update feed is not trusted: " + feedSignatureProblem(check));
        return;
    }
    // Parses the same bytes that were just verified, not a second download.
    const ReleaseFeedResult result = newestReleaseAbove(feed, services_.runningVersion);
    if (result.problem) {
        abort("The update feed does not read: " + *result.problem);
        return;
    }
    log_.info("Finished loading appcast");
    // Cleared before anything is published, so a subscriber that asks for another check from its
    // handler is not turned away.
    finishCheck();
    // Only a check that read the feed counts for the next one's day.
    services_.recordCheck(services_.clock->now());
    if (result.update) {
        log_.info("Did find valid update: {}", result.update->displayVersion);
    } else {
        log_.info("Did not find valid update");
    }
    // An empty value is sent too: it tells subscribers that the check succeeded and found nothing
    // newer.
    information_.send(result.update);
}

void UpdateController::finishCheck() { checking_ = false; }

// An offline or refused check leaves the last successful one as it was: the
// next launch checks again a minute after it starts instead of a day later.
void UpdateController::abort(const std::string& description) {
    // The flag goes first here as well, so a handler of the error can start a new check at once.
    finishCheck();
    log_.info("Updater did abort with error {}", description);
    errors_.send(UpdateError{description});
}

}  // namespace kestovar
