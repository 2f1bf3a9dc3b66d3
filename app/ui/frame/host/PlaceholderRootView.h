#pragma once
// The popover's main view until the top bar and the application list exist:
// the search bar while it is displayed, over the navigation container with a
// plain root page.
#include <QWidget>

#include "app/ui/frame/host/HostStatusModel.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/frame/navigation/NavContainer.h"

namespace kestovar::ui {

class PlaceholderRootView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 320;
    static constexpr int minimumContentHeight = 433;

    PlaceholderRootView(HostStatusModel& status, std::shared_ptr<NavigationModel> navigation,
                        QWidget* parent = nullptr);
    ~PlaceholderRootView() override;

    SearchBar* searchBar() const { return searchBar_; }
    NavContainer* container() const { return container_; }

private:
    SearchBar* searchBar_ = nullptr;
    NavContainer* container_ = nullptr;
    Cancellable displayed_;
};

}  // namespace kestovar::ui
