// The diagnostics script as About runs it, with the system's tools replaced by stand-ins on PATH that
// note how they were asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

namespace fs = std::filesystem;

void writeStandIn(const fs::path& folder, const std::string& name, const fs::path& notes) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >>'" << notes.string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(DiagToolScript, AsksForTheFilterUnitActivationWritesAndThePackagesUnits) {
    testing::TempDir folder;
    const auto bin = folder.path() / "bin";
    fs::create_directories(bin);
    const auto notes = folder.path() / "notes";
    for (const char* tool : {"systemctl", "journalctl", "dpkg-query"}) writeStandIn(bin, tool, notes);

    // TMPDIR puts the report where the loop below looks for it, and the real folders stay on PATH
    // for the ordinary tools.
    const std::string command = "env PATH='" + bin.string() + ":/usr/bin:/bin' TMPDIR='" + folder.path().string() +
                                "' sh '" KESTOVAR_DIAG_SCRIPT "' </dev/null >/dev/null 2>&1";
    // A result of -1 means that no shell could be started; the script's own exit status is not
    // judged.
    ASSERT_NE(std::system(command.c_str()), -1);

    const auto asked = testing::fileContents(notes);
    EXPECT_NE(asked.find("local.kestovar.Kestovar.FilterExtension.service"), std::string::npos) << asked;
    EXPECT_NE(asked.find("local.kestovar.Kestovar.FilterExtension@*"), std::string::npos) << asked;
    bool saved = false;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        saved |= entry.path().filename().string().starts_with("kestovar-diagnostics.");
    EXPECT_TRUE(saved) << "the report is kept in a file of its own";
}

}  // namespace
}  // namespace kestovar
