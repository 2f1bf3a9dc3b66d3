#pragma once
// What both details pages share: the page column with a header row that
// starts with the back button, a scrolled column below, and the item kept
// fresh while the page is on screen (presented when it comes on screen, read
// again every 2000 ms until it is popped or covered, and at once whenever the
// item or a setting the page watches changes).
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/ui/frame/navigation/WidgetPage.h"
#include "app/ui/usage/rows/UsageViewContext.h"

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace kestovar::ui {

class DetailsPageRefresh;
class ElidedLabel;

class DetailsPageView : public QWidget {
    Q_OBJECT
public:
    ~DetailsPageView() override;

    // Reads the item again into the page.
    virtual void refresh() = 0;

    QToolButton* backButton() const { return back_; }
    const DetailsPageRefresh& periodicRefresh() const { return *periodic_; }

protected:
    DetailsPageView(UsageViewContext context, int backButtonWidth, QWidget* parent);

    // Asks the model to present the page's item (when the page comes on screen).
    virtual void presentItem() = 0;
    // Runs every period while on screen.
    virtual void refreshPeriodically() = 0;

    QVBoxLayout* pageLayout() const { return page_; }
    // The header row; it holds the back button already.
    QHBoxLayout* headerLayout() const { return header_; }
    // Adds the page's title and, under it in secondary text elided in the
    // middle, the line that tells the item apart (identifier, path).
    struct TitleLabels {
        ElidedLabel* title;
        ElidedLabel* subtitle;
    };
    static TitleLabels addTitleLabels(QVBoxLayout* titles, QWidget* parent);
    // Puts `content` in a scroll area that takes the rest of the page.
    QScrollArea* addScrollArea(QWidget* content);

    // A change of `item` schedules a refresh; the item watched before is let go.
    template <class Item>
    void watchItem(const std::shared_ptr<Item>& item) {
        itemSubscriptions_.clear();
        if (item) item->objectWillChange().sink([this](const auto&) { scheduler_.schedule(); }).store(itemSubscriptions_);
    }
    // A change from `publisher` (a setting) schedules a refresh too.
    template <class Publisher>
    void refreshOn(Publisher&& publisher) {
        publisher.sink([this](const auto&) { scheduler_.schedule(); }).store(subscriptions_);
    }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    UsageViewContext context_;

private:
    QVBoxLayout* page_;
    QHBoxLayout* header_;
    QToolButton* back_;
    std::unique_ptr<DetailsPageRefresh> periodic_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> itemSubscriptions_;
    std::vector<Cancellable> subscriptions_;
};

// The page of `View` for `item` as the navigation stack holds it.
template <class View, class Item>
std::shared_ptr<WidgetPage> makeDetailsPageFor(const UsageViewContext& context, std::shared_ptr<Item> item) {
    return std::make_shared<WidgetPage>(View::kViewId, new View(context, std::move(item)));
}

// Pushes that page on the context's navigation stack (nothing without a stack or an item).
template <class View, class Item>
void pushDetailsPageFor(const UsageViewContext& context, std::shared_ptr<Item> item) {
    if (!context.navigation || !item) return;
    context.navigation->push(makeDetailsPageFor<View>(context, std::move(item)));
}

}  // namespace kestovar::ui
