/*
 * Shows a card with a title, an explanation and one button, whose texts and action
 * filterDisabledContent() chooses from the filter's connection state. The subscription rewrites
 * the texts when a state is delivered, while a press looks the state up again to pick between
 * restarting the filter and quitting.
 */
#include "app/ui/usage/overlay/FilterDisabledView.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/usage/overlay/OverlayChoice.h"

namespace kestovar::ui {

FilterDisabledView::FilterDisabledView(std::shared_ptr<UiStatusModel> uiModel, OverlayActions actions, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new OverlayCard(this);
    layout->addWidget(card_);
    // Both lines start empty and get their text from show().
    title_ = card_->addLine({});
    // The title takes one line of at least 20 points; the explanation wraps below it.
    card_->setLineHeight(title_, std::max(20, title_->fontMetrics().height()));
    explanation_ = card_->addLine({});
    setFocusProxy(card_);
    // The action reads the state when the button is pressed, not when it was drawn.
    card_->onButton([this] {
        const auto content = filterDisabledContent(uiModel_->filterConnectionStatus().get());
        const auto& act = content.action == FilterDisabledAction::restartFilter ? actions_.restartFilter : actions_.quit;
        // An action that was not supplied leaves the button without effect.
        if (act) act();
    });
    QPointer<FilterDisabledView> self(this);
    // The guard makes a late delivery do nothing once the view is gone.
    connection_ = uiModel_->filterConnectionStatus().publisher().sink([self](ConnectionState state) {
        if (self) self->show(state);
    });
}

FilterDisabledView::~FilterDisabledView() { connection_.cancel(); }

void FilterDisabledView::show(ConnectionState state) {
    const auto content = filterDisabledContent(state);
    card_->setLineText(title_, QString::fromStdString(content.title));
    card_->setLineText(explanation_, QString::fromStdString(content.explanation));
    card_->setButtonText(QString::fromStdString(content.buttonLabel));
}

}  // namespace kestovar::ui
