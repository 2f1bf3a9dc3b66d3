#pragma once
// What the layered usage bar shows for its values, free of widgets: the
// level (normal, warning, alarm), the width of the fill and the two captions
// chosen by what fits.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace kestovar::ui {

enum class UsageLevel { normal, warning, alarm };

struct UsageBarValues {
    std::int64_t min = 0;
    std::int64_t max = 100;
    // Levels below 1 are off.
    std::int64_t warning = -1;
    std::int64_t alarm = -1;
    std::int64_t progress = 0;
};

// Alarm first: when both levels are reached the alarm wins.
UsageLevel usageLevel(const UsageBarValues& values);
// Where progress lies between min and max, held to [0, 1]; 0 when max <= min.
double usageFraction(const UsageBarValues& values);
double usageFillWidth(const UsageBarValues& values, double trackWidth);

using TextWidth = std::function<double(const QString& text)>;
using ByteText = std::function<QString(std::int64_t bytes)>;

// Candidates, most preferred first; "%@" stands for the amount.
QStringList usedCaptionFormats();
QStringList remainingCaptionFormats();

// The first candidate from `first` on whose text is at most `available` wide;
// an empty text when none fits, so a caption never keeps an old amount.
QString fittingCaption(const QStringList& formats, int first, const QString& amount, double available,
                       const TextWidth& width);

struct UsageCaptions {
    QString used;
    QString remaining;
};

// The used caption fits the fill less 10 points, the remaining one the rest of
// the track less 5. Only the caption of the larger amount may start with the
// long form; at a tie that is the remaining one.
UsageCaptions usageCaptions(const UsageBarValues& values, double trackWidth, const TextWidth& width,
                            const ByteText& bytes);

// The text assistive technology reads for the bar.
QString usageAccessibilityDescription(const UsageBarValues& values, const ByteText& bytes);

}  // namespace kestovar::ui
