/*
 * Turns error cases into their messages and messages back into cases through one shared table. A
 * text's position must equal its enum value, so a new case needs its text at the same index.
 */
#include "app/history/HistoryError.h"

#include <array>

namespace kestovar {
namespace {

const std::array<std::string, 4>& messages() {
    static const std::array<std::string, 4> texts{
        "Inconsistent time interval, end must be greater or equal to start",
        "Bucket already exists",
        "Interval does not exist",
        "Inconsistent database operation result",
    };
    return texts;
}

}  // namespace

// at() throws std::out_of_range for a value outside the enum's cases instead of reading past the
// table.
const std::string& rawValue(HistoryError error) { return messages().at(static_cast<size_t>(error)); }

std::optional<HistoryError> historyErrorFromRawValue(const std::string& text) {
    for (size_t i = 0; i < messages().size(); ++i) {
        if (messages()[i] == text) return static_cast<HistoryError>(i);
    }
    return std::nullopt;
}

}  // namespace kestovar
