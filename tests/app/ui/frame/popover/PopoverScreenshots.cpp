// Renders the popover attached under its icon and detached with its close
// button, in light and dark colours and without a compositor (masked), to PNG
// files for a person to look at.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/desktop/CompositorWatch.h"
#include "app/ui/frame/popover/PopoverFrame.h"
#include "shared/settings/DefaultsKey.h"
#include "tests/app/ui/frame/popover/FakePopoverWindows.h"

namespace kestovar::ui {
namespace {

// Main queue work may post Qt events and those may queue more work, so the two are run in turn for
// twenty rounds. It never sleeps: a delay still pending after the last round has not run.
void settle() {
    for (int i = 0; i < 20; ++i) {
        MainQueueHost::drainNow();
        QCoreApplication::processEvents();
    }
}

// Returned without a parent, so the receiver has to take it over. The labels and the button become
// the page's children through its layout.
QWidget* samplePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 6, 16, 16);
    auto* title = new QLabel("Kestovar");
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);
    title->setFixedHeight(42);
    auto* body = new QLabel("Placeholder page");
    body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(title);
    layout->addWidget(body, 1);
    layout->addWidget(new QPushButton("Quit"), 0, Qt::AlignRight);
    return page;
}

// The popover over a desktop with a panel at the top and the icon it hangs from.
QImage scene(PopoverFrame& frame, const Rect& icon, bool dark) {
    // Window positions are used as image positions, so the picture is the top left 800 by 560 of
    // the desktop and whatever lies beyond is cut off.
    const QSize size(800, 560);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient desktop(0, 0, 0, size.height());
    desktop.setColorAt(0, dark ? QColor(30, 50, 70) : QColor(120, 160, 200));
    desktop.setColorAt(1, dark ? QColor(15, 25, 40) : QColor(70, 110, 160));
    painter.fillRect(image.rect(), desktop);
    painter.fillRect(QRect(0, 0, size.width(), 28), dark ? QColor(20, 20, 22) : QColor(235, 235, 238));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 120, 220), 2));
    painter.drawEllipse(QRectF(icon.x + 5, icon.y + 5, 14, 14));
    // As the screen shows them: a window's mask, where it has one, cuts what it draws.
    auto place = [&painter](QWidget& window) {
        painter.save();
        // An empty mask means the window has none, and clipping to it would draw nothing. The mask
        // is in the window's own coordinates, hence the shift to its position.
        if (!window.mask().isEmpty()) painter.setClipRegion(window.mask().translated(window.pos()));
        painter.drawPixmap(window.pos(), window.grab());
        painter.restore();
    };
    place(frame.window());
    // Drawn after the popover because it is a window of its own that lies over the popover's
    // corner.
    if (frame.closeButton().isVisible()) place(frame.closeButton());
    return image;
}

bool save(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/frame");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    if (!image.save(path)) {
        std::fprintf(stderr, "Could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace
}  // namespace kestovar::ui

int main(int argc, char** argv) {
    using namespace kestovar::ui;
    // The last argument 0 keeps a platform already set by the caller. Qt reads the variable when
    // the application is constructed, so it has to be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir settings;
    setenv("KESTOVAR_CONFIG_DIR", settings.path().toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    MainQueueHost host;
    bool ok = true;
    struct Variant {
        const char* suffix;
        bool dark;
        bool compositor;
    };
    for (const Variant& variant : {Variant{"-light.png", false, true}, Variant{"-dark.png", true, true},
                                   Variant{"-no-compositor.png", false, false}}) {
        const bool dark = variant.dark;
        QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
        CompositorWatch::shared().setActive(variant.compositor);
        // Each pair starts from the defaults: attached, no saved frame.
        kestovar::userDefaults(kestovar::DefaultsStore::standard).removePersistentDomain();
        test::FakeAnchor anchor;
        anchor.rect = {560, 2, 24, 24};
        // The frame is given the anchor by reference, so the anchor is declared first and outlives
        // it.
        PopoverFrame frame(samplePage(), anchor);
        frame.popover().show();
        settle();
        const QString suffix = variant.suffix;
        // With &= the save still runs after an earlier failure, and one failure keeps ok false to
        // the end.
        ok &= save(scene(frame, anchor.rect, dark), "popover-attached" + suffix);

        auto& controller = frame.popover().windowController();
        // The controller is told of the drag by hand, in the order of a real one: before the move,
        // during it, at the drop. The window moves 300 left and 90 down, about 313 points, far
        // past the 50 at which the geometry tests detach an attached popover.
        controller.windowWillMove();
        frame.window().move(frame.window().pos() + QPoint(-300, 90));
        controller.windowIsBeingDragged();
        controller.windowDraggingDidEnd();
        settle();
        ok &= save(scene(frame, anchor.rect, dark), "popover-detached" + suffix);
        frame.popover().close();
        settle();
    }
    return ok ? 0 : 1;
}
