#pragma once
// The filter program as a systemd service: the unit file of ours that runs the
// installed program as root in system mode, and the systemctl calls that
// install, start, stop and remove it. systemctl is run without a shell.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestovar {

struct SystemdUnit {
    std::string name;                   // "<extension identifier>.service"
    std::filesystem::path directory;    // /etc/systemd/system
    std::filesystem::path systemctl;    // the program that drives systemd

    std::filesystem::path file() const { return directory / name; }

    // The unit's text: runs `program` in system mode, serving `filterUser` besides root.
    static std::string text(const std::filesystem::path& program, uid_t filterUser);

    // Writes the unit, reloads systemd, enables it and starts it (restarts it
    // when `restart`: a new build replaces the running one). Why it failed, or nothing.
    std::optional<std::string> installAndStart(const std::filesystem::path& program, uid_t filterUser,
                                               bool restart) const;
    // Stops and disables the unit, removes its file and reloads systemd.
    std::optional<std::string> stopAndRemove() const;

  private:
    std::optional<std::string> run(std::initializer_list<std::string> arguments) const;
};

// Runs a program without a shell and waits for it; its exit status (-1 when it could not run).
// With `said`, the first 4 KiB of what it wrote on its standard error (which still reaches ours).
int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments, std::string* why = nullptr,
               std::string* said = nullptr);

}  // namespace kestovar
