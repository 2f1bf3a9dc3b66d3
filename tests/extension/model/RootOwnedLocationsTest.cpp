/*
 * Checks which paths are accepted as root-owned, using real files, modes and owners. A system
 * program is the accepted case, and a program below /tmp is refused. The root-only test starts
 * from an accepted program and spoils one permission or owner at a time. Tests skip where the
 * machine can't provide their setup.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "extension/model/AttributionSources.h"

namespace kestovar {
namespace {

TEST(RootOwnedLocationsTest, SystemExecutablesAreRootOwned) {
    if (::geteuid() != 0 && ::access("/usr/bin/env", F_OK) != 0) GTEST_SKIP() << "no /usr/bin/env here";
    struct stat info {};
    ASSERT_EQ(::stat("/usr/bin/env", &info), 0);
    if (info.st_uid != 0) GTEST_SKIP() << "/usr/bin/env is not owned by root on this machine";
    EXPECT_TRUE(attribution::RootOwnedLocations().isRootOwnedLocation("/usr/bin/env"));
}

TEST(RootOwnedLocationsTest, AFolderOthersMayWriteIsNot) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/kestovar-trust-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto program = folder / "program";
    std::ofstream(program) << "#!/bin/sh\n";
    attribution::RootOwnedLocations trust;
    // /tmp itself is writable by everybody.
    EXPECT_FALSE(trust.isRootOwnedLocation(program.string()));
    EXPECT_FALSE(trust.isRootOwnedLocation("relative/path"));
    EXPECT_FALSE(trust.isRootOwnedLocation(""));
    EXPECT_FALSE(trust.isRootOwnedLocation((folder / "missing").string()));
    std::filesystem::remove_all(folder);
}

TEST(RootOwnedLocationsTest, WritableByGroupOrOthersAnywhereOnThePathIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned folder";
    attribution::RootOwnedLocations trust;
    if (!trust.isRootOwnedLocation("/run")) GTEST_SKIP() << "/run is not a root-owned folder here";
    const std::filesystem::path folder = "/run/kestovar-trust-test-" + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const auto program = folder / "program";
    std::ofstream(program) << "#!/bin/sh\n";
    ::chmod(program.c_str(), 0755);
    // The accepted state is the baseline for the refusals below. The same object is asked again
    // after each change, so its answers must follow the current modes.
    EXPECT_TRUE(trust.isRootOwnedLocation(program.string()));
    ::chmod(program.c_str(), 0775);
    EXPECT_FALSE(trust.isRootOwnedLocation(program.string()));
    ::chmod(program.c_str(), 0755);
    ::chmod(folder.c_str(), 0757);
    EXPECT_FALSE(trust.isRootOwnedLocation(program.string()));
    ::chmod(folder.c_str(), 0755);
    // Both modes are back at 0755, so the owner alone decides the next answer. A failed chown
    // stops the test, as that check would then prove nothing.
    ASSERT_EQ(::chown(program.c_str(), 65534, 0), 0);
    EXPECT_FALSE(trust.isRootOwnedLocation(program.string()));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestovar
