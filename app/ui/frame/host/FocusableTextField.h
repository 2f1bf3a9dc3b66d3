#pragma once
// A one-line text field that takes keyboard focus on demand, reports every
// keystroke at once and can turn Escape into closing the search.
#include <QLineEdit>
#include <string>

#include "app/ui/frame/base/Binding.h"

namespace kestovar::ui {

class FocusableTextField final : public QLineEdit {
    Q_OBJECT
public:
    FocusableTextField(Binding<std::string> text, Binding<bool> isResponder, bool interceptCommands,
                       QWidget* parent = nullptr);
    ~FocusableTextField() override;

    // Brings the field in line with its bindings: the text, then focus. Focus is
    // asked for once each time isResponder turns true, and only when the field
    // is in a shown window; it is given up when isResponder turns false.
    void update();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Binding<std::string> text_;
    Binding<bool> isResponder_;
    bool interceptCommands_;
    bool didBecomeFirstResponder_ = false;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
