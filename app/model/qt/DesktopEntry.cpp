/*
 * Scans a desktop entry line by line and returns the first value of the wanted key inside the main
 * group.
 */
#include "app/model/qt/DesktopEntry.h"

#include <QFile>

namespace kestovar {

namespace {
// Desktop entries are small; a larger file is not read.
constexpr qint64 maxDesktopEntrySize = 256 * 1024;
}

QString desktopEntryValue(const QString& path, const QString& key) {
    QFile file(path);
    // A missing file has size 0, so it passes the size test and is caught by open.
    if (file.size() > maxDesktopEntrySize || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(8192)).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches matching off, so an Exec key of a desktop action is
            // not taken.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inEntry && equals > 0 && line.left(equals).trimmed() == key) return line.mid(equals + 1).trimmed();
    }
    return {};
}

}  // namespace kestovar
