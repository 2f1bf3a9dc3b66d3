#pragma once
// The card over the list while the profile's data limit has locked the
// session down: how much was used of how much is allowed, and Unlock, which
// asks to lift the lockdown for this session.
#include <QWidget>

#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/overlay/OverlayCard.h"

namespace kestovar::ui {

class InfoOverflayView final : public QWidget {
    Q_OBJECT
public:
    explicit InfoOverflayView(std::shared_ptr<UiStatusModel> uiModel, QWidget* parent = nullptr);
    ~InfoOverflayView() override;

    OverlayCard* card() const { return card_; }
    QLabel* usageLine() const { return usage_; }
    // Reads the root's totals again (also done after every batch the model delivers).
    void refresh();

    static QString usageText(std::int64_t used, std::int64_t allowed);

private:
    std::shared_ptr<UiStatusModel> uiModel_;
    OverlayCard* card_ = nullptr;
    QLabel* usage_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
