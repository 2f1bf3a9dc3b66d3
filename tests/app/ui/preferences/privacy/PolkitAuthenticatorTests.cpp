// The polkit client against a stand-in authority on a private bus: the call it
// makes (our action, this process as subject, interaction allowed) and how it
// reads the answers yes, no, dismissed, no agent and no authority.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "app/ui/preferences/privacy/PolkitAuthenticator.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dbus/BusTestSupport.h"

namespace kestovar::ui::test {
namespace {

enum class AuthorityAnswer { yes, no, dismissed, challenge, noAgent };

struct AuthorityCall {
    std::string subjectKind;
    std::uint32_t pid = 0;
    std::uint64_t startTime = 0;
    std::string action;
    std::size_t details = 0;
    std::uint32_t flags = 0;
};

class StandInAuthority {
  public:
    explicit StandInAuthority(const kestovar::testing::PrivateBus& bus) : thread_(bus) {
        if (!thread_.connected()) return;
        thread_.run([this](sd_bus* b) {
            sd_bus_slot* slot = nullptr;
            ok_ = sd_bus_add_object_vtable(b, &slot, "/org/freedesktop/PolicyKit1/Authority",
                                           "org.freedesktop.PolicyKit1.Authority", table(), this) >= 0;
            thread_.keep(slot);
            ok_ = ok_ && sd_bus_request_name(b, "org.freedesktop.PolicyKit1", 0) >= 0;
        });
    }
    bool ok() const { return ok_; }
    void setAnswer(AuthorityAnswer answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    std::vector<AuthorityCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    static int readSubject(sd_bus_message* m, AuthorityCall& call) {
        int r = sd_bus_message_enter_container(m, 'r', "sa{sv}");
        const char* kind = nullptr;
        if (r >= 0) r = sd_bus_message_read(m, "s", &kind);
        if (r < 0) return r;
        call.subjectKind = kind;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
            const std::string name = key;
            if (name == "pid")
                r = sd_bus_message_read(m, "v", "u", &call.pid);
            else if (name == "start-time")
                r = sd_bus_message_read(m, "v", "t", &call.startTime);
            else
                r = sd_bus_message_skip(m, "v");
            if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        return sd_bus_message_exit_container(m);
    }

    static int checkAuthorization(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInAuthority*>(userdata);
        AuthorityCall call;
        int r = readSubject(m, call);
        const char* action = nullptr;
        if (r >= 0) r = sd_bus_message_read(m, "s", &action);
        if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{ss}");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "ss")) > 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            if ((r = sd_bus_message_read(m, "ss", &key, &value)) >= 0) r = sd_bus_message_exit_container(m);
            ++call.details;
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        const char* cancellation = nullptr;
        if (r >= 0) r = sd_bus_message_read(m, "us", &call.flags, &cancellation);
        if (r < 0) return r;
        call.action = action;
        AuthorityAnswer answer;
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(call);
            answer = self->answer_;
        }
        switch (answer) {
            case AuthorityAnswer::yes:
                return sd_bus_reply_method_return(m, "(bba{ss})", 1, 0, 0);
            case AuthorityAnswer::no:
                return sd_bus_reply_method_return(m, "(bba{ss})", 0, 0, 0);
            case AuthorityAnswer::dismissed:
                return sd_bus_reply_method_return(m, "(bba{ss})", 0, 1, 1, "polkit.dismissed", "true");
            case AuthorityAnswer::challenge:
                return sd_bus_reply_method_return(m, "(bba{ss})", 0, 1, 0);
            case AuthorityAnswer::noAgent:
                return sd_bus_reply_method_errorf(m, "org.freedesktop.PolicyKit1.Error.Failed",
                                                  "No authentication agent found.");
        }
        return -EINVAL;
    }

    static const sd_bus_vtable* table() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})",
                          &StandInAuthority::checkAuthorization, 0),
            SD_BUS_VTABLE_END};
        return vtable;
    }

    kestovar::testing::ServiceThread thread_;
    bool ok_ = false;
    mutable std::mutex mutex_;
    AuthorityAnswer answer_ = AuthorityAnswer::yes;
    std::vector<AuthorityCall> calls_;
};

// Field 22 of /proc/self/stat, read here on its own.
std::uint64_t polkitTestStartTime() {
    std::ifstream file("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return std::stoull(fields.at(22 - 3));
}

AuthenticationResult authenticateOn(PolkitAuthenticator& authenticator) {
    std::optional<AuthenticationResult> result;
    authenticator.authenticate("unlock privacy preferences",
                               [&](AuthenticationResult r) { result = std::move(r); });
    EXPECT_TRUE(RunLoop::runUntil([&] { return result.has_value(); }, 20.0));
    return result.value_or(AuthenticationResult{AuthenticationResult::Outcome::denied, "no answer"});
}

struct PolkitFixture : ::testing::Test {
    void SetUp() override {
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
        std::string error;
        connection = dbus::Connection::open(bus.address(), &error);
        ASSERT_NE(connection, nullptr) << error;
    }
    kestovar::testing::PrivateBus bus;
    std::shared_ptr<dbus::Connection> connection;
};

TEST_F(PolkitFixture, AsksForOurActionForThisProcessWithInteractionAllowedAndReadsEachAnswer) {
    StandInAuthority authority(bus);
    ASSERT_TRUE(authority.ok());
    PolkitAuthenticator authenticator(connection);
    using Outcome = AuthenticationResult::Outcome;
    struct AnswerCase {
        const char* name;
        AuthorityAnswer answer;
        Outcome outcome;
        std::string detail;
    };
    const std::vector<AnswerCase> cases = {
        {"yes", AuthorityAnswer::yes, Outcome::authorized, ""},
        {"no", AuthorityAnswer::no, Outcome::denied, "Not authorized"},
        {"dismissed by the user", AuthorityAnswer::dismissed, Outcome::denied, "Dismissed by the user"},
        {"a challenge nobody could answer", AuthorityAnswer::challenge, Outcome::unavailable,
         "No authentication agent answered"},
        {"no agent", AuthorityAnswer::noAgent, Outcome::unavailable, "No authentication agent found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authority.setAnswer(c.answer);
        const auto result = authenticateOn(authenticator);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.detail, c.detail);
    }
    const auto calls = authority.calls();
    ASSERT_EQ(calls.size(), cases.size());
    for (const auto& call : calls) {
        EXPECT_EQ(call.subjectKind, "unix-process");
        EXPECT_EQ(call.pid, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(call.startTime, polkitTestStartTime());
        EXPECT_EQ(call.action, "local.kestovar.Kestovar.unlock-privacy");
        EXPECT_EQ(call.flags, 1u) << "AllowUserInteraction";
        EXPECT_EQ(call.details, 0u);
    }
}

TEST_F(PolkitFixture, NoAuthorityOnTheBusIsUnavailableNotDenied) {
    PolkitAuthenticator authenticator(connection);
    const auto result = authenticateOn(authenticator);
    EXPECT_EQ(result.outcome, AuthenticationResult::Outcome::unavailable);
    EXPECT_FALSE(result.detail.empty());
}

TEST(PolkitAuthenticatorTest, NoSystemBusIsUnavailable) {
    kestovar::testing::ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS",
                                         "unix:path=/nonexistent/kestovar-test-bus");
    PolkitAuthenticator authenticator;
    const auto result = authenticateOn(authenticator);
    EXPECT_EQ(result.outcome, AuthenticationResult::Outcome::unavailable);
}

}  // namespace
}  // namespace kestovar::ui::test
