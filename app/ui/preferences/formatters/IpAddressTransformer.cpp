/*
 * Keeps the name under which this transformer is registered; a call in either direction writes the
 * same log line and returns an invalid QVariant, whatever value came in.
 */
#include "app/ui/preferences/formatters/IpAddressTransformer.h"

#include "platform/log/Log.h"

namespace kestovar::ui {

const QString& IpAddressTransformer::registeredName() {
    static const QString name = QStringLiteral("IpAddressTransformer");
    return name;
}

QVariant IpAddressTransformer::transformedValue(const QVariant&) const {
    plainLog("IpAddressTransformed : not implemented");
    return {};
}

QVariant IpAddressTransformer::reverseTransformedValue(const QVariant&) const {
    plainLog("IpAddressTransformed : not implemented");
    return {};
}

}  // namespace kestovar::ui
