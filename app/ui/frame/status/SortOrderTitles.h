#pragma once
// The application list's sort orders in the order menus offer them, each with
// its English title (the localization key).
#include <array>
#include <utility>

#include "shared/settings/StoredEnums.h"

namespace kestovar::ui {

inline constexpr std::array<std::pair<AppSortOrder, const char*>, 4> kSortOrderTitles{{
    {AppSortOrder::dataUsage, "Data usage"},
    {AppSortOrder::name, "Name"},
    {AppSortOrder::lastActivity, "Last activity"},
    {AppSortOrder::stateThenUsage, "State then usage"},
}};

}  // namespace kestovar::ui
