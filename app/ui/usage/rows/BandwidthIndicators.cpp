/*
 * Draws a row's activity indication from its bundle and the status model. Changes to the bundle,
 * the UI mode, the traffic view or the screen reader state only schedule work; refresh() then
 * reads all values again, so no sink carries data itself. It picks which of three boxes is
 * visible, passes the rates to the speed groups and arrows, and fades the speeds through one
 * opacity effect per box. Visibility says which form applies, while opacity says whether its
 * speeds are shown.
 */
#include "app/ui/usage/rows/BandwidthIndicators.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/usage/rows/ElidedLabel.h"

namespace kestovar::ui {
namespace {

constexpr double kIndicatorBasePoints = 10;
constexpr double kIndicatorCountPoints = 12;

// Fades the speeds in or out; on screen it takes the default quarter-second-or-so,
// off screen (or with reduce motion) it jumps.
void fadeIndicatorTo(QGraphicsOpacityEffect* effect, double target, bool animate) {
    // The effect is the animation's parent as well as its target, so the current fade is found
    // here without a field and dies with the effect.
    auto* running = effect->findChild<QPropertyAnimation*>();
    // A refresh towards the same target leaves the fade running; restarting it each time would
    // keep stretching it. The state is checked too, since a finished animation can linger until
    // the event loop deletes it.
    if (running && running->endValue().toDouble() == target && running->state() == QAbstractAnimation::Running) return;
    // The old fade must go before the opacity is set, or its next step would overwrite the value.
    // The opacity stays where it was: a fade-out cut off at 0.4 turns into a fade from 0.4 to 1.
    if (running) delete running;
    if (!animate || effect->opacity() == target) {
        effect->setOpacity(target);
        return;
    }
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(350);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(effect->opacity());
    fade->setEndValue(target);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QLabel* plainIndicatorLabel(double points, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(platformFont(points));
    return label;
}

// QLabel draws its text in the WindowText role; changing a copy of the palette leaves the other
// roles alone.
void setIndicatorLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void drawIndicatorArrow(QPainter& painter, const QRectF& box, bool down, const QColor& color) {
    const double cx = box.center().x();
    // Both are half widths measured from the centre. In a box 10 wide the stem runs from 3.8 to
    // 6.2 and the head from 0.5 to 9.5.
    const double stem = box.width() * 0.12;
    const double head = box.width() * 0.45;
    QPainterPath path;
    if (down) {
        // The ends stay 1 inside the box, so antialiased edges are not cut off by the widget's
        // bounds.
        path.moveTo(cx - stem, box.top() + 1);
        path.lineTo(cx + stem, box.top() + 1);
        path.lineTo(cx + stem, box.bottom() - head);
        path.lineTo(cx + head, box.bottom() - head);
        path.lineTo(cx, box.bottom() - 1);
        path.lineTo(cx - head, box.bottom() - head);
        path.lineTo(cx - stem, box.bottom() - head);
    } else {
        path.moveTo(cx - stem, box.bottom() - 1);
        path.lineTo(cx + stem, box.bottom() - 1);
        path.lineTo(cx + stem, box.top() + head);
        path.lineTo(cx + head, box.top() + head);
        path.lineTo(cx, box.top() + 1);
        path.lineTo(cx - head, box.top() + head);
        path.lineTo(cx - stem, box.top() + head);
    }
    path.closeSubpath();
    painter.fillPath(path, color);
}

}  // namespace

QColor downloadArrowColor() { return QColor(255, 59, 48); }
QColor uploadArrowColor() { return QColor(52, 199, 89); }

ArrowGlyph::ArrowGlyph(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    const int side = QFontMetrics(platformFont(kIndicatorBasePoints)).ascent();
    // Each arrow as wide as a single one: the pair side by side stays readable.
    const int single = side * 2 / 3 + 2;
    // Whole-number arithmetic: an ascent of 12 makes a single arrow 10 wide and the pair 18, which
    // paintEvent splits into halves of 9.
    setFixedSize(kind == Kind::downAndUp ? single * 2 - 2 : single, side);
}

// Only the downAndUp kind paints with the second colour; the single arrows can leave it at its
// invalid default.
void ArrowGlyph::setColors(const QColor& first, const QColor& second) {
    first_ = first;
    second_ = second;
    update();
}

void ArrowGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    switch (kind_) {
        case Kind::down: drawIndicatorArrow(painter, box, true, first_); break;
        case Kind::up: drawIndicatorArrow(painter, box, false, first_); break;
        case Kind::downAndUp: {
            const double half = box.width() / 2;
            drawIndicatorArrow(painter, QRectF(box.left(), box.top(), half, box.height()), true, first_);
            drawIndicatorArrow(painter, QRectF(box.left() + half, box.top(), half, box.height()), false, second_);
            break;
        }
    }
}

SpeedGroup::SpeedGroup(const QString& hint, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    count_ = plainIndicatorLabel(kIndicatorCountPoints, this);
    unit_ = plainIndicatorLabel(kIndicatorBasePoints, this);
    count_->setAccessibleDescription(hint);
    // A figure and its unit ("12 KB/s") read left to right in a right-to-left row too.
    setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(count_, 0, Qt::AlignBaseline);
    layout->addWidget(unit_, 0, Qt::AlignBaseline);
    // Writes to both labels, so it has to follow their creation.
    setRate(0);
}

void SpeedGroup::setRate(std::int64_t rate) {
    const auto figure = compactRate(rate);
    // A rate without a figure is never primary, whatever its value.
    primary_ = figure && rateInPrimaryColour(rate);
    if (figure) {
        count_->setText(QString::fromStdString(figure->first));
        // The leading space is the only gap between count and unit, as the layout's spacing is 0.
        unit_->setText(QStringLiteral(" %1/s").arg(QString::fromStdString(figure->second)));
        // The count label names figure and unit together, so a screen reader gets the whole speed
        // from one label.
        count_->setAccessibleName(QStringLiteral("%1 %2/s").arg(count_->text(), QString::fromStdString(figure->second)));
    } else {
        count_->clear();
        unit_->clear();
        count_->setAccessibleName(QString());
    }
    // Read from the group's palette, not a label's, whose WindowText an earlier call has already
    // replaced.
    const QColor color = primary_ ? palette().color(QPalette::WindowText) : secondaryTextColor(palette());
    setIndicatorLabelColor(count_, color);
    setIndicatorLabelColor(unit_, color);
}

BundleIndicationsView::BundleIndicationsView(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle,
                                             QWidget* parent)
    : QWidget(parent), context_(std::move(context)), scheduler_(this, [this] { refresh(); }) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lastActivity_ = plainIndicatorLabel(kIndicatorBasePoints, this);
    setIndicatorLabelColor(lastActivity_, secondaryTextColor(palette()));
    layout->addWidget(lastActivity_, 0, Qt::AlignBaseline);

