#pragma once
// Fractions as percents (0.8 shows 80) and back in whole percents, rounded
// to the nearest, so that a fraction read and written back keeps its value
// (0.29 shows 28.999… and must return as 0.29). Anything but a number gives
// nothing.
#include <QString>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

class PercentValueTransformer : public ValueTransformer {
public:
    // "PercentTransformer"
    static const QString& registeredName();

    QVariant transformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override;
};

}  // namespace kestovar::ui
