// Renders the controls gallery light, dark and with increased contrast to
// PNG files under the screenshot folder's "controls" area.
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"
#include "app/ui/frame/controls/gallery/ControlsGalleryPage.h"
#include "app/ui/frame/controls/gallery/GalleryPalette.h"

// Returns 1 when the folder cannot be created or at least one picture could not be written. A
// failed write is counted and the remaining variants are still rendered.
int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed. The last argument
    // 0 keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    kestovar::ui::MainQueueHost host;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    kestovar::ui::installApplicationStyle();

    const QString folder = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/controls");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    struct Variant {
        const char* name;
        bool dark;
        bool increaseContrast;
    };
    const Variant variants[] = {{"light", false, false}, {"dark", true, false}, {"high-contrast", false, true}};
    int failures = 0;
    for (const Variant& variant : variants) {
        // A new page for each variant, so no appearance, contrast or focus carries over from the
        // one before.
        kestovar::ui::ControlsGalleryPage page;
        page.setPalette(kestovar::ui::galleryPalette(variant.dark));
        page.setDark(variant.dark);
        page.setIncreaseContrast(variant.increaseContrast);
        // Takes the page's preferred size but at least 640 in width; the 0 leaves the height as
        // preferred.
        page.resize(page.sizeHint().expandedTo(QSize(640, 0)));
        page.show();
        // Lets the pending show and layout events run before the focus is cleared and the page is
        // grabbed.
        QApplication::processEvents();
        // No focus ring on whichever control took the focus first.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        const QString path = folder + QStringLiteral("/gallery-%1.png").arg(QLatin1String(variant.name));
        if (page.grab().save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
