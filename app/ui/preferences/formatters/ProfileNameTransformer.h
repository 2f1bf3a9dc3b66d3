#pragma once
// The profile tree's reserved names as shown ("Default", the two group
// headers); any other text unchanged, anything else as it came.
#include <QString>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

class ProfileNameTransformer : public ValueTransformer {
public:
    // "ProfileNameTransformer"
    static const QString& registeredName();

    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace kestovar::ui
