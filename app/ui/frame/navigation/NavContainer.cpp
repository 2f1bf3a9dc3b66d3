/*
 * Turns changes of a NavigationModel's two slots into frames that slide or fade. A published view
 * reaches slotChanged, which moves the page's widget into that slot's frame and calls enter when a
 * push or pop has filled an empty slot. The slide then runs through slideTo and relayout, while a
 * separately queued end step has the model empty the outgoing slot, which comes back through
 * slotChanged. generation_ ties each queued step to the showing or transition that queued it.
 */
#include "app/ui/frame/navigation/NavContainer.h"

#include <QGraphicsOpacityEffect>
#include <QShowEvent>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {
namespace {

using TopView = NavigationModel::TopView;
using StackOperation = NavigationModel::StackOperation;

QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// The delayed steps wait the duration in whole milliseconds.
double delayedStepSeconds() { return std::trunc(NavContainer::animationsDuration * 1000.0) / 1000.0; }

// Any slot but one, TopView::none included, gives one.
TopView other(TopView slot) { return slot == TopView::one ? TopView::two : TopView::one; }

}  // namespace

NavContainer::NavContainer(std::shared_ptr<NavigationModel> model, std::shared_ptr<WidgetPage> content,
                           std::optional<QEasingCurve> animation, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), content_(std::move(content)) {
    for (Slot* s : {&one_, &two_}) {
        s->frame = new QWidget(this);
        s->frame->hide();
    }
    slide_.setStartValue(0.0);
    slide_.setEndValue(1.0);
    slide_.setDuration(static_cast<int>(std::lround(animationsDuration * 1000.0)));
    slide_.setEasingCurve(animation.value_or(easeInOut()));
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { slideTo(v.toDouble()); });

    // slotChanged uses both frames, so they have to exist before the first subscription is made.
    QPointer<NavContainer> guard(this);
    model_->viewOne.publisher()
        .sink([guard](const AnyView& view) {
            if (guard) guard->slotChanged(TopView::one, view);
        })
        .store(subscriptions_);
    model_->viewTwo.publisher()
        .sink([guard](const AnyView& view) {
            if (guard) guard->slotChanged(TopView::two, view);
        })
        .store(subscriptions_);
}

NavContainer::~NavContainer() {
    // Ended first, so that no model change reaches the slots while they are taken apart.
    subscriptions_.clear();
    // The pages own their widgets: hand them back rather than delete them with the frames.
    for (Slot* s : {&one_, &two_})
        if (s->page && s->page->parentWidget() == s->frame) {
            s->page->hide();
            s->page->setParent(nullptr);
        }
}

void NavContainer::setReduceMotion(bool reduceMotion) {
    if (reduceMotion_ == reduceMotion) return;
    reduceMotion_ = reduceMotion;
    // With reduced motion on, relayout ignores the offsets, so a slide in progress no longer shows
    // and both pages go straight to x 0.
    relayout();
}

QWidget* NavContainer::pageWidget(TopView which) const {
    const Slot* s = slotOrNull(which);
    // The page pointer is null as well when the widget was deleted while its slot still counts as
    // filled.
    return s && s->filled ? s->page.data() : nullptr;
}

double NavContainer::offset(TopView which) const {
    const Slot* s = slotOrNull(which);
    return s ? s->offset : 0.0;
}

NavContainer::Slot& NavContainer::slot(TopView which) { return which == TopView::one ? one_ : two_; }

const NavContainer::Slot* NavContainer::slotOrNull(TopView which) const {
    if (which == TopView::one) return &one_;
    if (which == TopView::two) return &two_;
    return nullptr;
}

void NavContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Shown again: start over from the root rather than stacking another root on the old pages.
    ++generation_;
    slide_.stop();
    for (Slot* s : {&one_, &two_}) s->offset = s->zIndex = 0;
    if (model_->stackDepth.get() > 0) model_->reset();
    // reset keeps the model's last operation, so after an earlier push or pop the root would slide
    // in like a new page. The flag makes slotChanged skip enter.
    placingRoot_ = true;
    model_->setRoot(content_, content_->viewId());
    placingRoot_ = false;

    // Until the delayed step runs, a page that enters with reduced motion appears at once instead
    // of fading in.
    fadeAnimated_ = false;
    QPointer<NavContainer> guard(this);
    const unsigned generation = generation_;
    DispatchQueue::main()->asyncAfter(delayedStepSeconds(), [guard, generation] {
        if (guard && guard->generation_ == generation) guard->fadeAnimated_ = true;
    });
    relayout();
}

void NavContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void NavContainer::slotChanged(TopView which, const AnyView& view) {
    Slot& s = slot(which);
    auto page = std::dynamic_pointer_cast<WidgetPage>(view);
    QWidget* widget = page ? page->widget() : nullptr;
    // Taken before the slot is updated, because only the change from empty to filled may start a
    // transition.
    const bool wasFilled = s.filled;

    // The old page is released only while it is still in this frame; one that has moved to another
    // parent is left alone.
    if (s.page && s.page != widget && s.page->parentWidget() == s.frame) {
        s.page->hide();
        s.page->setParent(nullptr);
    }
    s.page = widget;
    // A view that is not a WidgetPage has no widget here but still counts as filled, so its empty
    // frame is shown.
    s.filled = view != nullptr;
    if (widget) {
        // A page can only be drawn once: take it from the other slot if it is still there.
        Slot& o = slot(other(which));
        if (o.page == widget) {
            o.page = nullptr;
            o.filled = false;
        }
        widget->setParent(s.frame);
        // setParent hides a widget, so it has to be shown again.
        widget->show();
    }
    s.frame->setVisible(s.filled);
    // Removing the effect also ends a fade still running on this frame, since the effect owns the
    // fade's animation.
    s.frame->setGraphicsEffect(nullptr);

    if (!wasFilled && s.filled && !placingRoot_ && model_->lastStackOperation() != StackOperation::none) enter(which);
    relayout();
}

void NavContainer::enter(TopView which) {
    Slot& x = slot(which);
    Slot& y = slot(other(which));
    // Makes the end step of an earlier transition do nothing when its time comes.
    ++generation_;
    if (reduceMotion_) {
        slide_.stop();
        x.offset = y.offset = 0;
        if (fadeAnimated_) fadeIn(x);
        // There is no slide to wait for, so the outgoing slot is emptied at once. This may run
        // while the model is still inside placeOnTop, which works because topView_ is set there
        // before the view is published.
        model_->finishTransition();
        return;
    }
    const bool push = model_->lastStackOperation() == StackOperation::push;
    const double w = width();
    slide_.stop();
    // At width 320 a push moves the new page from 320 to 0 in front, while the old one drifts from
    // 0 to -160. A pop moves the uncovered page from -160 to 0 behind, while the old one leaves
    // from 0 to 320.
    x.zIndex = push ? 1 : -1;
    x.offset = x.startOffset = push ? w : -w / 2;
    x.endOffset = 0;
    y.zIndex = 0;
    y.offset = y.startOffset = 0;
    y.endOffset = push ? -w / 2 : w;
    slide_.start();
    scheduleEndStep();
}

void NavContainer::fadeIn(Slot& entering) {
    auto* effect = new QGraphicsOpacityEffect(entering.frame);
    effect->setOpacity(0.0);
    entering.frame->setGraphicsEffect(effect);
    auto* fade = new QVariantAnimation(effect);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(static_cast<int>(std::lround(animationsDuration * 1000.0)));
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // With the effect as the connection's context, no value is delivered once the effect is gone.
    connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    QPointer<QWidget> frame(entering.frame);
    connect(fade, &QVariantAnimation::finished, this, [frame] {
        if (frame) frame->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void NavContainer::scheduleEndStep() {
    QPointer<NavContainer> guard(this);
    const unsigned generation = generation_;
    DispatchQueue::main()->asyncAfter(delayedStepSeconds(), [guard, generation] {
        if (guard && guard->generation_ == generation) guard->model_->finishTransition();
    });
}

void NavContainer::slideTo(double progress) {
    // Halfway through a push at width 320, the entering page is at 160 and the outgoing one at
    // -80.
    for (Slot* s : {&one_, &two_}) s->offset = s->startOffset + (s->endOffset - s->startOffset) * progress;
    relayout();
}

void NavContainer::relayout() {
    const int w = width();
    const int h = height();
    const TopView front = model_->frontView();
    // The frame clips and the page is placed inside it. Halfway through a push at width 320 the
    // front page is at 160, so the frame behind starts at 160 - 320 = -160 and ends at 160. Its
    // page, due at -80, gets x = -80 + 160 = 80 within that frame.
    for (TopView which : {TopView::one, TopView::two}) {
        Slot& x = slot(which);
        const Slot& y = slot(other(which));
        double clipLeft = 0;
        double pageX = 0;
        if (!reduceMotion_) {
            // The page behind shows only left of the front page's left edge; with no page in
            // front (the root placed again after a pop) there is nothing to hide it behind.
            if (front == other(which) && y.filled) clipLeft = y.offset - w;
            pageX = x.offset - clipLeft;
        }
        x.frame->setGeometry(static_cast<int>(std::lround(clipLeft)), 0, w, h);
        if (x.page && x.page->parentWidget() == x.frame) x.page->setGeometry(static_cast<int>(std::lround(pageX)), 0, w, h);
    }
    // Higher z in front; with equal z slot two is drawn over slot one.
    if (!reduceMotion_ && one_.zIndex > two_.zIndex) {
        two_.frame->raise();
        one_.frame->raise();
    } else {
        // The frame raised last lies on top. With reduced motion the z values are ignored.
        one_.frame->raise();
        two_.frame->raise();
    }
}

}  // namespace kestovar::ui
