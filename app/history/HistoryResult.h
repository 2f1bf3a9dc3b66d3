#pragma once
// The outcome of a history operation handed to a callback: a value or the
// error that stopped it (one of the history's own, or the database's).
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/history/HistoryError.h"

namespace kestovar {

struct HistoryFailure {
    std::string description;                   // the error's text, as logged
    std::optional<HistoryError> historyError;  // set for the history's own errors
    int databaseCode = 0;                      // SQLite's result code for database errors

    static HistoryFailure from(std::exception_ptr error);
    static HistoryFailure of(HistoryError error) { return HistoryFailure{rawValue(error), error, 0}; }
};

template <typename T>
class HistoryResult {
public:
    HistoryResult(T value) : state_(std::move(value)) {}
    HistoryResult(HistoryFailure failure) : state_(std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const HistoryFailure& error() const { return std::get<1>(state_); }

private:
    std::variant<T, HistoryFailure> state_;
};

// For operations that yield nothing but success.
struct HistoryDone {};

}  // namespace kestovar
