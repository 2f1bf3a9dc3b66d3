#pragma once
// Application icons from icon strings. An icon string names one or more
// entries, separated by "," (icons to combine: the second drawn over the
// first's upper-right corner) or ";" (alternatives: the first that exists
// wins). An entry is "$appicons/<name>" (an image of the application's
// resources), a desktop entry or application bundle (its icon), or an image
// file. Only image files are read: a path to anything else (text, a device, a
// pipe, a file too large to be an icon) gives the generic program icon, as
// does an entry that gives no picture.
#include <QImage>
#include <QString>
#include <QStringList>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

class IconTransformer : public ValueTransformer {
public:
    // "IconTransformer"
    static const QString& registeredName();

    // A QImage for a text input; nothing for any other.
    QVariant transformedValue(const QVariant& value) const override;

    QImage icon(const QString& iconString) const;
    // The entries that name something that exists, per the separators' rules.
    static QStringList resolvedEntries(const QString& iconString);
    // The picture of one entry, never null unless even the generic icon fails.
    static QImage iconFor(const QString& entry);
    // The generic program icon: the theme's, else a drawing of ours.
    static QImage genericProgramIcon();
    // An image file's picture; null for anything that is not an image file.
    static QImage imageFile(const QString& path);
};

}  // namespace kestovar::ui
