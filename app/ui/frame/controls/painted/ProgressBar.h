#pragma once
// The layered usage bar: how much of a data allowance this cycle has used. A
// translucent rounded track, a gradient fill that turns to the warning and the
// alarm colours at those levels, a caption of the used amount inside the fill
// and one of the remaining amount beside it, each in the longest form that fits.
// Tells its delegate when the pointer rests on it (after hoverDelaySeconds on the
// main queue), leaves it, or clicks it. Contrast and the dark appearance follow
// the desktop's settings from its creation on.
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>

#include "app/ui/frame/controls/painted/UsageBarModel.h"
#include "platform/reactive/Publisher.h"

namespace kestovar::ui {

class ProgressBarDelegate;

class ProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 min READ min WRITE setMin)
    Q_PROPERTY(qint64 max READ max WRITE setMax)
    Q_PROPERTY(qint64 warning READ warning WRITE setWarning)
    Q_PROPERTY(qint64 alarm READ alarm WRITE setAlarm)
    Q_PROPERTY(qint64 progress READ progress WRITE setProgress)
    Q_PROPERTY(bool valueVisible READ valueVisible WRITE setValueVisible)
    Q_PROPERTY(bool increaseContrast READ increaseContrast WRITE setIncreaseContrast)
    Q_PROPERTY(bool dark READ dark WRITE setDark)
public:
    static constexpr double hoverDelaySeconds = 0.25;
    static constexpr int fillMilliseconds = 250;

    explicit ProgressBar(QWidget* parent = nullptr);

    std::int64_t min() const { return values_.min; }
    std::int64_t max() const { return values_.max; }
    std::int64_t warning() const { return values_.warning; }
    std::int64_t alarm() const { return values_.alarm; }
    std::int64_t progress() const { return values_.progress; }
    const UsageBarValues& values() const { return values_; }
    // Setting min, max, warning or alarm to its current value does nothing;
    // setting progress always recomputes.
    void setMin(std::int64_t value);
    void setMax(std::int64_t value);
    void setWarning(std::int64_t value);
    void setAlarm(std::int64_t value);
    void setProgress(std::int64_t value);

    bool valueVisible() const { return valueVisible_; }
    void setValueVisible(bool visible);
    bool increaseContrast() const { return increaseContrast_; }
    void setIncreaseContrast(bool increase);
    // The dark appearance: the remaining caption turns white.
    bool dark() const { return dark_; }
    void setDark(bool dark);

    // Not owned; clear it before the delegate goes away.
    void setDelegate(ProgressBarDelegate* delegate) { delegate_ = delegate; }
    bool isHovering() const { return isHovering_; }

    UsageLevel level() const { return usageLevel(values_); }
    // The fill's width once any slide has ended.
    double progressWidth() const;
    QString usedCaption() const { return usedCaption_; }
    QString remainingCaption() const { return remainingCaption_; }
    QColor remainingCaptionColor() const { return remainingColor_; }
    QString accessibilityDescription() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateProgress();
    void hoverBegan();
    QRectF trackRect() const;
    QFont captionFont() const;

    UsageBarValues values_;
    bool valueVisible_ = false;
    bool increaseContrast_ = false;
    bool dark_ = false;
    ProgressBarDelegate* delegate_ = nullptr;
    bool isHovering_ = false;
    // Bumped on every enter and leave, so a pending hover step of an earlier enter does nothing.
    std::uint64_t hoverTicket_ = 0;
    QString usedCaption_;
    QString remainingCaption_;
    QColor remainingColor_;
    double shownFraction_ = 0;
    QVariantAnimation fill_;
    Cancellable contrast_;
    Cancellable style_;
};

}  // namespace kestovar::ui
