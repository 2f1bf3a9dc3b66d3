#pragma once
// Keeps a running root program's log within its size: a busy machine adds
// lines every minute, and a program may run for months.
#include <filesystem>
#include <memory>

#include "extension/program/RootOutput.h"

namespace kestovar {

class DispatchQueue;

class RootLogKeeper {
public:
    // How often the log's size is looked at; KESTOVAR_ROOT_LOG_CHECK_SECONDS
    // (tests) chooses another period.
    static constexpr double kCheckPeriod = 60.0;
    static constexpr const char* kCheckPeriodVariable = "KESTOVAR_ROOT_LOG_CHECK_SECONDS";

    // Starts looking every period; stops when the keeper goes.
    RootLogKeeper(std::filesystem::path logFile, long long limit = kRootLogKeptBytes);
    ~RootLogKeeper();
    RootLogKeeper(const RootLogKeeper&) = delete;
    RootLogKeeper& operator=(const RootLogKeeper&) = delete;

    static double checkPeriod();

private:
    struct State;
    static void scheduleCheck(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace kestovar
