#pragma once
// What the picture programs share: settings and state in folders of the run
// (never the user's), and a widget rendered at a scale into
// build/screenshots/<area>/<name>.png. Only for programs made with
// kestovar_add_screenshots (they define KESTOVAR_SCREENSHOT_DIR).
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/TempDir.h"

namespace kestovar::ui::test {

class ShotFolders {
public:
    ShotFolders() {
        for (const char* name : {"KESTOVAR_CONFIG_DIR", "KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const auto folder = home_.path() / name;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            ::setenv(name, folder.c_str(), 1);
        }
    }

private:
    kestovar::testing::TempDir home_;
};

// Into build/screenshots/<area>/<name>.png.
inline bool saveShot(QWidget& widget, const QString& area, const QString& name, double scale) {
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/") + area;
    QDir().mkpath(dir);
    QPixmap pixmap(widget.size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(widget.palette().color(QPalette::Window));
    widget.render(&pixmap);
    const QString path = dir + "/" + name + ".png";
    const bool ok = pixmap.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

inline bool saveUsageShot(QWidget& widget, const QString& name, double scale) {
    return saveShot(widget, QStringLiteral("usage"), name, scale);
}

}  // namespace kestovar::ui::test
