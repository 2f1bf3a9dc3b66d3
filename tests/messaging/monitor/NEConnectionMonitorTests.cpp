/*
 * Drives NEConnectionMonitor through lost connections with every collaborator replaced by a
 * callback on the fixture and time moved by a manual clock. An update with a lost status starts an
 * attempt: it checks availability, asks for an endpoint, connects the model-sync channel and
 * completes once the model is ready over a channel that is up. A step that gives no answer leaves
 * the attempt to its five-second timeout, which starts the next one until the limit is reached.
 * The tests read the result from the recorded states, the synchronized events, the retry count and
 * the log. Work queued on the main queue runs only when a test drains it or calls advance.
 */
#include <gtest/gtest.h>

#include <thread>

#include "messaging/monitor/NEConnectionMonitor.h"
#include "platform/log/Log.h"
#include "platform/xpcconnection/Listener.h"

namespace kestovar {
namespace {

using Availability = ContentFilterClient::Availability;
using State = NEConnectionMonitor::State;
using Status = XPCConnection::Status;

class NEConnectionMonitorTest : public ::testing::Test {
protected:
    // Declared first, so it is in force before the monitor is made and remains until after the
    // monitor is gone; no timeout here depends on real time.
    ScopedManualClock clock;
    LogCapture logs;
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();

    // What the fake extension does.
    std::optional<Availability> availability;  // nothing: never answers
    bool giveEndpoint = true;
    CurrentValueSubject<bool> modelReady{false};
    int refreshes = 0;
    int connects = 0;
    bool channelUp = true;  // whether a connect brings the model-sync channel up
    std::shared_ptr<LLXPCConnection> channel;
    // Two levels: an empty outer value means the filter restart never answers, an empty inner
    // value means it succeeded, and a text is its error.
    std::optional<std::optional<std::string>> filterOutcome;

    // The members used by the callbacks are declared before the monitor, so they exist whenever it
    // calls them, and outlive it on destruction.
    std::shared_ptr<xpc::Listener> listener = xpc::Listener::makeAnonymous();
    std::shared_ptr<NEConnectionMonitor> monitor = NEConnectionMonitor::make({
        [this](ContentFilterClient::AvailabilityCompletion done) {
            // Without a value the completion is simply not called, which leaves the attempt
            // waiting until it times out.
            if (availability) done(*availability);
        },
        [this](std::function<void(std::shared_ptr<LLXPCListenerEndpoint>)> reply) {
            reply(giveEndpoint ? std::make_shared<LLXPCListenerEndpoint>(listener->makeEndpoint()) : nullptr);
        },
        [this] { ++refreshes; },
        [this](const LLXPCListenerEndpoint& endpoint) {
            // Counted before the channel is considered, so an attempt whose channel does not come
            // up still shows as a connect.
            ++connects;
            if (!channelUp) return;
            // The previous channel is cancelled before its pointer is replaced, so just one
            // channel is open at a time.
            if (channel) channel->xpcConnection->cancel();
            channel = LLXPCConnection::make(xpc::Connection::makeFromEndpoint(endpoint.endpoint()));
            channel->xpcConnection->resume();
        },
        [this] { return channel; },
        [this] { return AnyPublisher<bool>(modelReady); },
        [this](std::function<void(std::optional<std::string>)> done) {
            if (filterOutcome) done(*filterOutcome);
        },
        main,
    });
    std::vector<State> states;
    // Subscribing delivers the current state at once, so states starts with indeterminate unless a
    // test clears it. The synchronized list starts empty, as that publisher has no value to
    // replay.
    Cancellable stateSubscription = monitor->state.sink([this](State s) { states.push_back(s); });
    std::vector<bool> synchronized;
    Cancellable synchronizedSubscription = monitor->modelSynchronized.sink([this](bool v) { synchronized.push_back(v); });

    // The extension answers, and the model was in step before the interruption.
    void interruptWhileModelInStep() {
        // Both values have to be set before the update, because the attempt begins inside it and
        // asks for the availability right away.
        availability = Availability::installed;
        modelReady.send(true);
        monitor->update(Status::interrupted, ExtensionPointStatus::running);
        main->drain();
    }

