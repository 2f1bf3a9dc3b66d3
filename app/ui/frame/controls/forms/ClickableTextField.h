#pragma once
// A text field that an Alt-click (with any other modifiers) triggers instead
// of editing; other clicks edit or select as usual.
#include <QLineEdit>

namespace kestovar::ui {

class ClickableTextField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void altClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace kestovar::ui
