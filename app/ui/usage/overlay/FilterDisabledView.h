#pragma once
// The card over the list while the filter is stopped or its connection lost:
// what happened, and one button, to enable the filter again or to quit.
#include <QWidget>

#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/overlay/OverlayActions.h"
#include "app/ui/usage/overlay/OverlayCard.h"

namespace kestovar::ui {

class FilterDisabledView final : public QWidget {
    Q_OBJECT
public:
    FilterDisabledView(std::shared_ptr<UiStatusModel> uiModel, OverlayActions actions, QWidget* parent = nullptr);
    ~FilterDisabledView() override;

    OverlayCard* card() const { return card_; }
    QLabel* title() const { return title_; }
    QLabel* explanation() const { return explanation_; }

private:
    void show(ConnectionState state);

    std::shared_ptr<UiStatusModel> uiModel_;
    OverlayActions actions_;
    OverlayCard* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* explanation_ = nullptr;
    Cancellable connection_;
};

}  // namespace kestovar::ui