    void advance(double seconds) {
        clock->advance(seconds);
        // Repeats until a drain runs nothing, since a timeout or a completion may queue further
        // work that belongs to the same moment.
        while (main->drain() > 0) {
        }
    }
    void TearDown() override {
        // The channel is closed before the last drain, so whatever its end puts on the main queue
        // still runs while the fixture exists.
        if (channel) channel->xpcConnection->cancel();
        main->drain();
    }
};

TEST_F(NEConnectionMonitorTest, DerivesTheStateFromBothInputs) {
    struct Case {
        Status xpc;
        ExtensionPointStatus filter;
        std::optional<State> sent;
    } cases[] = {
        {Status::running, ExtensionPointStatus::running, State::running},
        {Status::running, ExtensionPointStatus::stopped, State::stopped},
        {Status::running, ExtensionPointStatus::indeterminate, std::nullopt},
        {Status::unableToConnect, ExtensionPointStatus::running, std::nullopt},
        {Status::stopped, ExtensionPointStatus::running, std::nullopt},
        {Status::running, ExtensionPointStatus::running, State::running},  // sent again though equal
        // A dropped connection is an interruption while it is re-established.
        {Status::invalidated, ExtensionPointStatus::running, State::interrupted},
    };
    // One monitor goes through all rows in order, so each row also starts from what the rows
    // before it left. Rows without an expected state must not send anything, hence the comparison
    // of sizes and not just of the last state.
    for (const auto& c : cases) {
        const auto before = states.size();
        monitor->update(c.xpc, c.filter);
        if (c.sent) {
            ASSERT_EQ(states.size(), before + 1);
            EXPECT_EQ(states.back(), *c.sent);
        } else {
            EXPECT_EQ(states.size(), before);
        }
    }
    // The inputs are logged even for a combination that sends no state.
    EXPECT_TRUE(logs.contains("NEConnectionMonitor", "XPC Status=running, Filter Status=indeterminate"));
}

TEST_F(NEConnectionMonitorTest, GivesUpAfterFiveAttemptsFiveSecondsApart) {
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    // The attempt is counted inside update, before the main queue has been drained.
    EXPECT_EQ(monitor->neConnectionRetries(), 1);
    for (int i = 0; i < 5; ++i) {
        // Stops just short of each timeout and then crosses it. For i = 0 there is no retry line
        // at 4.9 seconds and one at 5.0; the last timeout falls at 25 seconds.
        advance(4.9);
        EXPECT_EQ(logs.count("Connection timeout, retrying…"), static_cast<std::size_t>(i));
        advance(0.1);
    }
    // The interruption gives the first line and each of the five timeouts another, so 1 + 5 = 6;
    // the limit is reported at the fifth timeout.
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 6u);
    EXPECT_EQ(logs.count("Connection timeout, retrying…"), 5u);
    EXPECT_TRUE(logs.contains("Max connection retries reached, stopping"));
    EXPECT_EQ(states, (std::vector<State>{State::indeterminate, State::interrupted, State::invalidated}))
        << "lost for good only now";
    // Nothing more by itself; a later interruption gives up at once until a running status resets.
    advance(30);
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 6u);
    // The spent count is kept after giving up, so this interruption reports the limit a second
    // time without any time passing.
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    EXPECT_EQ(logs.count("Max connection retries reached, stopping"), 2u);
    // The running service status alone resets the count; the filter status is indeterminate here,
    // a combination that sends no state.
    monitor->update(Status::running, ExtensionPointStatus::indeterminate);
    EXPECT_EQ(monitor->neConnectionRetries(), 0);
}

TEST_F(NEConnectionMonitorTest, AModelAlreadyInStepCompletesTheReconnectionAtOnce) {
    interruptWhileModelInStep();
    EXPECT_EQ(connects, 1);
    // The model is asked for a refresh even though it already counts as ready.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(synchronized, std::vector<bool>{true});
    EXPECT_EQ(monitor->neConnectionRetries(), 0);
    EXPECT_TRUE(logs.contains("Connection re-established"));
    advance(10);  // the attempt's timeout was cancelled
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 1u);
}

