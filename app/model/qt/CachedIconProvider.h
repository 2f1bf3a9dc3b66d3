#pragma once
// Application icons rendered once at a fixed size and kept by icon reference:
// a desktop entry (its Icon key), an image file, an executable (the theme icon
// named after it) or a theme icon name. A grayed variant is made with colour
// controls (contrast, saturation, brightness). Icons for notifications are
// written as PNG files into the user's runtime folder (mode 0700) and removed
// when the last holder of the returned file lets go.
#include <QCache>
#include <QImage>
#include <QSize>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace kestovar {

// A temporary icon file; the file goes when the last copy of the handle does.
using TemporaryIconFile = std::shared_ptr<const std::filesystem::path>;

class CachedIconProvider {
public:
    CachedIconProvider(QSize preferredSize, float contrast, float saturation, float brightness);
    CachedIconProvider(const CachedIconProvider&) = delete;
    CachedIconProvider& operator=(const CachedIconProvider&) = delete;

    // 38 x 38 for the list rows and notifications, 64 x 64 for the details view.
    static CachedIconProvider& listIconProvider();
    static CachedIconProvider& detailsIconProvider();

    // Never null; an empty reference gives an empty image and is not cached.
    QImage icon(const QString& reference, bool grayed);
    // A PNG of the normal icon in the runtime folder; none when it cannot be written.
    TemporaryIconFile temporaryIconFile(const QString& reference);
    // The folder temporary icons go to: "<runtime>/icons", made private to the user.
    static std::optional<std::filesystem::path> temporaryIconFolder();

    QImage render(const QImage& source, bool grayed) const;
    // The reference as an image, or a null image when it names none.
    QImage transform(const QString& reference) const;
    QSize preferredSize() const { return preferredSize_; }
    int cachedCount(bool grayed) const { return grayed ? cacheGrayed_.count() : cacheActive_.count(); }

private:
    QImage applyColorControls(const QImage& image) const;

    QSize preferredSize_;
    float contrast_;
    float saturation_;
    float brightness_;
    QCache<QString, QImage> cacheActive_{200};
    QCache<QString, QImage> cacheGrayed_{120};
};

}  // namespace kestovar
