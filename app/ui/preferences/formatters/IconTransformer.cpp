/*
 * Resolves an icon string, which may name several files or applications, to a single image.
 * resolvedEntries keeps the pieces that can be found, icon decides between one image and a
 * combined pair, and iconFor picks the loader from the shape of the entry. The loaders report a
 * miss as a null image, which lets the next candidate be tried, until iconFor puts the generic
 * program icon in its place. Files are read through imageFile, which checks them before decoding.
 */
#include "app/ui/preferences/formatters/IconTransformer.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <filesystem>

#include "app/model/qt/DesktopEntry.h"
#include "platform/bundle/Bundle.h"

namespace kestovar::ui {
namespace {

constexpr int kIconPixels = 64;
// Icons are small; a larger file is not read as one.
constexpr std::uintmax_t kLargestIconFile = 16u * 1024u * 1024u;

// Goes through QPixmap, so it needs a running GUI application.
QImage themeIconImage(const QString& name) {
    if (name.isEmpty() || !QIcon::hasThemeIcon(name)) return {};
    return QIcon::fromTheme(name).pixmap(kIconPixels, kIconPixels).toImage();
}

// A desktop entry's file: a path as given, else its id in the XDG applications folders.
QString desktopEntryPath(const QString& entry) {
    if (entry.startsWith(QLatin1Char('/'))) return entry;
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry);
}

// What the desktop shows for an application: a desktop entry's Icon, a
// bundle's own image, else the theme's icon named after the program.
QImage applicationIcon(const QString& path) {
    if (path.endsWith(QStringLiteral(".desktop"))) {
        const QString file = desktopEntryPath(path);
        if (file.isEmpty()) return {};
        const QString icon = desktopEntryValue(file, QStringLiteral("Icon"));
        // Icon holds either an absolute file path or a name to look up in the theme.
        if (icon.startsWith(QLatin1Char('/'))) return IconTransformer::imageFile(icon);
        return themeIconImage(icon);
    }
    const QDir resources(path + QStringLiteral("/Contents/Resources"));
    // The first candidate that decodes wins, so the order is the preference.
    for (const char* candidate : {"AppIcon.png", "AppIcon.svg", "icon.png", "icon.svg"}) {
        const QImage image = IconTransformer::imageFile(resources.filePath(QString::fromLatin1(candidate)));
        if (!image.isNull()) return image;
    }
    // "/opt/Foo.app" ends up asking the theme for "foo".
    return themeIconImage(QFileInfo(path).completeBaseName().toLower());
}

// An image of the application's own resources.
QImage resourceImage(const QString& name) {
    // A name with ".." is not looked up, as joined to the folder it could lead above it.
    if (name.isEmpty() || name.contains(QStringLiteral(".."))) return {};
    const QDir resources(QString::fromStdString(Bundle::main().resourcePath().string()));
    // For "star" this tries star, star.png and star.svg in the resources folder, then the same
    // three under images/.
    for (const QString& folder : {QString(), QStringLiteral("images/")})
        for (const QString& suffix : {QString(), QStringLiteral(".png"), QStringLiteral(".svg")}) {
            const QImage image = IconTransformer::imageFile(resources.filePath(folder + name + suffix));
            if (!image.isNull()) return image;
        }
    return {};
}

// The last resort when the theme has no icon for executables. The coordinates are fixed for a
// canvas of 64 pixels, so kIconPixels cannot change alone.
QImage paintedProgramIcon() {
    QImage image(kIconPixels, kIconPixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialized pixels, so it is cleared before anything is drawn over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(6, 10, 52, 44);
    painter.setPen(QPen(QColor(90, 90, 96), 2));
    painter.setBrush(QColor(46, 46, 52));
    painter.drawRoundedRect(frame, 6, 6);
    painter.setPen(QPen(QColor(235, 235, 240), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF{QPointF(16, 24), QPointF(26, 32), QPointF(16, 40)});
    painter.drawLine(QPointF(30, 42), QPointF(46, 42));
    return image;
}

// The result takes the size of the first image, or 64 by 64 if that is empty. Each image is scaled
// to 70 percent of both sides: on 64 pixels that is 44.8, with the second starting at x 19.2, so
// they overlap in the middle.
QImage combinedIcons(const QImage& first, const QImage& second) {
    const QSize size = first.size().isEmpty() ? QSize(kIconPixels, kIconPixels) : first.size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const qreal w = size.width();
    const qreal h = size.height();
    // The first in the lower-left corner, the second over it in the upper-right.
    painter.drawImage(QRectF(0, 0.3 * h, 0.7 * w, 0.7 * h), first, first.rect());
    painter.drawImage(QRectF(0.3 * w, 0, 0.7 * w, 0.7 * h), second, second.rect());
    return image;
}

}  // namespace

const QString& IconTransformer::registeredName() {
    static const QString name = QStringLiteral("IconTransformer");
    return name;
}

QVariant IconTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString) return {};
    return icon(value.toString());
}