    // The split speeds share a container so that one visibility flag and one opacity effect cover
    // arrows and figures together.
    split_ = new QWidget(this);
    auto* splitLayout = new QHBoxLayout(split_);
    splitLayout->setContentsMargins(0, 0, 0, 0);
    splitLayout->setSpacing(0);
    downArrow_ = new ArrowGlyph(ArrowGlyph::Kind::down, split_);
    download_ = new SpeedGroup(tr("Download speed"), split_);
    upArrow_ = new ArrowGlyph(ArrowGlyph::Kind::up, split_);
    upload_ = new SpeedGroup(tr("Upload speed"), split_);
    splitLayout->addWidget(downArrow_, 0, Qt::AlignVCenter);
    splitLayout->addWidget(download_, 0, Qt::AlignBaseline);
    splitLayout->addSpacing(8);
    splitLayout->addWidget(upArrow_, 0, Qt::AlignVCenter);
    splitLayout->addWidget(upload_, 0, Qt::AlignBaseline);
    layout->addWidget(split_);

    combinedBox_ = new QWidget(this);
    auto* combinedLayout = new QHBoxLayout(combinedBox_);
    combinedLayout->setContentsMargins(0, 0, 0, 0);
    combinedLayout->setSpacing(0);
    combinedArrows_ = new ArrowGlyph(ArrowGlyph::Kind::downAndUp, combinedBox_);
    combined_ = new SpeedGroup(tr("Combined upload and download speed"), combinedBox_);
    combinedLayout->addWidget(combinedArrows_, 0, Qt::AlignVCenter);
    combinedLayout->addSpacing(2);
    combinedLayout->addWidget(combined_, 0, Qt::AlignBaseline);
    layout->addWidget(combinedBox_);

