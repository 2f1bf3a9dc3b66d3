#pragma once
// Registered for bindings that name it; it transforms nothing in either
// direction and notes each call in the log.
#include <QString>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

class IpAddressTransformer : public ValueTransformer {
public:
    // "IpAddressTransformer"
    static const QString& registeredName();

    QVariant transformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override;
};

}  // namespace kestovar::ui
