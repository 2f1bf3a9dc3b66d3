// The Debian package as a user installs it: built by CPack from this build,
// unpacked with dpkg-deb, and read the way pkexec, systemd and the desktop read it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

namespace fs = std::filesystem;

const std::string kHelper = "/usr/lib/kestovar/Kestovar/Contents/bin/KestovarSystemHelper";
const std::string kFilterId = "local.kestovar.Kestovar.FilterExtension";
const std::string kFilter =
    "/usr/lib/kestovar/Kestovar/Contents/Library/SystemExtensions/" + kFilterId + "/Contents/bin/" + kFilterId;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs a program without a shell and gathers what it prints.
Outcome runProgram(const std::vector<std::string>& arguments) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    // Made before the fork: the child of a threaded process makes async-signal-safe calls only.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::dup2(pipe[1], STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// One entry of the package's file list: its mode text (e.g. "-rwxr-xr-x") and owner ("root/root").
struct Entry {
    std::string mode;
    std::string owner;
};

// The package is built once for the whole test program and removed after it.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testing::TempDir>();
        const auto out = folder_->path() / "out";
        // What runs and tests leave in the build's bundle: a start's failure note next to the filter's
        // bundle, a pid file, a log. Packed only while the package took the build's folder as it stands.
        const fs::path bundle = KESTOVAR_BUNDLE_DIR;
        const std::vector<fs::path> leftovers{
            bundle / "Contents/Library/SystemExtensions" / (kFilterId + ".failed"),
            bundle / "Contents/Library/SystemExtensions" / (kFilterId + ".pid"),
            bundle / "Contents/Resources/filter-program.log",
        };
        for (const auto& leftover : leftovers)
            if (!fs::exists(leftover)) {
                std::ofstream(leftover) << "left by a run in /tmp/kestovar-test-123\n";
                planted_.push_back(leftover);
            }
        packing_ = runProgram({KESTOVAR_CPACK, "-G", "DEB", "--config", KESTOVAR_CPACK_CONFIG, "-B", out.string()});
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".deb") deb_ = entry.path();
        if (deb_.empty()) return;
        for (const auto& leftover : planted_) fs::remove(leftover);
        runProgram({"dpkg-deb", "-x", deb_.string(), root().string()});
        std::istringstream listing(runProgram({"dpkg-deb", "-c", deb_.string()}).output);
        for (std::string line; std::getline(listing, line);) {
            std::istringstream fields(line);
            std::string mode, owner, size, date, time, path;
            fields >> mode >> owner >> size >> date >> time >> path;
            if (path.starts_with(".")) path.erase(0, 1);
            if (path.size() > 1 && path.ends_with("/")) path.pop_back();
            entries_[path] = {mode, owner};
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << packing_.output; }

    static fs::path root() { return folder_->path() / "root"; }
    static fs::path inPackage(const std::string& absolute) { return root() / fs::path(absolute).relative_path(); }
    static std::string field(const std::string& name) {
        auto text = runProgram({"dpkg-deb", "-f", deb_.string(), name}).output;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The file and every folder above it are in the package, root's, and writable by root alone.
    static void expectOnlyRootCanChange(const std::string& absolute) {
        for (fs::path step = absolute; step != step.root_path(); step = step.parent_path()) {
            SCOPED_TRACE(step.string());
            const auto found = entries_.find(step.string());
            if (found == entries_.end()) {
                // Folders of the system itself (/usr, /opt) are not the package's to list.
                EXPECT_TRUE(step == "/usr" || step == "/opt" || step == "/usr/share" || step == "/usr/lib");
                continue;
            }
            EXPECT_EQ(found->second.owner, "root/root");
            ASSERT_EQ(found->second.mode.size(), 10u);
            EXPECT_NE(found->second.mode[5], 'w') << found->second.mode;
            EXPECT_NE(found->second.mode[8], 'w') << found->second.mode;
        }
    }

    static inline std::unique_ptr<testing::TempDir> folder_;
    static inline Outcome packing_;
    static inline fs::path deb_;
    static inline std::map<std::string, Entry> entries_;
    static inline std::vector<fs::path> planted_;
};

TEST_F(PackageTest, ThePolicyLetsPkexecRunOnlyTheInstalledHelper) {
    const auto policy = testing::fileContents(inPackage("/usr/share/polkit-1/actions/local.kestovar.Kestovar.policy"));
    std::smatch match;
    const std::regex execPath(R"re(<annotate key="org\.freedesktop\.policykit\.exec\.path">([^<]*)</annotate>)re");
    ASSERT_TRUE(std::regex_search(policy, match, execPath)) << policy;
    const std::string helper = match[1];
    EXPECT_EQ(helper, kHelper);
    EXPECT_TRUE(fs::is_regular_file(inPackage(helper))) << "the package installs the helper the policy names";
    EXPECT_EQ(::access(inPackage(helper).c_str(), X_OK), 0);
    for (const char* userFolder : {"/home/", "/tmp/", "/var/tmp/", "/run/user/", "/root/"})
        EXPECT_FALSE(helper.starts_with(userFolder)) << helper;
    expectOnlyRootCanChange(helper);
    EXPECT_NE(policy.find("<allow_active>auth_admin</allow_active>"), std::string::npos);
}

