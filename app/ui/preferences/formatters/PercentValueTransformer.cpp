#include "app/ui/preferences/formatters/PercentValueTransformer.h"

#include <cmath>

namespace kestovar::ui {

const QString& PercentValueTransformer::registeredName() {
    static const QString name = QStringLiteral("PercentTransformer");
    return name;
}

QVariant PercentValueTransformer::transformedValue(const QVariant& value) const {
    if (!holdsNumber(value)) return {};
    return value.toDouble() * 100.0;
}

QVariant PercentValueTransformer::reverseTransformedValue(const QVariant& value) const {
    if (!holdsNumber(value)) return {};
    const double percent = value.toDouble();
    if (!std::isfinite(percent)) return {};
    // Whole percents only: 12.4 comes back as 0.12.
    return std::round(percent) / 100.0;
}

}  // namespace kestovar::ui
