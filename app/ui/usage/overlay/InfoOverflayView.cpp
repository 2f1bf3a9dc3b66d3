/*
 * Fills an OverlayCard with the limit-reached texts and keeps its usage line in step with the
 * presentation model. The constructor builds the card, subscribes to delivered batches and to the
 * root's change signal, then calls refresh once for the first text. Both signals lead back to
 * refresh, which reads the root's totals and has the card re-measure its line. The button only
 * asks the status model for the bypass; nothing here hides the card.
 */
#include "app/ui/usage/overlay/InfoOverflayView.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/model/PresentationRootBundle.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar::ui {

InfoOverflayView::InfoOverflayView(std::shared_ptr<UiStatusModel> uiModel, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new OverlayCard(this);
    layout->addWidget(card_);
    card_->addLine(QString::fromStdString(localized("Profile limit reached")));
    usage_ = card_->addLine({});
    card_->setFootnote(QString::fromStdString(localized("Internet access is locked")));
    card_->setButtonText(QString::fromStdString(localized("Unlock")));
    card_->onButton([this] { uiModel_->requestLockdownBypass(); });
    setFocusProxy(card_);

    // A delivery that comes after the widget is gone finds this pointer null and does nothing.
    QPointer<InfoOverflayView> self(this);
    const auto refreshSelf = [self](auto&&...) {
        if (self) self->refresh();
    };
    if (const auto& presentation = uiModel_->presentationModel()) {
        subscriptions_.push_back(presentation->uiBatchDelivered.sink(refreshSelf));
        // Sent before the root changes: read it once the change is made.
        subscriptions_.push_back(presentation->rootBundle()->objectWillChange().sink([self](bool) {
            // Cancelling the subscription does not recall a block already queued, so the block
            // tests the pointer again.
            DispatchQueue::main()->async([self] {
                if (self) self->refresh();
            });
        }));
    }
    refresh();
}

InfoOverflayView::~InfoOverflayView() {
    for (auto& s : subscriptions_) s.cancel();
}

QString InfoOverflayView::usageText(std::int64_t used, std::int64_t allowed) {
    const ByteCountFormatter formatter;
    // Filled in as formatted: the byte counts are not looked up again.
    return QString::fromStdString(localized("%1$@ used of %2$@ allowed", "Profile limit reached information text"))
        .replace("%1$@", QString::fromStdString(formatter.string(used)))
        .replace("%2$@", QString::fromStdString(formatter.string(allowed)));
}

void InfoOverflayView::refresh() {
    const auto& presentation = uiModel_->presentationModel();
    // Without a model the line keeps its last text, at first the empty one it was created with.
    if (!presentation) return;
    const auto root = presentation->rootBundle();
    card_->setLineText(usage_, usageText(root->totalRemoteAuxBytes(), root->max()));
}

}  // namespace kestovar::ui
