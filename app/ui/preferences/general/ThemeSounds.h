#pragma once
// The sounds a user can pick: the files of the freedesktop sound theme, the
// theme every desktop sound theme falls back to, in the XDG data folders
// ("<data dir>/sounds/freedesktop/stereo/"). Only sound files count: hidden
// files, folders, sockets and the theme's ".disabled" markers are left out.
#include <QString>
#include <QStringList>
#include <vector>

namespace kestovar::ui {

struct ThemeSound {
    QString name;  // the file name without its extension, also the sound's event id
    QString path;
    bool operator==(const ThemeSound&) const = default;
};

// What the sound pop-up shows for a sound: its event id as words ("dialog-warning" reads "Dialog warning"),
// not a file name.
QString soundTitle(const QString& name);

// XDG_DATA_HOME (else ~/.local/share), then XDG_DATA_DIRS (else /usr/local/share:/usr/share).
QStringList soundDataFolders();
// The sounds of the folders in their order, each folder's sorted by name. A
// name found in several folders is listed once, where it occurs last.
std::vector<ThemeSound> themeSounds(const QStringList& dataFolders);

}  // namespace kestovar::ui
