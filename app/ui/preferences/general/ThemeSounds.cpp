/*
 * Finds the sounds a user can pick on disk and words their names for display. soundDataFolders
 * gives the search folders, themeSounds lists the stereo folder under each and drops repeated
 * names, and soundTitle formats one name. No listing is kept: each call to themeSounds reads the
 * folders again.
 */
#include "app/ui/preferences/general/ThemeSounds.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace kestovar::ui {
namespace {

bool isSoundFileName(const QString& fileName) {
    static const QStringList kSoundSuffixes{QStringLiteral("oga"), QStringLiteral("ogg"), QStringLiteral("wav")};
    return kSoundSuffixes.contains(QFileInfo(fileName).suffix().toLower());
}

}  // namespace

QStringList soundDataFolders() {
    QStringList folders;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // A variable that is set but empty counts as unset, here and for the folder list below.
    folders << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) folders << dir;
    return folders;
}

std::vector<ThemeSound> themeSounds(const QStringList& dataFolders) {
    std::vector<ThemeSound> found;
    for (const QString& folder : dataFolders) {
        const QDir stereo(folder + QStringLiteral("/sounds/freedesktop/stereo"));
        // Without QDir::Hidden the listing leaves out dotfiles; only files, links followed.
        const QFileInfoList entries = stereo.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName().startsWith(QLatin1Char('.')) || !isSoundFileName(entry.fileName())) continue;
            // Cuts at the last dot: "bell.long.ogg" gives "bell.long".
            const QString name = entry.completeBaseName();
            if (name.isEmpty()) continue;
            found.push_back({name, entry.absoluteFilePath()});
        }
    }
    // Keep each name's last occurrence, in place.
    std::vector<ThemeSound> sounds;
    QSet<QString> seen;
    // Walking backwards meets a name's last occurrence first, so earlier ones are skipped: bell,
    // complete, bell collects bell, complete, and the reversal below lists complete, then the
    // later bell.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (seen.contains(it->name)) continue;
        seen.insert(it->name);
        sounds.push_back(*it);
    }
    std::reverse(sounds.begin(), sounds.end());
    return sounds;
}

QString soundTitle(const QString& name) {
    QString title = name;
    title.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    // "_new--mail" has become " new  mail" by now; trimming it to "new mail" lets the capital land
    // on a letter.
    title = title.simplified();
    if (!title.isEmpty()) title[0] = title[0].toUpper();
    return title;
}

}  // namespace kestovar::ui
