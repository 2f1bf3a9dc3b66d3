#pragma once
// The validator of whole-number fields: int64 within optional bounds. Typing
// may pass through numbers outside the bounds that more digits bring inside;
// the bounds hold for the committed text (QLineEdit commits only Acceptable
// text). Text that is no number sounds a beep.
#include <QValidator>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestovar::ui {

class IntegerOnlyNumberFormatter : public QValidator {
    Q_OBJECT
public:
    explicit IntegerOnlyNumberFormatter(QObject* parent = nullptr);

    void setMinimum(std::optional<std::int64_t> minimum) { minimum_ = minimum; }
    void setMaximum(std::optional<std::int64_t> maximum) { maximum_ = maximum; }
    std::optional<std::int64_t> minimum() const { return minimum_; }
    std::optional<std::int64_t> maximum() const { return maximum_; }
    // The beep (QApplication::beep unless replaced).
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

    State validate(QString& input, int& position) const override;
    // The number a committed text stands for: within the bounds, else none.
    std::optional<std::int64_t> committedValue(const QString& text) const;

private:
    std::optional<std::int64_t> minimum_;
    std::optional<std::int64_t> maximum_;
    std::function<void()> beep_;
};

}  // namespace kestovar::ui
