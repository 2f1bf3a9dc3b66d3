// The menu-bar frame on fakes: click the tray icon for the popover with a
// placeholder page; drag it off and back; Escape closes it.
//   kestovar_frame_demo [--open] [--detach]
//     --open: opens the popover a second after start
//     --detach: also drags it away from the icon a second later, as a user would
// Settings go to a temporary folder unless KESTOVAR_CONFIG_DIR names one.
#include <QApplication>
#include <QPoint>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/demo/DemoTrayAnchor.h"
#include "app/ui/frame/demo/PlaceholderPage.h"
#include "app/ui/frame/popover/PopoverFrame.h"
#include "platform/dispatch/DispatchQueue.h"

int main(int argc, char** argv) {
    bool openAtStart = false, detach = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open") == 0) openAtStart = true;
        if (std::strcmp(argv[i], "--detach") == 0) openAtStart = detach = true;
    }

    std::optional<QTemporaryDir> settings;
    if (!std::getenv("KESTOVAR_CONFIG_DIR")) {
        settings.emplace();
        setenv("KESTOVAR_CONFIG_DIR", settings->path().toLocal8Bit().constData(), 1);
    }

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    kestovar::ui::MainQueueHost host;

    kestovar::ui::demo::DemoTrayAnchor anchor;
    kestovar::ui::PopoverFrame frame(kestovar::ui::demo::makePlaceholderPage(), anchor);
    QObject::connect(&anchor, &kestovar::ui::demo::DemoTrayAnchor::clicked, &frame,
                     [&frame] { frame.popover().toggle(); });
    std::fprintf(stderr, "%s\n",
                 anchor.usesTray() ? "Click the tray icon to open the popover."
                                   : "No system tray: click the icon in the bar at the top of the screen.");
    if (openAtStart) kestovar::DispatchQueue::main()->asyncAfter(1.0, [&frame] { frame.popover().show(); });
    if (detach)
        kestovar::DispatchQueue::main()->asyncAfter(2.0, [&frame] {
            auto& controller = frame.popover().windowController();
            controller.windowWillMove();
            frame.window().move(frame.window().pos() + QPoint(-260, 140));
            controller.windowIsBeingDragged();
            controller.windowDraggingDidEnd();
        });
    return application.exec();
}
