#pragma once
// The check of decimal number fields, keystroke by keystroke: the whole part
// goes through the shared integer check (text that is no number beeps and is
// refused; a beginning that more digits can bring within the bounds is
// Intermediate, so a minimum of 10 does not refuse the first digit), then at
// most `fractionDigits` digits after the decimal point. An empty field is
// allowed. QLineEdit commits only Acceptable text.
#include <QValidator>
#include <functional>
#include <optional>

namespace kestovar::ui {

class DecimalOnlyNumberFormatter : public QValidator {
    Q_OBJECT
public:
    explicit DecimalOnlyNumberFormatter(QObject* parent = nullptr);

    void setMinimum(std::optional<double> minimum) { minimum_ = minimum; }
    void setMaximum(std::optional<double> maximum) { maximum_ = maximum; }
    // Digits allowed after the decimal point; 0 (the default) allows none.
    void setFractionDigits(int digits) { fractionDigits_ = digits < 0 ? 0 : digits; }
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

    State validate(QString& input, int& position) const override;
    // The number a committed text stands for: within the bounds, else none.
    std::optional<double> committedValue(const QString& text) const;

private:
    std::optional<double> minimum_;
    std::optional<double> maximum_;
    int fractionDigits_ = 0;
    std::function<void()> beep_;
};

}  // namespace kestovar::ui
