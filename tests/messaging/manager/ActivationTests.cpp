// Activation and deactivation of the extension: real requests that install
// and start the fake extension program, and the delegate's state machine.
#include <sys/types.h>

#include "tests/messaging/manager/ManagerTestSupport.h"

namespace kestovar::testing {
namespace {

// One call of the completion callback. An empty errorCode means that the call carried no error,
// and the defaulted comparison lets a test match a whole sequence of calls at once.
struct Heard {
    NetworkExtensionManager::ActivationStatus status;
    std::optional<int> errorCode;
    bool operator==(const Heard&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Heard.
// Failed comparisons then show status names instead of raw bytes.
void PrintTo(const Heard& heard, std::ostream* out) {
    *out << activationStatusText(heard.status);
    if (heard.errorCode) *out << " (error " << *heard.errorCode << ")";
}

class ActivationTest : public ManagerTest {
protected:
    // The returned callback holds the vector by reference, so the vector must outlive the last
    // call made to it.
    NetworkExtensionManager::ActivationCompletion recorder(std::vector<Heard>& heard) {
        return [&heard](Status status, const std::optional<SystemExtensionError>& error) {
            // Keeps only the numeric code of the error; the message texts are checked through the
            // log instead.
            heard.push_back({status, error ? std::optional<int>(error->codeValue()) : std::nullopt});
        };
    }
    // Runs one request to its end: the status heard at once, then the outcome.
    std::vector<Heard> run(bool activation, bool forceReplacement = false) {
        std::vector<Heard> heard;
        if (activation) manager->activateExtension(recorder(heard), forceReplacement);
        else manager->deactivateExtension(recorder(heard));
        EXPECT_EQ(heard.size(), 1u) << "the first status is heard before the call returns";
        // The outcome needs the main queue, so the queue is pumped until a second status arrives.
        // The drain after it lets a surplus third status land too, and the caller's comparison of
        // the full vector would then fail.
        EXPECT_TRUE(pumpMainUntil([&] { return heard.size() >= 2; }));
        DispatchQueue::main()->drain();
        return heard;
    }
    // Member initialisers run after the base class is constructed but before SetUp, so the manager
    // exists by the time a test body starts.
    std::shared_ptr<NetworkExtensionManager> manager = makeManager();
};

TEST_F(ActivationTest, ActivationInstallsAndStartsTheExtension) {
    shipExtension("11");
    // The empty braces stand for no error code: both statuses must arrive without an error.
    EXPECT_EQ(run(true), (std::vector<Heard>{{Status::activationRequestSent, {}}, {Status::activated, {}}}));
    EXPECT_EQ(manager->activationStatus(), Status::activated);
    auto pid = extensions->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);
    // A process id can exist before the program has written its first line, so the log is polled
    // rather than read once.
    EXPECT_TRUE(pumpMainUntil([&] { return readFile(extensionLog()).find("started") != std::string::npos; }));
    EXPECT_TRUE(logs.contains("NetworkExtensionManager", "Activation request for " + kExtensionId));
    EXPECT_TRUE(logs.contains("Extension activation status = activationRequestSent"));
    EXPECT_TRUE(logs.contains("Extension activation status = activated"));
}

TEST_F(ActivationTest, AnOlderBuildReplacesTheInstalledOneOnlyWhenForced) {
    shipExtension("12");
    // The rest of the test needs build 12 in place, so a failure here ends it.
    ASSERT_EQ(run(true).back().status, Status::activated);
    // Kept to tell later whether the same process is still running or another has taken its place.
    auto first = extensions->runningExtension(kExtensionId);
    ASSERT_TRUE(first);

    shipExtension("11");  // an older application: the newer extension stays
    // Declining a replacement is not a silent success: the manager's answer ends the request, and
    // the caller hears activationError with this code.
    const int declined = static_cast<int>(SystemExtensionErrorCode::requestCanceled);
    EXPECT_EQ(run(true), (std::vector<Heard>{{Status::activationRequestSent, {}}, {Status::activationError, declined}}));
    EXPECT_TRUE(logs.contains("Extension replacement check for " + kExtensionId + ", existing 1.0.12 (12) New 1.0.11 (11)"));
    EXPECT_TRUE(logs.contains("Keeping extension " + kExtensionId + " version 1.0.12/12: version 1.0.11/11 is older"));
    // Has to be checked before the forced run below, which writes such a line into the same log.
    EXPECT_FALSE(logs.contains("Replacing extension"));
    ASSERT_TRUE(extensions->installedExtension(kExtensionId));
    EXPECT_EQ(extensions->installedExtension(kExtensionId)->bundleVersion, "12");
    EXPECT_EQ(extensions->runningExtension(kExtensionId), first) << "the newer build's program keeps running";

    // The user insists.
    EXPECT_EQ(run(true, /*forceReplacement=*/true),
              (std::vector<Heard>{{Status::activationRequestSent, {}}, {Status::activated, {}}}));
    // The same pair of builds, 12 installed and 11 shipped, now goes the other way only because of
    // the flag.
    EXPECT_TRUE(logs.contains("Replacing extension " + kExtensionId + " version 1.0.12/12 by version 1.0.11/11"));
    ASSERT_TRUE(extensions->installedExtension(kExtensionId));
    EXPECT_EQ(extensions->installedExtension(kExtensionId)->bundleVersion, "11");
    auto second = extensions->runningExtension(kExtensionId);
    ASSERT_TRUE(second);
    // Compares the process ids themselves. Both optionals were asserted to hold a value before
    // being dereferenced.
    EXPECT_NE(*first, *second) << "the forced build's program runs";

    shipExtension("13");  // a newer application replaces without being asked
    // The installed build is 11 after the forced step, so 13 is newer and goes in without the
    // flag.
    EXPECT_EQ(run(true), (std::vector<Heard>{{Status::activationRequestSent, {}}, {Status::activated, {}}}));
    EXPECT_EQ(extensions->installedExtension(kExtensionId)->bundleVersion, "13");
}

TEST_F(ActivationTest, FailedRequestsReportTheirError) {
    // The bundle is shipped without its program, so the request fails validation and nothing gets
    // installed. The second half of the test depends on that.
    shipExtension("11", /*withProgram=*/false);
    EXPECT_EQ(run(true), (std::vector<Heard>{{Status::activationRequestSent, {}},
                                             {Status::activationError, static_cast<int>(SystemExtensionErrorCode::validationFailed)}}));
    EXPECT_TRUE(logs.contains("Extension activation status = activationError"));
    EXPECT_TRUE(logs.contains("Activation request failed with error The extension bundle "));

    // Nothing is installed, so there is nothing to deactivate.
    EXPECT_EQ(run(false), (std::vector<Heard>{{Status::deactivationRequestSent, {}},
                                              {Status::deactivationError, static_cast<int>(SystemExtensionErrorCode::extensionNotFound)}}));
    EXPECT_TRUE(logs.contains("Deactivation request failed with error The extension " + kExtensionId + " is not installed"));
}

TEST_F(ActivationTest, DeactivationStopsAndRemovesTheExtension) {
    shipExtension("11");
    // Deactivation can only be shown on an extension that is really installed and running, hence
    // the fatal checks up to the call.
    ASSERT_EQ(run(true).back().status, Status::activated);
    ASSERT_TRUE(extensions->runningExtension(kExtensionId));
    // Its stop is noted only once it has started.
    ASSERT_TRUE(pumpMainUntil([&] { return readFile(extensionLog()).find("started") != std::string::npos; }));

    EXPECT_EQ(run(false), (std::vector<Heard>{{Status::deactivationRequestSent, {}}, {Status::deactivated, {}}}));
    EXPECT_TRUE(logs.contains("Deactivation request for " + kExtensionId));
    EXPECT_FALSE(extensions->runningExtension(kExtensionId));
    EXPECT_FALSE(extensions->installedExtension(kExtensionId));
    // Needs no waiting: by the time the deactivated status is heard, the program has already noted
    // its stop.
    EXPECT_NE(readFile(extensionLog()).find("stopped"), std::string::npos);
}

TEST_F(ActivationTest, NoRequestWithoutAnExtensionIdentifier) {
    // The bundle carries an extension whose Info.plist names no identifier.
    writeFile(appBundle() / "Contents" / "Library" / "SystemExtensions" / kExtensionId / "Contents" / "Info.plist",
              "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
    // The run helper does not fit here, because it expects a first status before the call returns,
    // and this request must produce none.
    std::vector<Heard> heard;
    manager->activateExtension(recorder(heard));
    // Gives a callback queued for later the chance to run, so the empty vector means that none was
    // made at all.
    DispatchQueue::main()->drain();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(manager->activationStatus(), Status::undefined);
    EXPECT_FALSE(logs.contains("Activation request for"));
}

// The delegate's state machine, driven by hand: requests are kept, not run.
class ActivationStateTest : public ::testing::Test {
protected:
    using Status = NetworkExtensionManager::ActivationStatus;
    // The manager gets its surroundings as functions. Submitting a request only appends it to
    // submitted, so no outcome arrives until a test calls the delegate methods itself. The filter
    // supplier gives a null pointer, as these tests switch no filter.
    std::shared_ptr<NetworkExtensionManager> makeManager() {
        return NetworkExtensionManager::make({
            [] { return std::optional<std::string>(kExtensionId); },
            [this](std::shared_ptr<SystemExtensionRequest> request) { submitted.push_back(std::move(request)); },
            [] { return std::shared_ptr<FilterConfigurationManager>(); },
            DispatchQueue::main(),
            {},
        });
    }
    // Declared before manager because the submit function writes here: it is built first and
    // destroyed after the fixture's own pointer to the manager.
    std::vector<std::shared_ptr<SystemExtensionRequest>> submitted;
    std::shared_ptr<NetworkExtensionManager> manager = makeManager();
    LogCapture logs;
};

// Each value stands for one call to a delegate method, made by the switch in the loop below.
enum class Event { needsApproval, finished, finishedAfterReboot, failed };

// One row of the table. No request means that the events reach a manager which never submitted
// anything. heardAfterSubmission leaves out the status heard during submission, and logLine has to
// appear in the log once the events are through.
struct StateCase {
    const char* name;
    std::optional<SystemExtensionRequest::Kind> request;
    std::vector<Event> events;
    std::vector<Heard> heardAfterSubmission;
    NetworkExtensionManager::ActivationStatus final;
    std::string logLine;
};

TEST_F(ActivationStateTest, FollowsTheTableOfTransitions) {
    using Kind = SystemExtensionRequest::Kind;
    const int failure = static_cast<int>(SystemExtensionErrorCode::requestCanceled);
    // Take "approval then failure": the activation is submitted, approval moves it to
    // awaitingUserApproval, and the failure then ends it as activationError with the
    // requestCanceled code. An event that does not fit the current status, such as approval during
    // a deactivation, changes nothing and is only logged. A failure is the exception: it is
    // reported even after the request has finished.
    const std::vector<StateCase> cases = {
        {"approval then finished", Kind::activation, {Event::needsApproval, Event::finished},
         {{Status::awaitingUserApproval, {}}, {Status::activated, {}}}, Status::activated, "Request needs user approval"},
        {"activation after reboot", Kind::activation, {Event::finishedAfterReboot},
         {{Status::activationNeedsReboot, {}}}, Status::activationNeedsReboot,
         "Unexpected result 1 for system extension request"},
        {"deactivation after reboot", Kind::deactivation, {Event::finishedAfterReboot},
         {{Status::deactivationNeedsReboot, {}}}, Status::deactivationNeedsReboot,
         "Unexpected result 1 for system extension request"},
        {"approval while deactivating", Kind::deactivation, {Event::needsApproval}, {}, Status::deactivationRequestSent,
         "Received activation result (user approval required) while in illegal state deactivationRequestSent"},
        {"approval then failure", Kind::activation, {Event::needsApproval, Event::failed},
         {{Status::awaitingUserApproval, {}}, {Status::activationError, failure}}, Status::activationError,
         "Activation request failed with error declined"},
        {"deactivation failure", Kind::deactivation, {Event::failed}, {{Status::deactivationError, failure}},
         Status::deactivationError, "Deactivation request failed with error declined"},
        {"failure after the end is reported as a failure", Kind::activation, {Event::finished, Event::failed},
         {{Status::activated, {}}, {Status::activationError, failure}}, Status::activationError,
         "Activation request failed with error declined"},
        {"deactivation failure after the end", Kind::deactivation, {Event::finished, Event::failed},
         {{Status::deactivated, {}}, {Status::deactivationError, failure}}, Status::deactivationError,
         "Deactivation request failed with error declined"},
        {"finished with no request", std::nullopt, {Event::finished}, {}, Status::undefined,
         "Received activation result while in illegal state undefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each row, since the status of the previous row would otherwise be the
        // starting point. The submitted list is not emptied, which is why the row's own request is
        // taken from its back.
        manager = makeManager();
        logs.clear();
        std::vector<Heard> heard;
        auto record = [&heard](Status status, const std::optional<SystemExtensionError>& error) {
            heard.push_back({status, error ? std::optional<int>(error->codeValue()) : std::nullopt});
        };
        // Used as it is only by the row without a submission, where the delegate method still
        // needs some request as its argument. Other rows replace it with the one the manager
        // submitted.
        auto request = SystemExtensionRequest::activationRequest(kExtensionId, DispatchQueue::main());
        if (c.request == Kind::activation) manager->activateExtension(record);
        if (c.request == Kind::deactivation) manager->deactivateExtension(record);
        if (c.request) {
            ASSERT_FALSE(submitted.empty());
            request = submitted.back();
            EXPECT_EQ(request->kind(), *c.request);
            EXPECT_EQ(request->identifier(), kExtensionId);
            EXPECT_EQ(request->delegate(), manager) << "the manager is the request's delegate";
            // The status heard on submission is counted and then dropped, so the table lists only
            // what the events themselves cause.
            ASSERT_EQ(heard.size(), 1u);
            heard.clear();
        }
        // The delegate methods are called directly and the queue is never pumped, so each status
        // must have been reported by the time its call returns.
        for (auto event : c.events) {
            switch (event) {
                case Event::needsApproval: manager->requestNeedsUserApproval(*request); break;
                case Event::finished: manager->requestDidFinish(*request, SystemExtensionRequestResult::completed); break;
                case Event::finishedAfterReboot:
                    manager->requestDidFinish(*request, SystemExtensionRequestResult::willCompleteAfterReboot);
                    break;
                case Event::failed:
                    // The text "declined" comes back at the end of the expected log lines for
                    // failures.
                    manager->requestDidFail(*request, {SystemExtensionErrorCode::requestCanceled, "declined"});
                    break;
            }
        }
        // For a row with an illegal event both sides are empty, so the unchanged status and the
        // log line are what show that the event was refused.
        EXPECT_EQ(heard, c.heardAfterSubmission);
        EXPECT_EQ(manager->activationStatus(), c.final);
        EXPECT_TRUE(logs.contains("NetworkExtensionManager", c.logLine)) << c.logLine;
    }
}

TEST_F(ActivationStateTest, ASecondRequestTakesOverTheCallback) {
    std::vector<Status> first, second;
    manager->activateExtension([&](Status s, const auto&) { first.push_back(s); });
    // Submitted while the activation is still unanswered. From here on the manager holds the
    // status deactivationRequestSent and this callback.
    manager->deactivateExtension([&](Status s, const auto&) { second.push_back(s); });
    ASSERT_EQ(submitted.size(), 2u);
    // The first request's answer arrives, and acts on the one status and the second callback.
    manager->requestDidFinish(*submitted[0], SystemExtensionRequestResult::completed);
    EXPECT_EQ(first, (std::vector<Status>{Status::activationRequestSent}));
    // The result belongs to an activation, yet it is read as the end of the deactivation: what
    // counts is the manager's current status, not the kind of request that is passed in.
    EXPECT_EQ(second, (std::vector<Status>{Status::deactivationRequestSent, Status::deactivated}));
}

// converts tells whether both build strings can be read as numbers. If one cannot, the expected
// action is replace, whatever the other says.
struct ReplacementCase {
    std::string existing, replacement;
    bool forced;
    bool converts;
    SystemExtensionReplacementAction action;
};

TEST_F(ActivationStateTest, ReplacesOnlyWithTheSameOrANewerBuildUnlessForced) {
    using Action = SystemExtensionReplacementAction;
    // Builds compare as signed numbers: "+7" to "-3" is a step down from 7 to -3 and is cancelled.
    // Equal builds replace. "12x" does not count as 12; since 13 would replace 12 anyway, only the
    // log line about the failed conversion shows the difference.
    const std::vector<ReplacementCase> cases = {
        {"11", "12", false, true, Action::replace},  {"12", "12", false, true, Action::replace},
        {"12", "11", false, true, Action::cancel},   {"12", "11", true, true, Action::replace},
        {"+7", "-3", false, true, Action::cancel},   {"abc", "12", false, false, Action::replace},
        {"", "12", false, false, Action::replace},   {"12x", "13", false, false, Action::replace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing + " -> " + c.replacement + (c.forced ? " (forced)" : ""));
        // Each row submits its own activation, because the force flag is given with the request
        // and the decision below depends on it.
        manager->activateExtension([](Status, const auto&) {}, c.forced);
        ASSERT_FALSE(submitted.empty());
        auto& request = *submitted.back();
        // Cleared after the submission, so the checks below see only the lines written by the
        // decision itself.
        logs.clear();
        // The third value is the build that gets compared; the fourth is the version that is only
        // shown, as in "1.0 (11)".
        SystemExtensionProperties existing{"/old", kExtensionId, c.existing, "1.0"};
        SystemExtensionProperties replacement{"/new", kExtensionId, c.replacement, "2.0"};
        EXPECT_EQ(manager->actionForReplacingExtension(request, existing, replacement), c.action);
        EXPECT_TRUE(logs.contains("Extension replacement check for " + kExtensionId + ", existing 1.0 (" + c.existing +
                                  ") New 2.0 (" + c.replacement + ")"));
        const std::string unable = "Unable to convert build numbers " + c.existing + " / " + c.replacement + ", default to replace.";
        const std::string replacing = "Replacing extension " + kExtensionId + " version 1.0/" + c.existing +
                                      " by version 2.0/" + c.replacement;
        const std::string keeping = "Keeping extension " + kExtensionId + " version 1.0/" + c.existing +
                                    ": version 2.0/" + c.replacement + " is older";
        // At most one of these three lines may appear. For "abc" to "12" it is the one about
        // conversion, and the replacing line must be absent although the action is replace.
        EXPECT_EQ(logs.contains(unable), !c.converts);
        EXPECT_EQ(logs.contains(replacing), c.converts && c.action == Action::replace);
        EXPECT_EQ(logs.contains(keeping), c.action == Action::cancel);
    }
}

TEST_F(ActivationStateTest, ForcingHoldsOnlyForTheRequestThatAskedIt) {
    manager->activateExtension([](Status, const auto&) {}, /*forceReplacement=*/true);
    auto forced = submitted.back();
    manager->activateExtension([](Status, const auto&) {});
    auto plain = submitted.back();
    SystemExtensionProperties existing{"/old", kExtensionId, "12", "1.0"};
    SystemExtensionProperties older{"/new", kExtensionId, "11", "0.9"};
    // Build 11 against 12 is a step down, so without force the answer is cancel. The plain request
    // must not inherit the flag from the one before it.
    EXPECT_EQ(manager->actionForReplacingExtension(*plain, existing, older), SystemExtensionReplacementAction::cancel);
    EXPECT_EQ(manager->actionForReplacingExtension(*forced, existing, older), SystemExtensionReplacementAction::cancel)
        << "a superseded request keeps no force";
}

TEST(ActivationStatusText, ReadsExactlyTheCaseNames) {
    // The round trip also shows that the names differ: if two values shared a text, at least one
    // of them would come back as the other.
    for (std::int64_t value = 0; value <= 12; ++value) {
        auto status = static_cast<NetworkExtensionManager::ActivationStatus>(value);
        EXPECT_EQ(activationStatusFromText(activationStatusText(status)), status);
    }
    EXPECT_EQ(activationStatusText(NetworkExtensionManager::ActivationStatus::awaitingUserApproval), "awaitingUserApproval");
    // Names are matched with their case, and an unknown text gives an empty result instead of some
    // default status.
    EXPECT_FALSE(activationStatusFromText("Activated"));
    EXPECT_FALSE(activationStatusFromText(""));
}

}  // namespace
}  // namespace kestovar::testing
