#pragma once
// A fake "x-terminal-emulator" first on PATH for the test's lifetime: it writes
// the arguments it was given, each ended by a NUL byte, to a file, so that
// the test sees exactly how the command line arrived.
#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace kestovar::testing {

class FakeTerminal {
public:
    FakeTerminal() : savedPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const auto program = folder_.path() / "x-terminal-emulator";
        {
            std::ofstream script(program);
            script << "#!/bin/sh\n"
                      "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > \"$0.part\"\n"
                      "mv \"$0.part\" \"$0.argv\"\n";
        }
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        argvFile_ = folder_.path() / "x-terminal-emulator.argv";
        ::setenv("PATH", (folder_.path().string() + ":" + savedPath_).c_str(), 1);
    }
    ~FakeTerminal() { ::setenv("PATH", savedPath_.c_str(), 1); }
    FakeTerminal(const FakeTerminal&) = delete;
    FakeTerminal& operator=(const FakeTerminal&) = delete;

    // The arguments of the run, once it has written them (bounded wait for a real process).
    std::optional<QStringList> waitForArguments() const {
        if (!QTest::qWaitFor([this] { return std::filesystem::exists(argvFile_); }, 10000)) return std::nullopt;
        QFile file(QString::fromStdString(argvFile_.string()));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QByteArray bytes = file.readAll();
        if (bytes.endsWith('\0')) bytes.chop(1);
        QStringList arguments;
        for (const QByteArray& part : bytes.split('\0')) arguments << QString::fromUtf8(part);
        return arguments;
    }
    bool ran() const { return std::filesystem::exists(argvFile_); }
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    TempDir folder_;
    std::string savedPath_;
    std::filesystem::path argvFile_;
};

}  // namespace kestovar::testing
