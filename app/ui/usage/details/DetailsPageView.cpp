#include "app/ui/usage/details/DetailsPageView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/usage/details/DetailsPageRefresh.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

DetailsPageView::DetailsPageView(UsageViewContext context, int backButtonWidth, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), scheduler_(this, [this] { refresh(); }) {
    // No fill of its own: the page lies on the popover's rounded, translucent fill like the list, so its corners
    // stay round and it reads as the same material. The container never shows two pages over each other (the
    // page behind is cut at the front page's edge), so nothing shows through.
    setAutoFillBackground(false);
    page_ = new QVBoxLayout(this);
    page_->setContentsMargins(0, 0, 0, 0);
    page_->setSpacing(8);

    header_ = new QHBoxLayout();
    header_->setContentsMargins(16, 16, 16, 0);
    back_ = makeChevronButton(ChevronDirection::back, this);
    back_->setFixedSize(backButtonWidth, 26);
    back_->setAccessibleName(QString::fromStdString(localized("Back", "Back button of a details page, screen reader")));
    connect(back_, &QToolButton::clicked, this, [this] {
        if (context_.navigation) context_.navigation->pop();
    });
    header_->addWidget(back_);
    page_->addLayout(header_);

    // The hooks run only once the page is built and on screen.
    periodic_ = std::make_unique<DetailsPageRefresh>([this] { presentItem(); }, [this] { refreshPeriodically(); });
}

DetailsPageView::~DetailsPageView() {
    itemSubscriptions_.clear();
    subscriptions_.clear();
}

DetailsPageView::TitleLabels DetailsPageView::addTitleLabels(QVBoxLayout* titles, QWidget* parent) {
    titles->setSpacing(0);
    auto* title = new ElidedLabel(parent);
    title->setFont(platformFont(18, true));
    titles->addWidget(title);
    auto* subtitle = new ElidedLabel(parent);
    subtitle->setFont(platformFont(12));
    subtitle->setSecondary(true);
    subtitle->setElideMode(Qt::ElideMiddle);
    // A path or an identifier: read left to right in any layout.
    subtitle->setLeftToRight(true);
    titles->addWidget(subtitle);
    return {title, subtitle};
}

QScrollArea* DetailsPageView::addScrollArea(QWidget* content) {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // setWidget fills the content with the Window colour: off again, with the viewport, as for the page.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    page_->addWidget(scroll, 1);
    return scroll;
}

void DetailsPageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    periodic_->shown();
    refresh();
}

void DetailsPageView::hideEvent(QHideEvent* event) {
    periodic_->hidden();
    QWidget::hideEvent(event);
}

}  // namespace kestovar::ui
