/*
 * Adapts the integer entry rules to Qt's validator interface: validate() turns each check into a
 * validator state, beeping when told to and leaving the input and cursor as they are, while
 * committedValue() applies the same bounds to finished text.
 */
#include "app/ui/frame/controls/forms/IntegerOnlyNumberFormatter.h"

#include <QApplication>

#include "app/ui/frame/controls/forms/IntegerEntry.h"

namespace kestovar::ui {

IntegerOnlyNumberFormatter::IntegerOnlyNumberFormatter(QObject* parent)
    : QValidator(parent), beep_([] { QApplication::beep(); }) {}

QValidator::State IntegerOnlyNumberFormatter::validate(QString& input, int&) const {
    const auto check = checkIntegerEntry(input.toStdString(), minimum_, maximum_);
    // An empty function passed to setBeep() silences the field.
    if (check.beep && beep_) beep_();
    switch (check.entry) {
        case IntegerEntry::acceptable: return Acceptable;
        case IntegerEntry::intermediate: return Intermediate;
        case IntegerEntry::invalid: break;
    }
    return Invalid;
}

std::optional<std::int64_t> IntegerOnlyNumberFormatter::committedValue(const QString& text) const {
    return committedInteger(text.toStdString(), minimum_, maximum_);
}

}  // namespace kestovar::ui
