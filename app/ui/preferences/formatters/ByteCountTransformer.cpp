/*
 * Turns a byte count into a short localized number with its unit, choosing the unit first and then
 * trimming the zeros that fixed rounding leaves.
 */
#include "app/ui/preferences/formatters/ByteCountTransformer.h"

#include <QLocale>
#include <cmath>

namespace kestovar::ui {
namespace {

// The number with up to `digits` fraction digits, trailing zeros dropped.
QString byteCountNumber(double value, int digits) {
    const QLocale locale;
    QString text = locale.toString(value, 'f', digits);
    const QString point = locale.decimalPoint();
    // Zeros are cut only behind a decimal point, so "1.50" becomes "1.5" and "2.00" becomes "2",
    // while a whole number like "100" keeps its zeros.
    if (digits > 0 && text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

}  // namespace

const QString& ByteCountTransformer::registeredName() {
    static const QString name = QStringLiteral("ByteCountTransformer");
    return name;
}

QVariant ByteCountTransformer::transformedValue(const QVariant& value) const {
    if (!holdsNumber(value)) return QString();
    // Floating values lose their fraction toward zero before the unit is chosen.
    const qint64 bytes = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
                             ? static_cast<qint64>(std::trunc(value.toDouble()))
                             : value.toLongLong();
    if (bytes >= 1'000'000'000) return byteCountNumber(bytes / 1e9, 2) + QStringLiteral(" GB");
    return byteCountNumber(bytes / 1e6, 1) + QStringLiteral(" MB");
}

}  // namespace kestovar::ui
