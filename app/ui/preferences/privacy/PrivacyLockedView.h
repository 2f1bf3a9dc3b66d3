#pragma once
// What the locked pane shows: a padlock, "Privacy preferences are locked", the
// "Unlock" button, and the reason when the system could not ask the user.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/ui/preferences/privacy/LocalAuthenticationModel.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

// The padlock, drawn in the secondary text colour to fit the space it is given.
class PrivacyLockPicture final : public QWidget {
    Q_OBJECT
  public:
    explicit PrivacyLockPicture(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {96, 96}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class PrivacyLockedView final : public QWidget {
    Q_OBJECT
  public:
    explicit PrivacyLockedView(std::shared_ptr<LocalAuthenticationModel> lock, QWidget* parent = nullptr);
    ~PrivacyLockedView() override;

    QPushButton* unlockButton() const { return unlock_; }
    QLabel* noticeLabel() const { return notice_; }

  private:
    void setAsking(bool asking);

    std::shared_ptr<LocalAuthenticationModel> lock_;
    QPushButton* unlock_ = nullptr;
    QLabel* notice_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
