#pragma once
// The search field with a clear button inside it and, unless the bar is
// permanent, a "Done" button beside it. The field takes focus 400 ms after the
// bar appears and gives it up when the bar goes.
#include <QWidget>
#include <string>

#include "app/ui/frame/base/Binding.h"
#include "app/ui/frame/host/FocusableTextField.h"

class QPushButton;
class QToolButton;

namespace kestovar::ui {

class SearchBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr double focusDelay = 0.4;

    // `visible`: whether the owner shows the bar ("Done" sets it false).
    // `keepVisible`: a permanent bar, without "Done". `interceptCommands`: Escape
    // in the field closes the search instead of reaching the owner.
    SearchBar(Binding<std::string> text, Binding<bool> visible, bool keepVisible, bool interceptCommands,
              double paddingLeading, double paddingTrailing, QWidget* parent = nullptr);
    ~SearchBar() override;

    FocusableTextField* field() const { return field_; }
    QToolButton* clearButton() const { return clear_; }
    // Absent for a permanent bar.
    QPushButton* doneButton() const { return done_; }
    bool isResponder() const { return isResponder_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeClearButton();

    Binding<std::string> text_;
    Binding<bool> visible_;
    Published<bool> isResponder_{false};
    FocusableTextField* field_ = nullptr;
    QToolButton* clear_ = nullptr;
    QPushButton* done_ = nullptr;
    unsigned shown_ = 0;  // a focus delay of an earlier showing does nothing
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
