#pragma once
// One available update, as the release feed describes it, and the error of an
// aborted check.
#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

struct UpdateInformation {
    std::string title;  // "---" when the feed's item has none
    std::optional<std::string> dateString;
    std::optional<std::string> itemDescription;
    std::optional<std::string> releaseNotesURL;  // only https addresses are kept
    std::string displayVersion;
    std::string version;  // the build version that is compared
    std::int64_t size = 0;

    bool operator==(const UpdateInformation&) const = default;
};

struct UpdateError {
    std::string localizedDescription;

    bool operator==(const UpdateError&) const = default;
};

}  // namespace kestovar
