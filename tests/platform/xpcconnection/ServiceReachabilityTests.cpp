// Why a service cannot be reached, from real sockets at its paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/xpcconnection/ServiceReachability.h"
#include "platform/xpcconnection/SocketIO.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar::xpc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Cause = UnreachableService::Cause;

// A socket bound at `path`; listening unless `listening` is false (then closed at once: a file left behind).
FileDescriptor bindSocket(const std::filesystem::path& path, bool listening) {
    // Returns an empty descriptor both when bind or listen fails and when `listening` is false, so
    // a caller that needs a live listener has to check valid().
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and one byte fewer than the field holds is copied, so the path
    // stays null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return FileDescriptor();
    if (listening && ::listen(fd.get(), 4) != 0) return FileDescriptor();
    // Closing a bound socket does not unlink its path: the file stays on disk with no process
    // behind it.
    if (!listening) fd.reset();
    return fd;
}

TEST(ServiceReachability, NamesTheCauseFromWhatLiesAtTheSocketPaths) {
    test::RuntimeDirectory runtime;
    const auto session = runtime.path() / "session.socket";
    const auto system = runtime.path() / "system.socket";
    // This test process holds the sockets that the cases lay, so its own executable is the "other
    // program" in one case and the expected one in another.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path filter = "/opt/Kestovar/filter/local.kestovar.Kestovar.FilterExtension";
    struct Case {
        const char* name;
        // Returns the descriptors that must stay open while the question is asked; a listener
        // counts as held just as long as its descriptor lives.
        std::function<std::vector<FileDescriptor>()> lay;
        bool sessionHasRuntimeFolder;
        std::filesystem::path expected;
        std::optional<Cause> cause;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"nothing there", [] { return std::vector<FileDescriptor>(); }, true, filter, Cause::notRunning,
         "The filter program is not running"},
        {"no runtime folder", [] { return std::vector<FileDescriptor>(); }, false, filter, Cause::noRuntimeFolder,
         "no runtime folder (XDG_RUNTIME_DIR is not set)"},
        {"a socket file left from an earlier run",
         [&] {
             std::vector<FileDescriptor> held;
             bindSocket(session, false);
             return held;
         },
         true, filter, Cause::notRunning, "not running"},
        {"another program holds the socket",
         [&] {
             std::vector<FileDescriptor> held;
             // The filter is expected but this process listens, so the text has to give this
             // executable, its pid and the session path.
             held.push_back(bindSocket(session, true));
             return held;
         },
         true, filter, Cause::anotherProgram,
         self.string() + " (process " + std::to_string(::getpid()) + ") holds " + session.string()},
        {"the expected program serves, after a path with nothing",
         [&] {
             std::vector<FileDescriptor> held;
             // Only the second path has a listener, so the empty first path must not settle the
             // answer. The holder is the expected program, hence no cause.
             held.push_back(bindSocket(system, true));
             return held;
         },
         true, self, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Socket files outlive their descriptors, and bind fails on a path that exists, so the
        // files of the previous case go first. Removing a path that is not there is no error.
        std::filesystem::remove(session);
        std::filesystem::remove(system);
        // Named so that the listeners stay open until the end of this round.
        const auto held = c.lay();
        const auto found = whyServiceIsUnreachable({{session, system}, c.sessionHasRuntimeFolder, c.expected, ::geteuid()});
        if (!c.cause) {
            // The text is read only when the check fails, which is when `found` holds a value.
            EXPECT_FALSE(found) << found->text;
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->cause, *c.cause);
        EXPECT_THAT(found->text, HasSubstr(c.says));
    }
}

// Root's filter gives its socket to the one user it serves: a second user learns that much and nothing more.
TEST(ServiceReachability, AFilterServingAnotherUserIsSaidSoWithoutNamingThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
    const auto other = test::nobody();
    if (!other) GTEST_SKIP() << "no user nobody";
    test::RuntimeDirectory runtime;
    const auto path = runtime.path() / "system.socket";
    // The listener has to outlive the question below, so that the path is being served when it is
    // asked.
    const FileDescriptor served = bindSocket(path, true);
    ASSERT_TRUE(served.valid());
    ASSERT_EQ(::chown(path.c_str(), other->uid, other->gid), 0);
    // One above the owner's id, so the asker is neither root nor the owner: with an owner of 65534
    // it is 65535.
    const uid_t secondUser = other->uid + 1;
    const auto found =
        whyServiceIsUnreachable({{path}, true, "/opt/Kestovar/local.kestovar.Kestovar.FilterExtension", secondUser});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cause, Cause::servesAnotherUser);
    EXPECT_THAT(found->text, HasSubstr("serves another user"));
    // The id, the account name and the socket path are checked one by one, since any of them would
    // tell the second user more than the bare fact.
    EXPECT_THAT(found->text, Not(HasSubstr(std::to_string(other->uid))));
    EXPECT_THAT(found->text, Not(HasSubstr("nobody")));
    EXPECT_THAT(found->text, Not(HasSubstr(path.string())));
}

}  // namespace
}  // namespace kestovar::xpc
