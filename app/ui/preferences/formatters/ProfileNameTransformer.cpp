/*
 * Swaps a reserved profile name for its localized form through localizedReservedName; a value not
 * held as a QString skips the lookup, and a name without a localized form is returned untouched.
 */
#include "app/ui/preferences/formatters/ProfileNameTransformer.h"

#include "app/profiles/ProfileNames.h"

namespace kestovar::ui {

const QString& ProfileNameTransformer::registeredName() {
    static const QString name = QStringLiteral("ProfileNameTransformer");
    return name;
}

QVariant ProfileNameTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString) return value;
    if (const auto shown = localizedReservedName(value.toString().toStdString())) return QString::fromStdString(*shown);
    return value;
}

}  // namespace kestovar::ui
