/*
 * Turns icon references into images of one fixed size and caches them, normal and grayed apart. A
 * request missing from the cache goes through transform, which finds the source image, and render,
 * which scales it and applies the colour controls if grayed. Notification icons take the normal
 * image from the same cache and write it to a private folder, under a handle that removes the
 * file.
 */
#include "app/model/qt/CachedIconProvider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QUuid>

#include <algorithm>
#include <cstdlib>

#include "app/model/qt/DesktopEntry.h"
#include "platform/log/Log.h"

namespace kestovar {

namespace {
QImage themeIcon(const QString& name, QSize size) {
    if (name.isEmpty() || !QIcon::hasThemeIcon(name)) return {};
    // This goes through a QPixmap, which needs a QGuiApplication to exist.
    return QIcon::fromTheme(name).pixmap(size).toImage();
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
}  // namespace

CachedIconProvider::CachedIconProvider(QSize preferredSize, float contrast, float saturation, float brightness)
    : preferredSize_(preferredSize), contrast_(contrast), saturation_(saturation), brightness_(brightness) {}

CachedIconProvider& CachedIconProvider::listIconProvider() {
    static CachedIconProvider provider(QSize(38, 38), 0.5f, 0.0f, 0.1f);
    return provider;
}

CachedIconProvider& CachedIconProvider::detailsIconProvider() {
    static CachedIconProvider provider(QSize(64, 64), 0.5f, 0.0f, 0.1f);
    return provider;
}

QImage CachedIconProvider::transform(const QString& reference) const {
    const QFileInfo info(reference);
    // Only absolute paths of existing files are treated as files; a bare name such as firefox goes
    // to the icon theme even if the working directory has a file of that name.
    if (reference.startsWith(QLatin1Char('/')) && info.isFile()) {
        if (reference.endsWith(QStringLiteral(".desktop"))) {
            const QString icon = desktopEntryValue(reference, QStringLiteral("Icon"));
            if (icon.startsWith(QLatin1Char('/'))) return QImage(icon);
            return themeIcon(icon, preferredSize_);
        }
        QImage image(reference);
        // A file that QImage cannot decode comes back null, and that is how a program is told from
        // a picture.
        if (!image.isNull()) return image;
        // A program: the theme icon named after it.
        return themeIcon(info.completeBaseName(), preferredSize_);
    }
    return themeIcon(reference, preferredSize_);
}

QImage CachedIconProvider::icon(const QString& reference, bool grayed) {
    if (reference.isEmpty()) return QImage();
    auto& cache = grayed ? cacheGrayed_ : cacheActive_;
    if (const QImage* cached = cache.object(reference)) return *cached;
    auto* rendered = new QImage(render(transform(reference), grayed));
    // The cache owns the pointer from insert on and may delete it on eviction, so the result is
    // copied first. QImage shares its pixels, which makes the copy cheap.
    const QImage result = *rendered;
    cache.insert(reference, rendered);
    return result;
}

QImage CachedIconProvider::render(const QImage& source, bool grayed) const {
    QImage target(preferredSize_, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels. Without a source this transparent image is the
    // result, so references that name no icon are cached too and not looked up again.
    target.fill(Qt::transparent);
    if (source.isNull()) return target;
    const QImage drawn = grayed ? applyColorControls(source) : source;
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The whole source is stretched onto the square, so an image that is not square loses its
    // proportions.
    painter.drawImage(QRect(QPoint(0, 0), preferredSize_), drawn, drawn.rect());
    return target;
}

// Saturation mixes each colour with its luminance, brightness is added, and
// contrast scales the distance from mid-grey.
QImage CachedIconProvider::applyColorControls(const QImage& image) const {
    // This format holds colours not multiplied by alpha, so the arithmetic below works on the true
    // colours and alpha passes through unchanged.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            float c[3] = {qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f};
            const float luminance = 0.2125f * c[0] + 0.7154f * c[1] + 0.0721f * c[2];
            for (float& v : c) {
                v = luminance + saturation_ * (v - luminance);
                v += brightness_;
                // Brightness comes before contrast and is scaled by it. With saturation 0,
                // brightness 0.1 and contrast 0.5, white goes from 1.0 to 1.1 and then to 0.6 *
                // 0.5 + 0.5 = 0.8, stored as 204.
                v = (v - 0.5f) * contrast_ + 0.5f;
            }
            line[x] = qRgba(static_cast<int>(clamp01(c[0]) * 255 + 0.5f), static_cast<int>(clamp01(c[1]) * 255 + 0.5f),
                            static_cast<int>(clamp01(c[2]) * 255 + 0.5f), qAlpha(p));
        }
    }
    return out;
}

std::optional<std::filesystem::path> CachedIconProvider::temporaryIconFolder() {
    std::filesystem::path runtime;
    // A variable that is set but empty counts as unset. The first is used as it stands, while the
    // shared XDG folder gets a subfolder.
    if (const char* dir = std::getenv("KESTOVAR_RUNTIME_DIR"); dir && *dir) runtime = dir;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) runtime = std::filesystem::path(xdg) / "kestovar";
    else return std::nullopt;
    const auto folder = runtime / "icons";
    // Made private when made here; a folder found with other rights is not used.
    std::error_code error;
    // create_directories returns true only if it made something, so the rights of an existing
    // folder stay untouched. The explicit chmod makes the mode independent of the umask.
    if (std::filesystem::create_directories(runtime, error)) ::chmod(runtime.c_str(), 0700);
    if (std::filesystem::create_directory(folder, error)) ::chmod(folder.c_str(), 0700);
    // Ours, a real folder and private: otherwise another user could read or replace the files.
    struct stat st {};
    // lstat does not follow links, so a symbolic link called icons fails the directory test. The
    // mask covers all rights of group and others: 0700 passes, 0750 does not.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0)
        return std::nullopt;
    return folder;
}

TemporaryIconFile CachedIconProvider::temporaryIconFile(const QString& reference) {
    const QImage image = icon(reference, false);
    const auto folder = temporaryIconFolder();
    // Without a folder the path serves only the log message, because the check below stops before
    // save is reached.
    const auto target = (folder ? *folder : std::filesystem::path("/nonexistent")) /
                        (QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".png");
    if (image.isNull() || !folder || !image.save(QString::fromStdString(target.string()), "PNG")) {
        plainLog("Unable to write cached icon to temporary directory " + target.string());
        return nullptr;
    }
    // The deleter removes the file before freeing the path it needs for that. The error_code
    // overload keeps a file that is already gone from throwing inside a deleter.
    return TemporaryIconFile(new std::filesystem::path(target), [](const std::filesystem::path* path) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
        delete path;
    });
}

}  // namespace kestovar
