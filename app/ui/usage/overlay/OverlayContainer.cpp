/*
 * Holds at most one card and swaps it when the status model calls for another kind. Session,
 * activation and connection changes all run the same choose, which reads the three current values
 * afresh, so the order in which they arrive does not matter. The constructor calls it once more
 * for the state at the start.
 */
#include "app/ui/usage/overlay/OverlayContainer.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/usage/overlay/FilterDisabledView.h"
#include "app/ui/usage/overlay/InfoOverflayView.h"

namespace kestovar::ui {

OverlayContainer::OverlayContainer(std::shared_ptr<UiStatusModel> uiModel, OverlayActions actions, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<OverlayContainer> self(this);
    const auto chooseAgain = [self](auto&&...) {
        if (self) self->choose();
    };
    subscriptions_.push_back(uiModel_->sessionStatus().publisher().sink(chooseAgain));
    subscriptions_.push_back(uiModel_->activationStatus().publisher().sink(chooseAgain));
    subscriptions_.push_back(uiModel_->filterConnectionStatus().publisher().sink(chooseAgain));
    choose();
}

OverlayContainer::~OverlayContainer() {
    for (auto& s : subscriptions_) s.cancel();
}

void OverlayContainer::choose() {
    const OverlayKind kind = overlayChoice(uiModel_->sessionStatus().get().filterMode,
                                           uiModel_->activationStatus().get().globalFilter,
                                           uiModel_->filterConnectionStatus().get());
    // Only a new kind rebuilds the card: going from stopped to interrupted keeps the same
    // FilterDisabledView.
    if (kind == kind_ && (content_ != nullptr) == (kind != OverlayKind::none)) return;
    kind_ = kind;
    // Read before the delete, which would lose the answer. hasFocus follows focus proxies, so for
    // the limit card it is true while the button inside has the keyboard.
    const bool hadFocus = content_ && content_->hasFocus();
    delete content_;
    content_ = nullptr;
    switch (kind) {
        case OverlayKind::limitReached: content_ = new InfoOverflayView(uiModel_, this); break;
        case OverlayKind::filterDisabled: content_ = new FilterDisabledView(uiModel_, actions_, this); break;
        case OverlayKind::none: break;
    }
    if (content_) {
        layout()->addWidget(content_);
        setFocusProxy(content_);
        if (hadFocus) content_->setFocus();
    } else {
        setFocusProxy(nullptr);
    }
}

}  // namespace kestovar::ui
