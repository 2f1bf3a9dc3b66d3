/*
 * Checks which paths readSmallFile will read and which error it gives for the rest. The fixture
 * makes a fresh temporary folder for each test and removes it afterwards. One test covers regular
 * files against the size cap; the other points at a FIFO, a device, a socket and a folder, and
 * reads each on a separate thread so that a blocked read shows up as a failure.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/core/AtomicFile.h"

namespace kestovar {
namespace {

class ReadSmallFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string; afterwards it holds the folder's real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestovar-core-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override {
        // With an error code, remove_all reports a failure here instead of throwing out of the
        // clean-up.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

TEST_F(ReadSmallFileTest, ReadsRegularFilesUpToTheCap) {
    std::ofstream(dir / "small") << "hello";
    std::error_code error;
    // The cap is inclusive: five bytes pass with a cap of 5, and a cap of 4 gives no bytes at all
    // rather than the first four.
    EXPECT_EQ(readSmallFile(dir / "small", error, 5), "hello");
    EXPECT_FALSE(error);

    EXPECT_FALSE(readSmallFile(dir / "small", error, 4));
    EXPECT_EQ(error, std::errc::file_too_large);

    EXPECT_FALSE(readSmallFile(dir / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    // Files of /proc report no size but are regular and read to their end.
    auto stat = readSmallFile("/proc/self/stat", error);
    ASSERT_TRUE(stat) << error.message();
    EXPECT_EQ(stat->substr(0, std::to_string(::getpid()).size() + 1), std::to_string(::getpid()) + " ");
}

// Another process may put anything at a path we read: it must answer at once
// with an error instead of blocking on a FIFO or reading a device.
TEST_F(ReadSmallFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    // Strictly less, so that the zeroed address keeps a terminating NUL after the path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(dir / "folder");

    const struct {
        std::filesystem::path path;
        std::error_code expected;
    } cases[] = {
        {dir / "fifo", notRegularFileError()},
        {"/dev/null", notRegularFileError()},
        {dir / "socket", std::error_code(ENXIO, std::generic_category())},
        {dir / "folder", std::make_error_code(std::errc::is_a_directory)},
    };
    for (const auto& c : cases) {
        auto reading = std::async(std::launch::async, [path = c.path] {
            std::error_code error;
            auto bytes = readSmallFile(path, error);
            return std::make_pair(bytes, error);
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a blocked open or read finish, so that the test ends with its failure.
            int writer = ::open(c.path.c_str(), O_RDWR | O_NONBLOCK);
            // Opening a FIFO for writing frees a reader stuck in open, and closing the last writer
            // gives it end of file.
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << c.path << ": the read blocked";
            reading.wait();
            continue;
        }
        auto [bytes, error] = reading.get();
        EXPECT_FALSE(bytes) << c.path;
        EXPECT_EQ(error, c.expected) << c.path << ": " << error.message();
    }
    EXPECT_EQ(notRegularFileError().message(), "not a regular file");
    ::close(listener);
}

}  // namespace
}  // namespace kestovar
