#pragma once
// A usage bar followed by its value text in one row: the text keeps its
// natural width and the bar takes the rest, in proportion to the value. The
// bar starts at the leading edge (the right one right to left).
// Grey while disabled.
#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace kestovar::ui {

class DynamicProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 3;
    static constexpr double kBarHeight = 6;
    static constexpr double kSpacing = 8;
    static constexpr double kTextPoints = 12;

    explicit DynamicProgressBar(QWidget* parent = nullptr);

    // Changes of the value slide the bar while animations are on.
    void setProgress(double progress);
    double progress() const { return progress_; }
    // The value the bar is drawn at now (the animation's, else the value).
    double shownProgress() const { return shownProgress_; }
    void setAnimated(bool animated);
    bool animated() const { return animated_; }
    void setTitle(std::optional<QString> title);
    const std::optional<QString>& title() const { return title_; }
    void setBarEnabled(bool enabled);
    bool barEnabled() const { return barEnabled_; }
    void setBarColor(const QColor& color);

    // Where the bar and the text are drawn at the current size.
    double barWidth() const;
    double textWidth() const;
    QRectF barRect() const;
    // Empty without a title.
    QRectF textRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF mirrored(const QRectF& leftToRight) const;
    void updateAccessibility();

    double progress_ = 0;
    double shownProgress_ = 0;
    bool animated_ = false;
    QVariantAnimation* slide_ = nullptr;
    std::optional<QString> title_;
    bool barEnabled_ = true;
    std::optional<QColor> barColor_;
};

}  // namespace kestovar::ui
