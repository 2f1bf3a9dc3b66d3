/*
 * Builds a top-level window around a root widget, with an optional VisualEffectView between the
 * two. The constructor nests the widgets through layouts without margins, sizes the window to its
 * content and centres it, leaving the showing to showWindow(). The controller owns the window, and
 * the window's widget tree owns the rest, so destroying the controller destroys the root widget
 * too.
 */
#include "app/ui/frame/controls/forms/HostingWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/frame/controls/forms/VisualEffectView.h"
#include "platform/log/Log.h"

namespace kestovar::ui {
namespace {

const Logger& hostingWindowControllerLog() {
    static const Logger logger("HostingWindowController");
    return logger;
}

QVBoxLayout* edgeToEdge(QWidget* holder, QWidget* content) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the content reparents it to the holder, which then owns it.
    layout->addWidget(content);
    return layout;
}

}  // namespace

void centerOnScreen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window.frameGeometry();
    // Works on the frame, title bar included where known, because move() also places the frame's
    // corner.
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

HostingWindowController::HostingWindowController(QWidget* rootView, Qt::WindowFlags windowFlags, bool visualEffect,
                                                 QObject* parent)
    : QObject(parent), window_(std::make_unique<QWidget>(nullptr, Qt::Window | windowFlags)) {
    window_->setWindowFlag(Qt::NoDropShadowWindowHint, false);
    if (visualEffect) {
        window_->setAttribute(Qt::WA_TranslucentBackground, true);
        window_->setAutoFillBackground(false);
        effectView_ = new VisualEffectView(
            VisualEffect{VisualEffect::Kind::adaptive, {VisualEffectMaterial::Kind::windowBackground, true}});
        edgeToEdge(effectView_, rootView);
        edgeToEdge(window_.get(), effectView_);
    } else {
        window_->setAttribute(Qt::WA_TranslucentBackground, false);
        window_->setAutoFillBackground(true);
        edgeToEdge(window_.get(), rootView);
    }
    // Sizing comes first, since centring computes the position from the current size.
    window_->adjustSize();
    centerOnScreen(*window_);
}

HostingWindowController::~HostingWindowController() { hostingWindowControllerLog().info("Deinitializing {}", "HostingWindowController"); }

void HostingWindowController::showWindow() {
    window_->show();
    // show() alone does not bring an already visible window forward.
    window_->raise();
    window_->activateWindow();
}

}  // namespace kestovar::ui
