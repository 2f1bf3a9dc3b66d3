#pragma once
// A text field that accessibility clients skip: its interface reports it
// invisible and unnamed, whatever is shown.
#include <QLineEdit>

namespace kestovar::ui {

class AccesibilityHiddenTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit AccesibilityHiddenTextField(QWidget* parent = nullptr);
};

}  // namespace kestovar::ui