// The Privacy pane's lock asks for the user's own password: polkit knows the action only once it is installed.
TEST_F(PackageTest, ThePrivacyLockIsAnActionThatAsksForTheUsersOwnPassword) {
    const auto path = "/usr/share/polkit-1/actions/local.kestovar.Kestovar.unlock-privacy.policy";
    const auto policy = testing::fileContents(inPackage(path));
    EXPECT_NE(policy.find(R"(<action id="local.kestovar.Kestovar.unlock-privacy">)"), std::string::npos) << policy;
    EXPECT_NE(policy.find("<allow_active>auth_self</allow_active>"), std::string::npos);
    expectOnlyRootCanChange(path);
}

TEST_F(PackageTest, TheUnitRunsTheInstalledFilterProgramInSystemMode) {
    const auto unit = testing::fileContents(inPackage("/usr/lib/systemd/system/" + kFilterId + "@.service"));
    std::smatch match;
    const std::regex execStart(R"re(\nExecStart="([^"]+)"([^\n]*)\n)re");
    ASSERT_TRUE(std::regex_search(unit, match, execStart)) << unit;
    EXPECT_EQ(match[1].str(), kFilter);
    EXPECT_TRUE(fs::is_regular_file(inPackage(match[1].str())));
    EXPECT_EQ(::access(inPackage(match[1].str()).c_str(), X_OK), 0);
    EXPECT_NE(match[2].str().find("--system-mode"), std::string::npos) << match[2].str();
    EXPECT_NE(match[2].str().find("--filter-user %i"), std::string::npos) << match[2].str();
    expectOnlyRootCanChange(kFilter);
}

TEST_F(PackageTest, TheDesktopEntryValidatesAndNamesWhatThePackageInstalls) {
    const auto entry = inPackage("/usr/share/applications/local.kestovar.Kestovar.desktop");
    const auto validation = runProgram({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validation.status, 0) << validation.output;
    EXPECT_EQ(validation.output, "");
    const auto text = testing::fileContents(entry);
    EXPECT_NE(text.find("\nExec=/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar\n"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_regular_file(inPackage("/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar")));
    EXPECT_NE(text.find("\nIcon=local.kestovar.Kestovar\n"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_regular_file(inPackage("/usr/share/icons/hicolor/scalable/apps/local.kestovar.Kestovar.svg")));
    for (const char* icon : {"MenuIcon", "MenuIconDisabled", "MenuIconLockdown", "MenuIconRed", "MenuIconWarning"})
        EXPECT_TRUE(fs::is_regular_file(inPackage(std::string("/usr/share/icons/hicolor/scalable/status/local.kestovar.Kestovar.") +
                                                  icon + ".svg")))
            << icon;
}

TEST_F(PackageTest, TheBundleIsWholeAndLeadsNowhereElse) {
    // The autostart entry starts the launcher four folders below the bundle.
    for (const std::string& program : std::vector<std::string>{
             "/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar", kHelper, kFilter,
             "/usr/lib/kestovar/Kestovar/Contents/Library/LoginItems/KestovarLaunchHelper/Contents/bin/KestovarLaunchHelper"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(::access(inPackage(program).c_str(), X_OK), 0);
        expectOnlyRootCanChange(program);
        // Root runs these: no library path may lead back into the build folder.
        const auto dynamic = runProgram({"readelf", "-d", inPackage(program).string()});
        EXPECT_EQ(dynamic.output.find(KESTOVAR_BUILD_DIR), std::string::npos) << dynamic.output;
    }
    EXPECT_TRUE(fs::is_regular_file(inPackage("/usr/lib/kestovar/Kestovar/Contents/Info.plist")));
    EXPECT_TRUE(fs::is_regular_file(inPackage("/usr/lib/kestovar/Kestovar/Contents/Library/SystemExtensions/" + kFilterId +
                                              "/Contents/Info.plist")));
    for (const auto& [path, entry] : entries_) {
        EXPECT_EQ(entry.owner, "root/root") << path;
        ASSERT_EQ(entry.mode.size(), 10u) << path;
        EXPECT_NE(entry.mode[8], 'w') << path << " " << entry.mode;
    }
}

// The bundle in the package is what the installed programs use, and nothing that a run or a test left in the
// build's bundle.
TEST_F(PackageTest, TheBundleHoldsOnlyWhatTheInstalledProgramsUse) {
    const std::string bundle = "/usr/lib/kestovar/Kestovar/";
    const std::string extension = bundle + "Contents/Library/SystemExtensions/" + kFilterId + "/";
    const std::string launcher = bundle + "Contents/Library/LoginItems/KestovarLaunchHelper/";
    const std::set<std::string> expected{
        bundle + "Contents/Info.plist",
        bundle + "Contents/bin/Kestovar",
        bundle + "Contents/bin/KestovarSystemHelper",
        bundle + "Contents/Resources/coalescing.plist",
        bundle + "Contents/Resources/domains.plist",
        bundle + "Contents/Resources/whitelist.plist",
        bundle + "Contents/Resources/local.kestovar.Kestovar.policy",
        bundle + "Contents/Resources/help/index.html",
        bundle + "Contents/Resources/Uninstall.command",
        bundle + "Contents/Resources/DiagTool.command",
        extension + "Contents/Info.plist",
        extension + "Contents/Resources/coalescing.plist",
        extension + "Contents/bin/" + kFilterId,
        launcher + "Contents/Info.plist",
        launcher + "Contents/bin/KestovarLaunchHelper",
    };
    std::set<std::string> packed;
    for (const auto& [path, entry] : entries_)
        if (path.starts_with(bundle) && !entry.mode.starts_with("d")) packed.insert(path);
    EXPECT_EQ(packed, expected);
}

TEST_F(PackageTest, TheAboutWindowsScriptsRunAndOnlyRootCanChangeThem) {
    // About runs the uninstaller through pkexec only when it is this root-owned copy.
    for (const std::string script : {"/usr/lib/kestovar/Kestovar/Contents/Resources/Uninstall.command",
                                     "/usr/lib/kestovar/Kestovar/Contents/Resources/DiagTool.command"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(::access(inPackage(script).c_str(), X_OK), 0);
        expectOnlyRootCanChange(script);
    }
}

TEST_F(PackageTest, DependsOnWhatTheProgramsLinkAndStart) {
    const auto depends = field("Depends");
    for (const char* package : {"pkexec", "libqt6widgets6", "libqt6svg6", "libsqlite3-0", "libbpf1"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
    // The filter program makes its DNS table over netlink itself.
    EXPECT_EQ(depends.find("nftables"), std::string::npos) << depends;
    EXPECT_EQ(field("Package"), "kestovar");
    // Loaded or started by name, so no library link finds them: a voice and a terminal.
    const auto recommends = field("Recommends");
    for (const char* package : {"qt6-speech-flite-plugin", "x-terminal-emulator"})
        EXPECT_NE(recommends.find(package), std::string::npos) << package << " in " << recommends;
}

// Debian's own check of a package: no error (files where policy puts them, stripped programs, the
// copyright and changelog, a real maintainer address).
TEST_F(PackageTest, LintianFindsNoError) {
    if (runProgram({"sh", "-c", "command -v lintian"}).status != 0)
        GTEST_SKIP() << "lintian is not installed (scripts/install-deps installs it)";
    // Its scratch files go with the suite's folder rather than stay in /tmp.
    const auto scratch = folder_->path() / "lintian-tmp";
    std::filesystem::create_directories(scratch);
    const auto report = runProgram({"env", "TMPDIR=" + scratch.string(), "lintian", "--fail-on", "error",
                                    "--tag-display-limit", "0", deb_.string()});
    std::istringstream lines(report.output);
    std::vector<std::string> errors;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("E: ")) errors.push_back(line);
    EXPECT_TRUE(errors.empty()) << report.output;
    EXPECT_EQ(report.status, 0) << report.output;
}

TEST_F(PackageTest, ProgramsAreStrippedAndTheDocumentationIsThere) {
    for (const std::string& program : {kHelper, kFilter, std::string("/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar")}) {
        const auto sections = runProgram({"readelf", "-S", "-W", inPackage(program).string()});
        EXPECT_EQ(sections.output.find(".debug_"), std::string::npos) << program;
        EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(inPackage("/usr/share/doc/kestovar/copyright")));
    const auto changelog = runProgram({"sh", "-c", "gzip -dc \"$0\"", inPackage("/usr/share/doc/kestovar/changelog.Debian.gz").string()});
    EXPECT_EQ(changelog.status, 0) << changelog.output;
    EXPECT_NE(changelog.output.find("kestovar (" + field("Version") + ")"), std::string::npos) << changelog.output;
}

TEST_F(PackageTest, TheInstalledHelperRefusesIdentifiersThatAreNoPlainName) {
    testing::TempDir state;
    for (const std::string& identifier : std::vector<std::string>{"a/b", ".", "..", "../" + kFilterId}) {
        const auto outcome = runProgram({"env", "KESTOVAR_STATE_DIR=" + (state.path() / "state").string(),
                                         inPackage(kHelper).string(), "activate", identifier});
        EXPECT_EQ(outcome.status, 4) << identifier << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("Invalid extension identifier"), std::string::npos) << outcome.output;
    }
    EXPECT_FALSE(fs::exists(state.path() / "state"));
}

}  // namespace
}  // namespace kestovar
