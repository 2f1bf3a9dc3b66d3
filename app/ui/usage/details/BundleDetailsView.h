#pragma once
// The details page of one application or group: a header with the back
// button, icon, name, identifier and totals, then its top remote and local
// domains, member applications and processes. It presents its bundle to the
// model while on screen and reads it again every 2000 ms.
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/model/PresentationBundle.h"
#include "app/ui/frame/navigation/WidgetPage.h"
#include "app/ui/usage/rows/UsageViewContext.h"

class QLabel;
class QMenu;
class QScrollArea;

namespace kestovar::ui {

class AppIconView;
class DetailsPageRefresh;
class DetailsSection;
class ElidedLabel;

class BundleDetailsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kViewId = "BundleDetailsView";

    BundleDetailsView(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle, QWidget* parent = nullptr);
    ~BundleDetailsView() override;

    const std::shared_ptr<PresentationBundle>& bundle() const { return bundle_; }
    void refresh();

    QToolButton* backButton() const { return back_; }
    const ElidedLabel& nameLabel() const { return *name_; }
    const ElidedLabel& identifierLabel() const { return *identifier_; }
    QString totalText() const;
    QString localTotalText() const;
    const DetailsSection& remoteDomains() const { return *remote_; }
    const DetailsSection& localDomains() const { return *local_; }
    const DetailsSection& bundles() const { return *bundles_; }
    const DetailsSection& processes() const { return *processes_; }
    const DetailsPageRefresh& periodicRefresh() const { return *periodic_; }
    QMenu* makeContextMenu();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UsageViewContext context_;
    std::shared_ptr<PresentationBundle> bundle_;
    QToolButton* back_;
    AppIconView* icon_;
    QWidget* titleColumn_;
    ElidedLabel* name_;
    ElidedLabel* identifier_;
    QLabel* total_;
    QLabel* localTotal_;
    QScrollArea* scroll_;
    DetailsSection* remote_;
    DetailsSection* local_;
    DetailsSection* bundles_;
    DetailsSection* processes_;
    std::unique_ptr<DetailsPageRefresh> periodic_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> subscriptions_;
};

// The page as the navigation stack holds it.
std::shared_ptr<WidgetPage> makeBundleDetailsPage(const UsageViewContext& context,
                                                  std::shared_ptr<PresentationBundle> bundle);
// Pushes the bundle's details page on the context's navigation stack.
void openBundleDetails(const UsageViewContext& context, std::shared_ptr<PresentationBundle> bundle);

}  // namespace kestovar::ui
