#pragma once
// The release feed: an RSS document whose items each describe one release
// (title, pubDate, description, releaseNotesLink, version, shortVersionString,
// and an enclosure whose length is the download's size). Only read once its
// signature verified; still parsed as untrusted text, with caps.
#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/updates/UpdateInformation.h"

namespace kestovar {

// The newest release above the running build, none when there is none, or why the feed does not read.
struct ReleaseFeedResult {
    std::optional<UpdateInformation> update;
    std::optional<std::string> problem;
};
ReleaseFeedResult newestReleaseAbove(const QByteArray& feed, std::string_view runningVersion);

// Dotted versions compared part by part, numbers as numbers ("1.10" > "1.9"; "2" == "2.0").
int compareReleaseVersions(std::string_view a, std::string_view b);

}  // namespace kestovar