QImage IconTransformer::icon(const QString& iconString) const {
    const QStringList entries = resolvedEntries(iconString);
    // Strings that name no existing file still get their turn whole; this is how "$appicons/star"
    // usually reaches the resource lookup.
    if (entries.isEmpty()) return iconFor(iconString);
    if (entries.size() == 1) return iconFor(entries.front());
    // Entries after the second are ignored.
    return combinedIcons(iconFor(entries[0]), iconFor(entries[1]));
}

// Both separators split the string, but a semicolon anywhere changes the meaning: "/a.png,/b.png"
// keeps both files if they exist, "/a.png;/b.png" only the first that does.
QStringList IconTransformer::resolvedEntries(const QString& iconString) {
    static const QRegularExpression kSeparators(QStringLiteral("[,;]"));
    QStringList resolved;
    for (const QString& piece : iconString.split(kSeparators)) {
        // A bare desktop id is replaced by its full path; one that is not found falls through to
        // the plain existence check.
        if (piece.endsWith(QStringLiteral(".desktop")) && !piece.startsWith(QLatin1Char('/'))) {
            const QString found = desktopEntryPath(piece);
            if (!found.isEmpty()) {
                resolved << found;
                continue;
            }
        }
        // The overload with an error code reports a failed lookup as false instead of throwing.
        std::error_code error;
        if (!piece.isEmpty() && std::filesystem::exists(piece.toStdString(), error)) resolved << piece;
    }
    // If no alternative exists, the single empty entry leads iconFor to the generic icon and keeps
    // the raw list from being tried as a path.
    if (iconString.contains(QLatin1Char(';'))) return resolved.isEmpty() ? QStringList{QString()} : resolved.mid(0, 1);
    return resolved;
}

QImage IconTransformer::iconFor(const QString& entry) {
    QImage image;
    if (entry.startsWith(QStringLiteral("$appicons"))) {
        image = resourceImage(QString(entry).remove(QStringLiteral("$appicons/")));
    } else if (const int inside = entry.indexOf(QStringLiteral(".app/"));
               inside >= 0 && !entry.endsWith(QStringLiteral(".icns"))) {
        image = applicationIcon(entry.left(inside) + QStringLiteral(".app"));
    } else if (entry.endsWith(QStringLiteral(".app")) || entry.endsWith(QStringLiteral(".appex")) ||
               entry.endsWith(QStringLiteral(".prefPane")) || entry.endsWith(QStringLiteral(".desktop"))) {
        image = applicationIcon(entry);
    } else {
        image = imageFile(entry);
    }
    return image.isNull() ? genericProgramIcon() : image;
}

QImage IconTransformer::imageFile(const QString& path) {
    if (path.isEmpty()) return {};
    const std::filesystem::path file(path.toStdString());
    std::error_code error;
    // Regular files only (links followed): a device or pipe would block or never end.
    if (!std::filesystem::is_regular_file(file, error)) return {};
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > kLargestIconFile) return {};
    QImageReader reader(path);
    // The format from the content, never from the name: a text file named .png is no image.
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return {};
    // The size is asked for before decoding, so an image over 4096 pixels on either side is turned
    // down before its pixels are read. A format that reports no size goes on to read().
    const QSize declared = reader.size();
    if (declared.isValid() && (declared.width() > 4096 || declared.height() > 4096)) return {};
    return reader.read();
}

QImage IconTransformer::genericProgramIcon() {
    // Built at the first call and kept, so a later change of icon theme does not alter it.
    static const QImage generic = [] {
        const QImage themed = themeIconImage(QStringLiteral("application-x-executable"));
        return themed.isNull() ? paintedProgramIcon() : themed;
    }();
    return generic;
}

}  // namespace kestovar::ui
