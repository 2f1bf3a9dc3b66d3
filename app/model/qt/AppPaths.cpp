/*
 * Turns dropped or chosen URLs into application paths. A drop is first checked item by item and
 * then resolved like a file choice, where a desktop entry is replaced by the program its Exec key
 * names, if that can be found.
 */
#include "app/model/qt/AppPaths.h"

#include "app/model/qt/DesktopEntry.h"

#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>

namespace kestovar {

namespace {
bool isDesktopEntry(const QString& path) { return path.endsWith(QStringLiteral(".desktop")); }

// The first word of the Exec key, unquoted.
QString desktopEntryProgram(const QString& path) {
    const QString command = desktopEntryValue(path, QStringLiteral("Exec"));
    if (command.startsWith(QLatin1Char('"'))) {
        // A quoted program may contain spaces: "/opt/My App/run" %U gives /opt/My App/run. Without
        // a closing quote indexOf returns -1 and the result is empty.
        const qsizetype end = command.indexOf(QLatin1Char('"'), 1);
        return end > 0 ? command.mid(1, end - 1) : QString();
    }
    return command.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
}

QString resolve(const QString& path) {
    if (!isDesktopEntry(path)) return path;
    const QString program = desktopEntryProgram(path);
    // When no program can be found the entry's own path is kept, so the result still has one path
    // for each URL.
    if (program.isEmpty()) return path;
    if (program.startsWith(QLatin1Char('/'))) return program;
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? path : found;
}
}  // namespace

bool AppPaths::isApplicationFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    if (isDesktopEntry(path)) return true;
    if (path.endsWith(QStringLiteral(".AppImage"), Qt::CaseInsensitive)) return true;
    return info.isExecutable();
}

QStringList AppPaths::applicationPaths(const QMimeData& data) {
    if (!data.hasUrls()) return {};
    QList<QUrl> urls = data.urls();
    if (urls.isEmpty()) return {};
    for (const auto& url : urls) {
        // One unsuitable item empties the result, so a mixed drop is never accepted in part.
        if (!url.isLocalFile() || !isApplicationFile(url.toLocalFile())) return {};
    }
    return resolveApplicationPaths(urls);
}

QStringList AppPaths::resolveApplicationPaths(const QList<QUrl>& urls) {
    QStringList paths;
    for (const auto& url : urls) paths.append(url.isLocalFile() ? resolve(url.toLocalFile()) : url.path());
    return paths;
}

}  // namespace kestovar
