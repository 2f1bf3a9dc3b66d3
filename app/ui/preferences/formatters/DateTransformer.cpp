/*
 * Formats a valid date-time for display and answers everything else with a localized word.
 */
#include "app/ui/preferences/formatters/DateTransformer.h"

#include <QDateTime>
#include <QLocale>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

const QString& DateTransformer::registeredName() {
    static const QString name = QStringLiteral("DateTransformer");
    return name;
}

QVariant DateTransformer::transformedValue(const QVariant& value) const {
    // The type must match exactly: a string or a plain QDate is not converted.
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        if (date.isValid()) {
            // Converted first, so a UTC time reads in the user's own zone.
            return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
        }
    }
    return QString::fromStdString(localized("Never", "Date transformer : nil value input"));
}

}  // namespace kestovar::ui
