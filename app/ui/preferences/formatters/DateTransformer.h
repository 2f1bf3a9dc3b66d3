#pragma once
// A date and time in the user's locale; anything but a valid date gives
// "Never".
#include <QString>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

class DateTransformer : public ValueTransformer {
public:
    // "DateTransformer"
    static const QString& registeredName();

    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace kestovar::ui
