#pragma once
// The round question-mark help button and a tooltip helper. The button keeps
// the action it was made with.
#include <QString>
#include <QToolButton>
#include <functional>

namespace kestovar::ui {

class HelpButton : public QToolButton {
    Q_OBJECT
public:
    // Without an action the button shows and ignores clicks.
    explicit HelpButton(std::function<void()> action = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::function<void()> action_;
};

// Gives the widget a tooltip and returns it, for building views inline.
template <typename W>
W* withTooltip(W* widget, const QString& text) {
    widget->setToolTip(text);
    return widget;
}

}  // namespace kestovar::ui