TEST_F(NEConnectionMonitorTest, AModelInStepWithoutAChannelIsNoReconnection) {
    channelUp = false;  // the endpoint came, but the model-sync channel did not come up
    interruptWhileModelInStep();
    // The endpoint was delivered and connect was called, so only the absent channel keeps the
    // attempt from completing, although the model reports ready.
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(synchronized.empty());
    EXPECT_FALSE(logs.contains("Connection re-established"));
    EXPECT_EQ(monitor->neConnectionRetries(), 1);
    advance(4.9);
    EXPECT_EQ(logs.count("Connection timeout, retrying…"), 0u) << "the attempt goes on to its timeout";

    channelUp = true;  // the next attempt brings the channel up
    // Reaches the five-second timeout, and the second attempt completes within the same advance.
    // Completing puts the retry count back to 0, although two attempts were made.
    advance(0.1);
    EXPECT_EQ(logs.count("Connection timeout, retrying…"), 1u);
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(synchronized, std::vector<bool>{true});
    EXPECT_EQ(monitor->neConnectionRetries(), 0);
}

TEST_F(NEConnectionMonitorTest, WaitsForTheModelThenCompletes) {
    availability = Availability::installed;
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    // Three seconds stay below the timeout, so the first attempt is still waiting when the model
    // becomes ready.
    advance(3);
    EXPECT_TRUE(synchronized.empty());
    EXPECT_TRUE(logs.contains("Received low-level endpoint from extension for model sync"));
    modelReady.send(true);
    main->drain();
    EXPECT_EQ(synchronized, std::vector<bool>{true});
    // Passes the point at which the attempt would have timed out, which shows that completing it
    // cancelled the timeout.
    advance(10);
    EXPECT_EQ(logs.count("Connection timeout, retrying…"), 0u);
}

TEST_F(NEConnectionMonitorTest, MissingEndpointLeavesItToTheTimeout) {
    availability = Availability::installed;
    giveEndpoint = false;
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    // A null endpoint is logged but does not end the attempt early; the next one starts only with
    // the timeout at five seconds.
    EXPECT_TRUE(logs.contains("No endpoint received from extension"));
    advance(5);
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 2u);
    EXPECT_EQ(monitor->neConnectionRetries(), 2);
}

TEST_F(NEConnectionMonitorTest, TwoInterruptionsShareOneReconnection) {
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    // The second interruption finds an attempt under way and is only logged. It neither adds to
    // the count nor starts another timeout, so five seconds later there is one retry line and not
    // two.
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    EXPECT_EQ(monitor->neConnectionRetries(), 1);
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 1u);
    EXPECT_TRUE(logs.contains("Connection lost while reconnecting"));
    advance(5);
    EXPECT_EQ(logs.count("Connection timeout, retrying…"), 1u);
    EXPECT_EQ(monitor->neConnectionRetries(), 2);
}

// A dropped connection, whichever way the platform tells it, is an interruption
// while it is re-established: a check that the service answers, or a loss of a
// reconnection's own connection, changes nothing of that; the link is running
// again once the model is in step over a new channel.
TEST_F(NEConnectionMonitorTest, ADroppedConnectionIsAnInterruptionUntilTheModelIsInStepAgain) {
    // Both kinds of loss go through the same monitor, so the second round also shows that the
    // first left it ready for another reconnection.
    for (Status loss : {Status::interrupted, Status::invalidated}) {
        SCOPED_TRACE(statusText(loss));
        states.clear();
        synchronized.clear();
        // The model must be out of step first; left ready from the round before, it would let the
        // new attempt complete at once.
        modelReady.send(false);
        availability = Availability::installed;
        monitor->update(loss, ExtensionPointStatus::running);
        main->drain();
        EXPECT_EQ(states, std::vector<State>{State::interrupted});
        EXPECT_TRUE(monitor->reconnecting());
        monitor->update(Status::running, ExtensionPointStatus::running);  // the attempt's check was answered
        // None of these three updates may show as a state: while reconnecting, neither an answered
        // check nor a further loss is news. The three seconds that follow stay within the
        // attempt's timeout.
        monitor->update(Status::invalidated, ExtensionPointStatus::running);
        monitor->update(Status::running, ExtensionPointStatus::running);
        advance(3);
        EXPECT_EQ(states, std::vector<State>{State::interrupted});
        EXPECT_TRUE(synchronized.empty());

        modelReady.send(true);
        main->drain();
        // The running state comes from the completed reconnection itself, as no further status
        // update is given after the model became ready.
        EXPECT_EQ(states, (std::vector<State>{State::interrupted, State::running}));
        EXPECT_EQ(synchronized, std::vector<bool>{true});
        EXPECT_FALSE(monitor->reconnecting());
        advance(30);
        EXPECT_EQ(states.back(), State::running) << "no attempt left running";
    }
}

