#pragma once
// A text field with the pointer of what it does: an I-beam while it can be
// edited, a pointing hand while it is read-only (a link-like field). The shape
// covers the whole field at any size.
#include <QLineEdit>

namespace kestovar::ui {

Qt::CursorShape pointerShape(bool editable);

class CustomPointerTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit CustomPointerTextField(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updatePointer();
};

}  // namespace kestovar::ui
