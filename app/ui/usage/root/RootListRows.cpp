/*
 * Supplies the callbacks through which the application list makes, rebinds, refreshes and queries
 * its rows. A row's details request runs through the page factory, and the page it returns is
 * pushed on the navigation stack. Each row keeps its widget while rebind hands it another bundle.
 */
#include "app/ui/usage/root/RootListRows.h"

#include "app/ui/usage/details/BundleDetailsView.h"
#include "app/ui/usage/rows/RootBundleListRow.h"

namespace kestovar::ui {

AppListView::Rows rootListRows(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                               DetailsPageFactory makeDetails) {
    if (!makeDetails) {
        std::weak_ptr<NavigationModel> weakNavigation = navigation;
        makeDetails = [uiModel, weakNavigation](const std::shared_ptr<PresentationBundle>& bundle) -> AnyView {
            return makeBundleDetailsPage(UsageViewContext{uiModel, weakNavigation.lock()}, bundle);
        };
    }
    AppListView::Rows rows;
    rows.make = [uiModel, navigation, makeDetails](const std::shared_ptr<PresentationBundle>& bundle) -> QWidget* {
        auto* row = new RootBundleListRow(UsageViewContext{uiModel, navigation}, bundle);
        std::weak_ptr<NavigationModel> weakNavigation = navigation;
        // The bundle to open arrives with the signal, because a rebind can change the row's bundle
        // after this lambda is made.
        QObject::connect(row, &RootBundleListRow::detailsRequested, row,
                         [weakNavigation, makeDetails](const std::shared_ptr<PresentationBundle>& shown) {
                             const auto stack = weakNavigation.lock();
                             if (!stack || !makeDetails) return;
                             // A factory that returns null leaves the stack as it was.
                             if (AnyView page = makeDetails(shown)) stack->push(std::move(page));
                         });
        return row;
    };
    // The casts here and below are unchecked, so these callbacks accept only widgets that
    // rows.make returned.
    rows.rebind = [](QWidget* row, const std::shared_ptr<PresentationBundle>& bundle) {
        static_cast<RootBundleListRow*>(row)->setBundle(bundle);
    };
    rows.refresh = [](QWidget* row) { static_cast<RootBundleListRow*>(row)->refresh(); };
    rows.animates = [](QWidget* row) { return static_cast<RootBundleListRow*>(row)->animatesChanges(); };
    return rows;
}

}  // namespace kestovar::ui
