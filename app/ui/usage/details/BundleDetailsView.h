#pragma once
// The details page of one application or group: a header with the back
// button, icon, name, identifier and totals, then its top remote and local
// domains, member applications and processes. It presents its bundle to the
// model while on screen and reads it again every 2000 ms.
#include <memory>

#include "app/model/PresentationBundle.h"
#include "app/ui/usage/details/DetailsPageView.h"

class QLabel;
class QMenu;

namespace kestovar::ui {

class AppIconView;
class DetailsSection;
class ElidedLabel;

class BundleDetailsView : public DetailsPageView {
    Q_OBJECT
public:
    static constexpr const char* kViewId = "BundleDetailsView";

    BundleDetailsView(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle, QWidget* parent = nullptr);
    ~BundleDetailsView() override;

    const std::shared_ptr<PresentationBundle>& bundle() const { return bundle_; }
    void refresh() override;

    const ElidedLabel& nameLabel() const { return *name_; }
    const ElidedLabel& identifierLabel() const { return *identifier_; }
    QString totalText() const;
    QString localTotalText() const;
    const DetailsSection& remoteDomains() const { return *remote_; }
    const DetailsSection& localDomains() const { return *local_; }
    const DetailsSection& bundles() const { return *bundles_; }
    const DetailsSection& processes() const { return *processes_; }
    QMenu* makeContextMenu();

protected:
    void presentItem() override;
    void refreshPeriodically() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followReplacedBundle();

    std::shared_ptr<PresentationBundle> bundle_;
    AppIconView* icon_;
    QWidget* titleColumn_;
    ElidedLabel* name_;
    ElidedLabel* identifier_;
    QLabel* total_;
    QLabel* localTotal_;
    DetailsSection* remote_;
    DetailsSection* local_;
    DetailsSection* bundles_;
    DetailsSection* processes_;
};

// The page as the navigation stack holds it.
std::shared_ptr<WidgetPage> makeBundleDetailsPage(const UsageViewContext& context,
                                                  std::shared_ptr<PresentationBundle> bundle);
// Pushes the bundle's details page on the context's navigation stack.
void openBundleDetails(const UsageViewContext& context, std::shared_ptr<PresentationBundle> bundle);

class RootBundleListRow;
// Makes the row's chevron open its bundle's details page (what the list does for each row).
void openDetailsOnRequest(RootBundleListRow& row, const UsageViewContext& context);

}  // namespace kestovar::ui
