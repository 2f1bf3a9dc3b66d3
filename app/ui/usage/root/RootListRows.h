#pragma once
// The list's rows in the popover: one application row per application, whose
// chevron opens the application's details page on the navigation stack.
#include <functional>
#include <memory>

#include "app/ui/frame/navigation/NavigationModel.h"
#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/list/AppListView.h"

namespace kestovar::ui {

// Builds the page of an application's details, or null when there is none to show.
using DetailsPageFactory = std::function<AnyView(const std::shared_ptr<PresentationBundle>&)>;

// Without `makeDetails` the chevron opens the application's details page.
AppListView::Rows rootListRows(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                               DetailsPageFactory makeDetails = nullptr);

}  // namespace kestovar::ui
