#pragma once
// Byte counts as text: gigabytes from 1,000,000,000 bytes on, megabytes below
// (decimal units). Anything but a number gives "".
#include <QString>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

class ByteCountTransformer : public ValueTransformer {
public:
    // "ByteCountTransformer"
    static const QString& registeredName();

    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace kestovar::ui
