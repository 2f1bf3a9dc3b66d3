/*
 * Installs a fresh copy of the extension bundle, runs its program as a child and reads from /proc
 * what the kernel counts for it. start() copies, records this executable as the application, forks
 * and waits for the service socket. The readings go by the pid_ it sets: without a process they
 * find no folder and give -1 or an empty map. CPU readings are running totals, so a caller
 * subtracts two of them.
 */
#include "bench/extension/program/FilterProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/extension/program/FlowLoad.h"
#include "messaging/status/MachServiceName.h"
#include "platform/bundle/Bundle.h"
#include "platform/sysext/ApplicationRecord.h"
#include "platform/sysext/SystemExtension.h"

namespace kestovar::bench {
namespace {

constexpr const char* kProgramId = "local.kestovar.Kestovar.FilterExtension";

// Tests before it looks at the clock, so `done` runs at least once, then again about every 20 ms.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// `name` includes the colon, and the number ends at the unit: "VmRSS: 20480 kB" gives 20480 / 1024
// = 20.
double statusMegabytes(pid_t pid, const char* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::stod(line.substr(std::strlen(name))) / 1024.0;
    return -1;
}

}  // namespace

std::filesystem::path FilterProgramProcess::programBundle() {
    const char* other = std::getenv("KESTOVAR_BENCH_PROGRAM_BUNDLE");
    return other && *other ? std::filesystem::path(other) : std::filesystem::path(KESTOVAR_EXTENSION_BUNDLE_DIR);
}

FilterProgramProcess::FilterProgramProcess(std::filesystem::path stateRoot, std::filesystem::path cgroup)
    : installed_(std::move(stateRoot) / "SystemExtensions" / kProgramId), cgroup_(std::move(cgroup)) {}

FilterProgramProcess::~FilterProgramProcess() { stop(); }

// KESTOVAR_RUNTIME_DIR must be set by now (BenchSurroundings does it), as a path cannot be built
// from null.
std::filesystem::path FilterProgramProcess::serviceSocket() {
    return std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
           (machServiceName(Bundle(programBundle())) + ".socket");
}

std::string FilterProgramProcess::start() {
    std::error_code error;
    // The recursive copy below fails on files that already exist, so the old copy goes first.
    std::filesystem::remove_all(installed_, error);
    std::filesystem::create_directories(installed_.parent_path(), error);
    std::filesystem::copy(programBundle(), installed_, std::filesystem::copy_options::recursive, error);
    if (error) return "cannot install the program: " + error.message();
    // The service answers the recorded application only.
    if (!writeApplicationRecord(installed_, std::filesystem::read_symlink("/proc/self/exe"), error))
        return "cannot record the application: " + error.message();
    // A socket file left behind would end the wait below before the new program listens.
    std::filesystem::remove(serviceSocket(), error);
    const std::string path = (installed_ / "Contents" / "bin" / kProgramId).string();
    const std::string cgroup = cgroup_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        endWithTheBenchmark(SIGTERM);
        ::setenv("KESTOVAR_KERNEL_CGROUP", cgroup.c_str(), 1);
        ::unsetenv("KESTOVAR_FLOW_SCENARIO");
        // Its log lines would drown the benchmark's table.
        if (!std::getenv("KESTOVAR_BENCH_PROGRAM_LOG")) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDERR_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execl(path.c_str(), path.c_str(), kSystemModeArgument, kFilterUserArgument, "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) return "cannot start the program";
    // Goes by the socket file alone. After a timeout pid_ is still set, so stop() or the
    // destructor ends the child.
    if (!waitFor([&] { return std::filesystem::exists(serviceSocket()); }, std::chrono::seconds(20)))
        return "the program does not listen";
    return "";
}

void FilterProgramProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // WNOHANG gives 0 while the process runs and its pid once it is reaped here.
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

double FilterProgramProcess::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name before it may hold spaces and parentheses itself, so the last ')' is the one that
    // ends it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    // Fields 14 and 15 of the line; the first after the name is field 3.
    if (values.size() < 13) return -1;
    // Field 14 is values[14 - 3], so index 11. With 100 ticks a second, 150 + 50 ticks are 2
    // seconds.
    return static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::map<pid_t, double> FilterProgramProcess::threadRunSeconds() const {
    std::map<pid_t, double> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
        // A thread that ended since the listing has no readable file and is skipped.
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t ran = 0;
        if (schedstat >> ran)
            threads[static_cast<pid_t>(std::stol(task.path().filename().string()))] = static_cast<double>(ran) / 1e9;
    }
    return threads;
}

// Readings of {10: 1.0, 11: 2.0} and then {10: 1.5, 12: 0.25} give 0.5 + 0.25 = 0.75 seconds.
double ranBetween(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
    double ran = 0;
    for (const auto& [thread, seconds] : after) {
        const auto earlier = before.find(thread);
        ran += seconds - (earlier != before.end() ? earlier->second : 0.0);
    }
    return ran;
}

double FilterProgramProcess::residentMegabytes() const { return statusMegabytes(pid_, "VmRSS:"); }
double FilterProgramProcess::peakResidentMegabytes() const { return statusMegabytes(pid_, "VmHWM:"); }

}  // namespace kestovar::bench
