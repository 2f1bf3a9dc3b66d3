/*
 * Turns usage values into what the bar displays, with text measuring and byte formatting supplied
 * by the caller. usageCaptions() gets the fill width from the clamped fraction, then lets
 * fittingCaption() walk each format list within the room on its side of the fill edge. The
 * accessibility text is built separately and does not depend on width.
 */
#include "app/ui/frame/controls/painted/UsageBarModel.h"

#include "app/ui/frame/controls/painted/ClampedFraction.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {
QString text(const char* english, const char* comment) {
    return QString::fromStdString(localized(english, comment));
}
// The format is taken by value because replace() edits the string in place.
QString filled(QString format, const QString& amount) { return format.replace(QStringLiteral("%@"), amount); }
}  // namespace

UsageLevel usageLevel(const UsageBarValues& values) {
    if (values.alarm >= 1 && values.progress >= values.alarm) return UsageLevel::alarm;
    if (values.warning >= 1 && values.progress >= values.warning) return UsageLevel::warning;
    return UsageLevel::normal;
}

double usageFraction(const UsageBarValues& values) {
    return clampedFraction(double(values.progress), double(values.min), double(values.max));
}

double usageFillWidth(const UsageBarValues& values, double trackWidth) { return trackWidth * usageFraction(values); }

QStringList usedCaptionFormats() {
    // The order matters: usageCaptions() starts at index 1 to skip the long form, and the bare
    // amount and the empty text are the last resorts.
    return {text("%@ used this cycle", "Long caption for used data"), text("%@ used", "Short caption for used data"),
            QStringLiteral("%@"), QString()};
}

QStringList remainingCaptionFormats() {
    return {text("%@ left this cycle", "Long caption for remaining data"),
            text("%@ left", "Short caption for remaining data"), QStringLiteral("%@"), QString()};
}

QString fittingCaption(const QStringList& formats, int first, const QString& amount, double available,
                       const TextWidth& width) {
    for (int index = first; index < formats.size(); ++index) {
        const QString candidate = filled(formats[index], amount);
        if (width(candidate) <= available) return candidate;
    }
    // Reached when even the empty candidate is too wide, as with a negative width: a fill of 4
    // leaves -6 for the used caption.
    return {};
}

UsageCaptions usageCaptions(const UsageBarValues& values, double trackWidth, const TextWidth& width,
                            const ByteText& bytes) {
    const double fill = usageFillWidth(values, trackWidth);
    const std::int64_t left = values.max - values.progress;
    UsageCaptions captions;
    // For min 0, max 100, progress 60 and a track of 200, the fill is 120. The used caption starts
    // with the long form and has 110; the remaining one starts with the short form and has 75.
    captions.used = fittingCaption(usedCaptionFormats(), values.progress > left ? 0 : 1, bytes(values.progress),
                                   fill - 10, width);
    captions.remaining =
        fittingCaption(remainingCaptionFormats(), left >= values.progress ? 0 : 1, bytes(left), trackWidth - fill - 5, width);
    return captions;
}

QString usageAccessibilityDescription(const UsageBarValues& values, const ByteText& bytes) {
    QString format = text("%@ used, %@ remaining this cycle", "Progress bar profile data usage accessibility value");
    // Placeholders in order; an amount is never searched for a placeholder.
    const QString amounts[] = {bytes(values.progress), bytes(values.max - values.progress)};
    QString result;
    int from = 0;
    for (const QString& amount : amounts) {
        const int at = format.indexOf(QStringLiteral("%@"), from);
        // A translation with fewer placeholders ends the loop early, and the rest of its text is
        // still appended below.
        if (at < 0) break;
        result += format.mid(from, at - from) + amount;
        from = at + 2;
    }
    return result + format.mid(from);
}

}  // namespace kestovar::ui
