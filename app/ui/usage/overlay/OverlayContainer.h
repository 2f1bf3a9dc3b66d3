#pragma once
// What lies over the application list: the limit-reached card, the
// filter-disabled card, or nothing, chosen again whenever the session, the
// activation or the connection to the filter changes.
#include <QWidget>

#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/overlay/OverlayActions.h"
#include "app/ui/usage/overlay/OverlayChoice.h"

namespace kestovar::ui {

class OverlayContainer final : public QWidget {
    Q_OBJECT
public:
    OverlayContainer(std::shared_ptr<UiStatusModel> uiModel, OverlayActions actions, QWidget* parent = nullptr);
    ~OverlayContainer() override;

    OverlayKind kind() const { return kind_; }
    // The card shown now (an InfoOverflayView or a FilterDisabledView), or null.
    QWidget* content() const { return content_; }

private:
    void choose();

    std::shared_ptr<UiStatusModel> uiModel_;
    OverlayActions actions_;
    OverlayKind kind_ = OverlayKind::none;
    QWidget* content_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