    // A graphics effect can belong to one widget only, so each box gets its own; setGraphicsEffect
    // hands it over to the box.
    splitFade_ = new QGraphicsOpacityEffect(split_);
    split_->setGraphicsEffect(splitFade_);
    combinedFade_ = new QGraphicsOpacityEffect(combinedBox_);
    combinedBox_->setGraphicsEffect(combinedFade_);
    auto schedule = [this](const auto&) { scheduler_.schedule(); };
    if (context_.status) {
        context_.status->uiMode().publisher().sink(schedule).store(subscriptions_);
        context_.status->trafficView().publisher().sink(schedule).store(subscriptions_);
    }
    UniversalAccess::shared().voiceOverRunningPublisher().sink(schedule).store(subscriptions_);
    // Comes last because it refreshes at once, and refresh() needs the labels, boxes and effects
    // made above.
    setBundle(std::move(bundle));
}

BundleIndicationsView::~BundleIndicationsView() {
    bundleSubscriptions_.clear();
    subscriptions_.clear();
}

// Rows are rebound to other bundles, so the old bundle's subscription is dropped before the new
// one is stored. The refresh is immediate, not scheduled, so the row shows the new bundle's values
// on return. With a null bundle refresh() returns early and the widgets keep their last contents.
void BundleIndicationsView::setBundle(std::shared_ptr<PresentationBundle> bundle) {
    bundleSubscriptions_.clear();
    bundle_ = std::move(bundle);
    if (bundle_) bundle_->objectWillChange().sink([this](bool) { scheduler_.schedule(); }).store(bundleSubscriptions_);
    refresh();
}

// For any indication other than the combined one this reports the split box's opacity, even while
// that box is hidden.
double BundleIndicationsView::speedOpacity() const {
    return indication_ == RowIndication::bandwidthCombined ? combinedFade_->opacity() : splitFade_->opacity();
}

void BundleIndicationsView::refresh() {
    if (!bundle_ || !context_.status) return;
    const double lastActivity = bundle_->statistics().total().value.lastActivity;
    indication_ = rowIndication(context_.status->uiMode().get(), context_.status->trafficView().get(), lastActivity);
    // The three tests compare one value, so at most one box is visible.
    lastActivity_->setVisible(indication_ == RowIndication::lastActivity);
    split_->setVisible(indication_ == RowIndication::bandwidthSeparate);
    combinedBox_->setVisible(indication_ == RowIndication::bandwidthCombined);
    if (indication_ == RowIndication::lastActivity)
        lastActivity_->setText(
            QString::fromStdString(context_.status->relativeTimeText(Date::sinceReferenceDate(lastActivity))));

    // Rates and arrow colours go to hidden boxes as well, so a change of traffic view finds them
    // current. With 300 in and -1 out, the download group gets 300 while the upload and combined
    // groups both get -1.
    const std::int64_t in = bundle_->displayedInputRate();
    const std::int64_t out = bundle_->displayedOutputRate();
    const QColor idle = secondaryTextColor(palette());
    download_->setRate(in);
    upload_->setRate(out);
    // An undefined rate on either side leaves the sum undefined too.
    combined_->setRate(in < 0 || out < 0 ? -1 : in + out);
    // Each direction is judged by its own rate, so in the combined pair one arrow can be coloured
    // while the other stays idle.
    downArrow_->setColors(rateArrowActive(in) ? downloadArrowColor() : idle);
    upArrow_->setColors(rateArrowActive(out) ? uploadArrowColor() : idle);
    combinedArrows_->setColors(rateArrowActive(in) ? downloadArrowColor() : idle,
                               rateArrowActive(out) ? uploadArrowColor() : idle);
    const bool shown = bundle_->showRates() || UniversalAccess::shared().voiceOverRunning();
    // The view is not yet on screen when the constructor refreshes, so the first opacity is set
    // without a fade.
    const bool animate = isVisible() && !UniversalAccess::shared().reduceMotion();
    // Tested after the setVisible calls above. The box that is hidden jumps to the target, so its
    // opacity is already right when it is next shown.
    fadeIndicatorTo(splitFade_, shown ? 1.0 : 0.0, animate && split_->isVisible());
    fadeIndicatorTo(combinedFade_, shown ? 1.0 : 0.0, animate && combinedBox_->isVisible());
}

}  // namespace kestovar::ui
