#pragma once
// The history's own error conditions; database errors travel as the
// database's errors. Each case carries its message as its raw value.
#include <optional>
#include <stdexcept>
#include <string>

namespace kestovar {

enum class HistoryError {
    inconsistentTimeInterval = 0,
    bucketAlreadyExists = 1,
    intervalDoesNotExist = 2,
    inconsistentDatabaseOperationResult = 3,
};

const std::string& rawValue(HistoryError error);
// Exactly one of the four messages yields its case; any other text none.
std::optional<HistoryError> historyErrorFromRawValue(const std::string& text);

// Thrown by the history's record operations for their own conditions.
class HistoryException : public std::runtime_error {
public:
    explicit HistoryException(HistoryError error) : std::runtime_error(rawValue(error)), error_(error) {}
    HistoryError error() const { return error_; }

private:
    HistoryError error_;
};

}  // namespace kestovar
