#pragma once
// The sliding on/off switch: a capsule track whose accent fill and captions
// slide with a round white knob. The user flips it by click, by dragging the
// knob past the middle, with Space or through the accessibility press; each
// flip by the user emits toggledByUser(). Setting isOn moves the knob without it.
// It follows the desktop's increase-contrast setting from its creation on.
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "app/ui/frame/controls/painted/SwitchGeometry.h"
#include "platform/reactive/Publisher.h"

namespace kestovar::ui {

class OSXSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn)
    Q_PROPERTY(QString onText READ onText WRITE setOnText)
    Q_PROPERTY(QString offText READ offText WRITE setOffText)
    Q_PROPERTY(bool increaseContrast READ increaseContrast WRITE setIncreaseContrast)
    Q_PROPERTY(double knobPositionRatio READ knobPositionRatio NOTIFY knobPositionRatioChanged)
public:
    // How long the knob takes to slide to a new state.
    static constexpr int slideMilliseconds = 250;

    // What a screen reader calls the switch and what it says it does.
    struct AccessibleLabels {
        QString name;
        QString description;
    };
    // The popover's master switch: "Global filter", which toggles filtering system-wide.
    static AccessibleLabels globalFilterLabels();

    explicit OSXSwitch(const AccessibleLabels& labels, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    // Moves the knob to the state (animated); sends nothing.
    void setIsOn(bool on);

    QString onText() const { return onText_; }
    void setOnText(const QString& text);
    QString offText() const { return offText_; }
    void setOffText(const QString& text);

    bool increaseContrast() const { return increaseContrast_; }
    void setIncreaseContrast(bool increase);

    // Where the knob is drawn: 0 off, 1 on, in between while sliding or dragged.
    double knobPositionRatio() const { return ratio_; }
    // True while a press shows the knob in its pressed colour.
    bool knobPressed() const { return pressed_; }
    SwitchGeometry geometryForSize() const;

    // Slides the knob to where isOn puts it.
    void updateLayersForState();
    // The accessibility press: the user toggle when enabled; false when disabled.
    bool accessibilityPerformPress();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A flip by the user (click, drag, Space, accessibility press), with the new state.
    void toggledByUser(bool isOn);
    void knobPositionRatioChanged(double ratio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void userToggle();
    void showRatio(double ratio);
    void endPress();

    bool isOn_ = false;
    QString onText_;
    QString offText_;
    bool increaseContrast_ = false;
    double ratio_ = 0;
    bool pressed_ = false;
    double pressX_ = 0;
    double startDrag_ = 0;
    // -1 from the press until the first drag step, then the knob's ratio.
    double dragProgress_ = -1;
    QVariantAnimation slide_;
    Cancellable contrast_;
};

}  // namespace kestovar::ui
