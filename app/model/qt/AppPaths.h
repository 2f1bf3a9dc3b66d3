#pragma once
// Application paths from what the user dragged onto a profile's list or chose
// in a file dialog: desktop entries name the program they start, executables
// and AppImages name themselves. Anything else is not an application.
#include <QList>
#include <QStringList>
#include <QUrl>

class QMimeData;

namespace kestovar {

class AppPaths {
public:
    // The paths of the dropped items; empty when any item is not a local
    // application file (the drop is refused as a whole).
    static QStringList applicationPaths(const QMimeData& data);
    // One entry per URL, in order: the program a desktop entry starts (found on
    // PATH when it is named bare), else the URL's own path.
    static QStringList resolveApplicationPaths(const QList<QUrl>& urls);
    // A desktop entry, an executable regular file or an AppImage.
    static bool isApplicationFile(const QString& path);
};

}  // namespace kestovar
