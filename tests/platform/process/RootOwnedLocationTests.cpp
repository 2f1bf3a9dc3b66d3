#include "platform/process/RootOwnedLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

TEST(RootOwnedLocation, SystemProgramsQualify) {
    EXPECT_TRUE(liesInRootOwnedLocation("/usr/bin/env"));
    EXPECT_TRUE(liesInRootOwnedLocation("/bin/sh"));  // through a symbolic link on merged-/usr systems
}

TEST(RootOwnedLocation, MissingOrRelativeOrBelowAWorldWritableFolderDoNot) {
    testing::ScopedTempDir dir;
    auto program = dir / "systemd-resolved";
    testing::writeFile(program, "#!/bin/sh\n");
    EXPECT_FALSE(liesInRootOwnedLocation(program));  // below /tmp (or the user's own folders)
    EXPECT_FALSE(liesInRootOwnedLocation(dir / "missing"));
    EXPECT_FALSE(liesInRootOwnedLocation("/app/bin/firefox"));  // a sandbox's path, not the host's
}

TEST(RootOwnedLocation, OwnerAndWritePermissionsOfEachStepCount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned folders outside /tmp's rule";
    // A root-owned tree under the build folder, whose folders are root's when run as root.
    auto base = std::filesystem::canonical("/proc/self/exe").parent_path() / "root-owned-location-test";
    std::filesystem::remove_all(base);
    auto program = base / "bin" / "tool";
    testing::writeFile(program, "x");
    ::chmod(base.c_str(), 0755);
    ::chmod((base / "bin").c_str(), 0755);
    ::chmod(program.c_str(), 0755);
    bool baseline = liesInRootOwnedLocation(program);  // depends on the folders above the build tree
    if (baseline) {
        ::chmod((base / "bin").c_str(), 0775);
        EXPECT_FALSE(liesInRootOwnedLocation(program));
        ::chmod((base / "bin").c_str(), 0755);
        ::chown(program.c_str(), 65534, 65534);
        EXPECT_FALSE(liesInRootOwnedLocation(program));
        ::chown(program.c_str(), 0, 0);
        ::chmod(program.c_str(), 0757);
        EXPECT_FALSE(liesInRootOwnedLocation(program));
    }
    std::filesystem::remove_all(base);
    if (!baseline) GTEST_SKIP() << "the build folder itself lies below a folder others may write";
}

}  // namespace
}  // namespace kestovar