// The program could not be started again (its files are gone, say): the
// connection is lost for good at once, and stays so.
TEST_F(NEConnectionMonitorTest, AProgramThatCannotBeStartedAgainIsLostForGood) {
    struct Case {
        const char* name;
        bool runs;
        State after;
    } cases[] = {{"cannot be started", false, State::invalidated}, {"started again", true, State::interrupted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the callback by value, because the monitor keeps the callback beyond this
        // round of the loop, until the next round replaces it.
        auto restarted = std::make_shared<std::vector<NEConnectionMonitor::ProgramStarted>>();
        monitor->setRestartProgram([restarted](NEConnectionMonitor::ProgramStarted started) {
            restarted->push_back(std::move(started));
        });
        // Brings the monitor back to running, which the second row needs after the first has left
        // it invalidated. The states are cleared afterwards, so only those of the interruption are
        // compared.
        monitor->update(Status::running, ExtensionPointStatus::running);  // a service that answers
        states.clear();
        monitor->update(Status::interrupted, ExtensionPointStatus::running);
        ASSERT_EQ(restarted->size(), 1u);
        EXPECT_EQ(states, std::vector<State>{State::interrupted});
        // Answered on the starter's own thread.
        std::thread([answer = restarted->front(), runs = c.runs] { answer(runs); }).join();
        main->drain();
        EXPECT_EQ(states.back(), c.after);
        if (c.after != State::invalidated) continue;
        EXPECT_TRUE(logs.contains("The filter program could not be started again, the connection is lost for good"));
        EXPECT_FALSE(monitor->reconnecting());
        // The log keeps lines from earlier steps, so the check is that this number does not grow,
        // not that it has a fixed value.
        const auto attempts = logs.count("Reconnecting to the filter service");
        advance(30);
        EXPECT_EQ(logs.count("Reconnecting to the filter service"), attempts) << "no further attempt";
        EXPECT_EQ(states.back(), State::invalidated);
    }
}

// The attempt made while the program is being started again is refused: once the
// program listens the next attempt goes at once, not after the attempt's timeout,
// which would leave the blocked applications unfiltered meanwhile. An attempt still
// under way is left to go on.
class NEConnectionMonitorRestartTest : public NEConnectionMonitorTest,
                                       public ::testing::WithParamInterface<std::pair<bool, std::size_t>> {};

TEST_P(NEConnectionMonitorRestartTest, AnAttemptRefusedDuringTheRestartIsMadeAgainOnceTheProgramListens) {
    // The first value says whether the attempt is refused before the program has started, the
    // second how many attempts are expected in all afterwards.
    const auto [refusedBeforeTheStart, attemptsAfterTheStart] = GetParam();
    auto restarted = std::make_shared<std::vector<NEConnectionMonitor::ProgramStarted>>();
    monitor->setRestartProgram([restarted](NEConnectionMonitor::ProgramStarted started) {
        restarted->push_back(std::move(started));
    });
    monitor->update(Status::running, ExtensionPointStatus::running);
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    ASSERT_EQ(restarted->size(), 1u);
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 1u);
    // A loss reported while reconnecting marks the running attempt as refused. No availability is
    // set, so without this line the attempt just waits for its answer and counts as still under
    // way.
    if (refusedBeforeTheStart) monitor->update(Status::invalidated, ExtensionPointStatus::running);
    // Answered on the starter's own thread, once the program listens.
    std::thread([answer = restarted->front()] { answer(true); }).join();
    main->drain();
    // A refused attempt is followed by a second one, 1 + 1 = 2, while one still under way stays
    // alone at 1. The clock has not moved, so the second attempt cannot come from a timeout.
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), attemptsAfterTheStart);
    EXPECT_EQ(logs.count("Connection timeout, retrying…"), 0u);
    EXPECT_TRUE(monitor->reconnecting());
    EXPECT_EQ(states.back(), State::interrupted);
}

// The refused case expects two attempts, the one left under way expects one.
INSTANTIATE_TEST_SUITE_P(RefusedOrUnderWay, NEConnectionMonitorRestartTest,
                         ::testing::Values(std::pair<bool, std::size_t>{true, 2u},
                                           std::pair<bool, std::size_t>{false, 1u}));

TEST_F(NEConnectionMonitorTest, AFailedEndpointCallIsLeftToTheTimeout) {
    using Endpoint = std::shared_ptr<LLXPCListenerEndpoint>;
    using Result = ContentFilterClient::Result<Endpoint>;
    // The same object serves as answer and as expected value, so the comparison shows that this
    // very endpoint is passed on.
    const auto granted = std::make_shared<LLXPCListenerEndpoint>(listener->makeEndpoint());
    struct Case {
        const char* name;
        Result answer;
        std::optional<Endpoint> delivered;  // nothing: the step is not run
    } cases[] = {
        {"granted", Result(granted), granted},
        {"refused", Result(Endpoint()), Endpoint()},
        {"call failed", Result(xpc::ServiceError(xpc::ServiceError::Code::connectionInterrupted)), std::nullopt},
    };
    // A refusal and a failed call differ: the refusal runs the next step with a null endpoint,
    // whereas the failure does not run it, so the attempt waits for its timeout. The optional
    // keeps the two apart, as a held null pointer is not the same as no value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = NEConnectionMonitor::endpointRequest([&](auto completion) { completion(c.answer); });
        std::vector<Endpoint> delivered;
        request([&](Endpoint endpoint) { delivered.push_back(endpoint); });
        if (c.delivered) {
            EXPECT_EQ(delivered, std::vector<Endpoint>{*c.delivered});
        } else {
            EXPECT_TRUE(delivered.empty());
        }
    }
}

// A program that keeps dying is started again at most three times a minute; the
// reconnection then runs out of attempts and the loss is shown.
TEST_F(NEConnectionMonitorTest, ALostConnectionStartsTheProgramAgainAtMostThreeTimesAMinute) {
    int restarts = 0;
    // This starter takes no argument and so gives no answer on whether the program runs; the
    // monitor accepts both forms.
    monitor->setRestartProgram([&restarts] { ++restarts; });
    // With the extension answering and the model ready, every attempt completes in the drain
    // below, which keeps the retry limit out of this test.
    availability = Availability::installed;
    modelReady.send(true);
    struct Step {
        double after;  // seconds since the previous interruption
        int restarts;  // program starts so far
    };
    // The interruptions fall at 0, 1, 2, 3, 59.5, 60, 60.5 and 61 seconds. The starts at 0, 1 and
    // 2 use up the three, so 3 and 59.5 are refused. At 60 the start at 0 has left the window and
    // a fourth is allowed; 60.5 is refused, as 1, 2 and 60 still count; at 61 the start at 1 has
    // left too, allowing the fifth.
    const Step steps[] = {{0, 1}, {1, 2}, {1, 3}, {1, 3}, {56.5, 3}, {0.5, 4}, {0.5, 4}, {0.5, 5}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        advance(steps[i].after);
        monitor->update(Status::interrupted, ExtensionPointStatus::running);
        EXPECT_EQ(restarts, steps[i].restarts) << "interruption " << i;
        // Each reconnection completes, so the attempts never run out meanwhile.
        main->drain();
        EXPECT_FALSE(monitor->reconnecting());
    }
    // One line for each refused start, at 3, 59.5 and 60.5 seconds.
    EXPECT_EQ(logs.count("The filter program was started again 3 times within 60 seconds: not starting it again"), 3u);
    // At 61 seconds the starts at 2, 60 and 61 still count, the older two no longer do.
    EXPECT_EQ(monitor->recentProgramRestarts(), 3u);
}

TEST_F(NEConnectionMonitorTest, WithoutAProgramRestartALostConnectionOnlyReconnects) {
    // No starter has been set, so the loss goes straight to the ordinary attempt and nothing is
    // counted as a program start.
    monitor->update(Status::interrupted, ExtensionPointStatus::running);
    EXPECT_EQ(monitor->recentProgramRestarts(), 0u);
    EXPECT_FALSE(logs.contains("Starting the filter program again if it ended"));
    EXPECT_EQ(logs.count("Reconnecting to the filter service"), 1u);
}

TEST_F(NEConnectionMonitorTest, RestartFilterLogsTheOutcome) {
    // The typed empty value fills the outer optional and leaves the inner one empty, which reports
    // success. Assigning nullopt instead would empty the outer one, and the callback would never
    // answer.
    filterOutcome = std::optional<std::string>();
    monitor->restartFilter();
    EXPECT_TRUE(logs.contains("Filter re-start completed"));
    filterOutcome = std::optional<std::string>("Configuration invalid");
    monitor->restartFilter();
    EXPECT_TRUE(logs.contains("Filter re-start error Configuration invalid"));
}

}  // namespace
}  // namespace kestovar
