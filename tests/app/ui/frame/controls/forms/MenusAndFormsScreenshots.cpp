// Renders the pop-up and form controls, in light and dark and with the page
// disabled, to PNG files in the screenshot folder's "controls" area.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"
#include "app/ui/frame/controls/forms/HostingWindowController.h"
#include "app/ui/frame/controls/forms/gallery/MenusAndFormsGallery.h"

namespace {

// The program builds each page or window on the stack, shows it, lets pending work finish and
// grabs it to a PNG. Both render functions end here, and the result travels back to main, which
// turns it into the exit code. Events and the main queue are both run before the grab, so that
// work already waiting can still affect the picture.
bool save(QWidget& widget, const QString& file) {
    widget.show();
    QApplication::processEvents();
    kestovar::ui::MainQueueHost::drainNow();
    const bool saved = widget.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

// The height comes from the size hint, so it is read only after the gallery is in the layout.
// Disabling the gallery disables its children too, which gives the disabled pictures.
bool renderPage(const QString& dir, const QString& name, const QPalette& palette, bool enabled) {
    QWidget page;
    page.setPalette(palette);
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    auto* gallery = kestovar::ui::makeMenusAndFormsGallery(&page);
    gallery->setEnabled(enabled);
    layout->addWidget(gallery);
    page.resize(720, page.sizeHint().height());
    return save(page, dir + name);
}

// The last argument goes to the controller unchanged; main renders one window with it off and one
// with it on.
bool renderHostWindow(const QString& dir, const QString& name, const QPalette& palette, bool effect) {
    auto* root = new QLabel("Welcome to Kestovar");
    root->setAlignment(Qt::AlignCenter);
    root->setMinimumSize(360, 160);
    kestovar::ui::HostingWindowController controller(root, {}, effect);
    controller.window()->setPalette(palette);
    return save(*controller.window(), dir + name);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. The final 0
    // keeps a value the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    kestovar::ui::MainQueueHost host;
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    kestovar::ui::installApplicationStyle();
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/controls/");
    // Saving an image does not create missing folders, so the path is made first.
    QDir().mkpath(dir);
    const QPalette light = kestovar::ui::appearancePalette(kestovar::ui::Appearance::light);
    const QPalette dark = kestovar::ui::appearancePalette(kestovar::ui::Appearance::dark);
    bool ok = true;
    // The &= operator does not short-circuit, so the remaining images are still rendered after one
    // fails, and a single failure makes the exit code a failure.
    ok &= renderPage(dir, "menus-forms-light.png", light, true);
    ok &= renderPage(dir, "menus-forms-dark.png", dark, true);
    ok &= renderPage(dir, "menus-forms-disabled-light.png", light, false);
    ok &= renderPage(dir, "menus-forms-disabled-dark.png", dark, false);
    ok &= renderHostWindow(dir, "host-window-opaque-light.png", light, false);
    ok &= renderHostWindow(dir, "host-window-effect-dark.png", dark, true);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
