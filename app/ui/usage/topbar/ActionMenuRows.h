#pragma once
// The action menu's rows for a state, and the address of the support page.
#include <string>
#include <string_view>
#include <vector>

#include "shared/settings/DefaultsKey.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar::ui {

enum class ActionMenuRow { about, settings, separator, sortBy, view, resetCounter, privateMode, help, support, quit };

// Eleven rows; "Reset counter" joins them, before "Private mode", only while
// filtering is off and the live monitor is shown: it resets that counter only.
std::vector<ActionMenuRow> actionMenuRows(bool globalFilter, TrafficCounterType reportPeriod);

// The maker's web site, the user default "SupportSiteURL": an https address
// with a host and nothing after it ("https://kestovar.local").
const Key<std::string>& supportSiteKey();

// The support page on a configured site: <site>/support. A site that is not
// a plain https address (another scheme, no host, user information, a path,
// a query or a fragment) is refused for the default site; `refused` says so.
std::string supportUrlFor(std::string_view configuredSite, bool* refused = nullptr);

// The support page on the site of the user default; a refused site is logged.
std::string supportUrl();

}  // namespace kestovar::ui
