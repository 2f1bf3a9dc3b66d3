// Reading the kernel's events and mounts, without the kernel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <vector>

#include "platform/netext/kernel/CgroupMount.h"
#include "platform/netext/kernel/KernelFlowEvent.h"
#include "platform/netext/kernel/KernelFlowSource.h"

namespace kestovar {
namespace {

// The type to look at is the one after the lone dash in a mountinfo line. The optional fields
// before the dash vary in number ("shared:4" in the first case, none in the others), so the type
// has no fixed column.
TEST(CgroupMountTest, FindsTheCgroup2MountWhereverItIs) {
    struct Case {
        const char* name;
        const char* mountinfo;
        // Empty when no cgroup2 mount is listed, which is also the answer for lines that cannot be
        // parsed.
        std::optional<std::filesystem::path> expected;
    };
    // The hybrid case lists three mounts, of which the third has the wanted type. Mountinfo writes
    // a blank in a path as octal 040 after a backslash, and the result must hold the real blank.
    const Case cases[] = {
        {"unified only", "30 1 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
         "/sys/fs/cgroup"},
        {"hybrid",
         "25 1 0:22 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
         "26 25 0:23 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
         "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
         "/sys/fs/cgroup/unified"},
        {"escaped blank in the path", "41 31 0:38 / /mnt/my\\040cgroups rw - cgroup2 none rw\n", "/mnt/my cgroups"},
        {"no optional fields and v1 only", "26 25 0:23 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", std::nullopt},
        {"a cgroup2 source name on another type", "50 1 0:40 / /x rw - tmpfs cgroup2 rw\n", std::nullopt},
        {"broken lines", "garbage\n\n1 2 3\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cgroup2MountIn(c.mountinfo), c.expected);
    }
}

// The kernel's number is the major shifted left by 20 with the minor in the low 20 bits, while
// makedev() splits the minor around the major. For 8:17 makedev() gives 0x811 and the kernel's
// form is 0x800011.
TEST(KernelFlowEventTest, DeviceNumbersTakeTheKernelsEncoding) {
    EXPECT_EQ(kernelDeviceNumber(makedev(254, 0)), (254ull << 20));
    EXPECT_EQ(kernelDeviceNumber(makedev(8, 17)), (8ull << 20) | 17);
    EXPECT_EQ(kernelDeviceNumber(makedev(0, 300)), 300ull);  // minors above 255 move in stat()'s encoding
    // The largest major (12 bits) and minor (20 bits) that this layout holds, so a lost or
    // overlapping bit would show.
    EXPECT_EQ(kernelDeviceNumber(makedev(4095, 1048575)), (4095ull << 20) | 1048575);
}

TEST(KernelFlowEventTest, TheKernelsDeviceNumbersReadBackAsStatsOnes) {
    struct Case {
        unsigned major;
        unsigned minor;
    };
    // 0:300 and 259:65536 have minors above 8 bits, whose upper part has to move; 0:63 and 8:17
    // have minors that stay in the low byte.
    const Case cases[] = {{254, 0}, {8, 17}, {0, 300}, {0, 0x3f}, {259, 65536}, {4095, 1048575}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        // Built by hand rather than with kernelDeviceNumber(), so the first check does not depend
        // on the function that the second one tests.
        const std::uint64_t kernel = (std::uint64_t{c.major} << 20) | c.minor;
        EXPECT_EQ(statDeviceNumber(kernel), makedev(c.major, c.minor));
        EXPECT_EQ(kernelDeviceNumber(statDeviceNumber(kernel)), kernel);
    }
}

TEST(KernelFlowEventTest, AFlowCarriesTheFileItsProcessRan) {
    kv_event event{};
    event.kind = KV_EVENT_NEW_FLOW;
    event.cookie = 7;
    event.family = AF_INET;
    event.owner.tgid = 1234;
    // Set in the kernel's layout; the flow must carry it converted to the layout of makedev(), or
    // a comparison with a file's stat() result would fail.
    event.owner.exe_dev = (std::uint64_t{259} << 20) | 65536;
    event.owner.exe_ino = 4711;
    EXPECT_EQ(socketFlowFor(event, "/app/bin/tool")->sourceProcess().executable, (ExecutableFile{makedev(259, 65536), 4711}))
        << "as stat() names it, to be compared with a path's file";
    // The device stays set: an inode of zero is enough to mean that no file was reported.
    event.owner.exe_ino = 0;
    EXPECT_EQ(socketFlowFor(event, "/app/bin/tool")->sourceProcess().executable, std::nullopt) << "not reported";
}

// Slot 0 holds the file's own name and higher slots hold the folders above it, so the path is
// joined from the last counted slot down to 0.
TEST(KernelFlowEventTest, TheWalkedPathIsReadOutermostFirst) {
    kv_event event{};
    std::strcpy(event.path[0], "curl");
    std::strcpy(event.path[1], "bin");
    std::strcpy(event.path[2], "usr");
    event.path_components = 3;
    EXPECT_EQ(walkedExecutablePath(event), "/usr/bin/curl");
    event.path_components = 0;
    EXPECT_EQ(walkedExecutablePath(event), "") << "not walked";
    // One more than the array has slots; trusting the count would read beyond the array.
    event.path_components = KV_PATH_COMPONENTS + 1;
    EXPECT_EQ(walkedExecutablePath(event), "") << "a count past the array is refused";
    // A component that fills its slot has no terminator.
    std::memset(event.path[0], 'a', KV_PATH_NAME_LEN);
    // Slots 1 and 2 still hold "bin" and "usr", and the count of 1 must keep them out. The read of
    // slot 0 has to stop at the slot's length, since a search for a terminator would run past it.
    event.path_components = 1;
    EXPECT_EQ(walkedExecutablePath(event), "/" + std::string(KV_PATH_NAME_LEN, 'a'));
}

// The first half uses an IPv6 event with no local port; the second turns the same event into an
// IPv4 one with a local address. Ports are given in host order: 443 is shown as 443.
TEST(KernelFlowEventTest, ANewFlowEventBecomesTheProvidersFlow) {
    kv_event event{};
    event.kind = KV_EVENT_NEW_FLOW;
    event.cookie = 4242;
    event.protocol = 6;
    event.owner.tgid = 1234;
    // Differs from tgid so that the check on the flow's pid can tell which of the two was used.
    event.owner.pid = 1240;
    event.owner.uid = 1000;
    event.owner.start_time_ns = 5'000'000'000ull;
    event.owner.parent_tgid = 1200;
    event.owner.parent_start_time_ns = 4'000'000'000ull;
    event.family = AF_INET6;
    event.socket_type = SOCK_STREAM;
    const std::uint8_t remote[16] = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::memcpy(event.remote_addr, remote, 16);
    event.remote_port = 443;
    const auto flow = socketFlowFor(event, "/usr/bin/curl");
    EXPECT_EQ(flow->socketCookie(), 4242u);
    EXPECT_EQ(flow->sourceProcess().pid, 1234) << "the process, not the thread";
    EXPECT_EQ(flow->sourceProcess().userId, 1000u);
    EXPECT_EQ(flow->sourceProcess().executablePath, "/usr/bin/curl");
    EXPECT_EQ(flow->sourceProcess().startTime, startTimeTicks(5'000'000'000ull));
    EXPECT_EQ(flow->sourceProcess().parentPid, 1200);
    EXPECT_EQ(flow->sourceProcess().parentStartTime, startTimeTicks(4'000'000'000ull));
    EXPECT_EQ(flow->socketProtocol(), 6);
    EXPECT_EQ(flow->socketFamily(), AF_INET6);
    ASSERT_TRUE(flow->remoteEndpoint());
    EXPECT_EQ(flow->remoteEndpoint()->description(), "[fd77::2]:443");
    EXPECT_FALSE(flow->localEndpoint()) << "not bound yet";

    // The event is reused: the remote port is still 443, and the bytes after the first four of the
    // remote address are left over from IPv6. An IPv4 flow must read just the first four.
    event.family = AF_INET;
    const std::uint8_t v4[4] = {10, 77, 0, 2};
    std::memcpy(event.remote_addr, v4, 4);
    event.local_port = 40000;
    const std::uint8_t local[4] = {10, 77, 0, 1};
    std::memcpy(event.local_addr, local, 4);
    const auto v4flow = socketFlowFor(event, "");
    EXPECT_EQ(v4flow->remoteEndpoint()->description(), "10.77.0.2:443");
    ASSERT_TRUE(v4flow->localEndpoint());
    EXPECT_EQ(v4flow->localEndpoint()->description(), "10.77.0.1:40000");
}

// An IPv6 socket can carry IPv4 traffic under a mapped address, ::ffff:a.b.c.d, which is shown as
// plain IPv4. The 0xff 0xff pair decides this: the same tail after zeros alone stays IPv6.
TEST(KernelFlowEventTest, TheNotedLocalAddressIsShownInItsOwnFamily) {
    struct Case {
        const char* name;
        std::uint8_t family;
        std::vector<std::uint8_t> address;
        std::uint16_t port;
        // Empty when there is no endpoint yet, which a local port of 0 means even though the
        // address is filled in.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"IPv4", AF_INET, {10, 77, 0, 1}, 40000, "10.77.0.1:40000"},
        {"IPv6", AF_INET6, {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40001, "[fd77::1]:40001"},
        {"IPv4 through an IPv6 socket", AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 1}, 40002,
         "10.77.0.1:40002"},
        {"IPv6 with a v4-looking tail", AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 77, 0, 1}, 40003,
         "[::10.77.0.1]:40003"},
        {"no packet yet", AF_INET6, {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv_flow_bytes bytes{};
        bytes.family = c.family;
        std::memcpy(bytes.local_addr, c.address.data(), c.address.size());
        bytes.local_port = c.port;
        const auto endpoint = socketLocalEndpoint(bytes);
        // Stops the test on a mismatch, so the expected text is not read below when there is none.
        ASSERT_EQ(endpoint.has_value(), c.expected.has_value());
        if (endpoint) {
            EXPECT_EQ(endpoint->description(), *c.expected);
        }
    }
}

// The counterpart of the port 0 case: here the port is set but the address is all zeros, and that
// too gives no local endpoint, in both families.
TEST(KernelFlowEventTest, AWildcardLocalAddressIsNoEndpoint) {
    for (const std::uint8_t family : {std::uint8_t(AF_INET), std::uint8_t(AF_INET6)}) {
        SCOPED_TRACE(int(family));
        kv_event event{};
        event.kind = KV_EVENT_NEW_FLOW;
        event.cookie = 7;
        event.protocol = 17;
        event.family = family;
        event.socket_type = SOCK_DGRAM;
        event.remote_addr[0] = 10;
        event.remote_port = 53;
        event.local_port = 50000;  // bound by the send, to no address of its own
        EXPECT_FALSE(socketFlowFor(event, "")->localEndpoint());
    }
}

// Event times are in nanoseconds and are turned into ticks of the system's clock rate: at 100
// ticks a second, 1,000,000,000 ns becomes 100. The rate is asked for at run time, so the test
// does not assume one.
TEST(KernelFlowEventTest, StartTimesAreClockTicks) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    EXPECT_EQ(startTimeTicks(1'000'000'000ull), static_cast<std::uint64_t>(hz));
    EXPECT_EQ(startTimeTicks(0), 0u);
}

}  // namespace
}  // namespace kestovar
