/*
 * Writes an element's attributes as one line, with "nil" for a missing kind or index; the marker
 * of hour 8 gives "kind:hourMarker,cat:decorationView,index:[1, 8],tod:28800".
 */
#include "app/ui/schedule/layout/ScheduleElements.h"

namespace kestovar::ui {

QString ScheduleViewLayoutAttributes::description() const {
    const QString kindText = kind ? *kind : QStringLiteral("nil");
    const QString categoryText = category == ElementCategory::item ? QStringLiteral("item") : QStringLiteral("decorationView");
    const QString indexText = index ? QStringLiteral("[%1, %2]").arg(index->section).arg(index->item) : QStringLiteral("nil");
    return QStringLiteral("kind:%1,cat:%2,index:%3,tod:%4").arg(kindText, categoryText, indexText).arg(representedTimeOfDay);
}

}  // namespace kestovar::ui
