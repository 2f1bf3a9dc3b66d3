/*
 * Carries out the surface's operations on two widgets, the popover window and its close button,
 * each with its own opacity fade. Frames and points change between doubles and Qt's integers here,
 * so a frame read back may differ from the one set by rounding. Showing starts from opacity 1 and
 * hiding ends at 0, so a widget that was faded out reappears whole.
 */
#include "app/ui/frame/popover/QtPopoverSurface.h"

#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <QScreen>

#include "app/ui/frame/popover/QtGeometry.h"

namespace kestovar::ui {

QtPopoverSurface::QtPopoverSurface(PopoverWindow& window, PopoverCloseButton& closeButton)
    : window_(window), closeButton_(closeButton), windowFade_(&window), closeButtonFade_(&closeButton) {}

Rect QtPopoverSurface::frame() const { return toRect(window_.geometry()); }
void QtPopoverSurface::setFrame(const Rect& frame) { window_.setGeometry(toQRect(frame)); }

Size QtPopoverSurface::minimumSize() const {
    // Takes the larger value in each direction: a set minimum of 320 by 433 and a layout hint of
    // 300 by 500 give 320 by 500.
    const QSize size = window_.minimumSize().expandedTo(window_.minimumSizeHint());
    return {double(size.width()), double(size.height())};
}

Size QtPopoverSurface::maximumSize() const {
    const QSize size = window_.maximumSize();
    return {double(size.width()), double(size.height())};
}

bool QtPopoverSurface::isVisible() const { return window_.isVisible(); }
bool QtPopoverSurface::isActive() const { return window_.isActiveWindow(); }

bool QtPopoverSurface::popupContains(Point at) const {
    // The menus of the top bar and the rows are parentless popups of this application; while the attached
    // popover is open, any of ours on screen was opened from it. Submenus are popups of their own.
    const QPoint point = toQPoint(at);
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [&](const QWidget* widget) {
        // The list also holds hidden widgets, so a popup counts only while visible.
        return widget->isVisible() && widget->windowType() == Qt::Popup && widget->frameGeometry().contains(point);
    });
}

void QtPopoverSurface::open() {
    // Set before showing, or a window faded to 0 would open invisible.
    windowFade_.set(1);
    window_.show();
    activate();
}

void QtPopoverSurface::activate() {
    window_.raise();
    window_.activateWindow();
}

// Starts from the current opacity, so a window that is already partly faded does not jump back.
void QtPopoverSurface::fadeOut(double seconds) { windowFade_.run(window_.windowOpacity(), 0, seconds); }
void QtPopoverSurface::stopFade() { windowFade_.set(1); }
void QtPopoverSurface::hide() {
    windowFade_.set(0);
    window_.hide();
}

void QtPopoverSurface::setStaysOnTop(bool onTop) { window_.setStaysOnTop(onTop); }
void QtPopoverSurface::setBackgroundEffect(PopoverBackgroundEffect effect) { window_.setBackgroundEffect(effect); }

std::vector<ScreenArea> QtPopoverSurface::screens() const {
    std::vector<ScreenArea> areas;
    // Each screen gives its full area and the part left free by panels and docks.
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back({toRect(screen->geometry()), toRect(screen->availableGeometry())});
    return areas;
}

bool QtPopoverSurface::applicationIsActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool QtPopoverSurface::closeButtonShown() const { return closeButton_.isVisible(); }

void QtPopoverSurface::showCloseButton(Point origin) {
    closeButtonFade_.set(1);
    // Moved before it is shown, so it does not appear at its old place first.
    closeButton_.move(toQPoint(origin));
    closeButton_.show();
    closeButton_.raise();
}

void QtPopoverSurface::moveCloseButton(Point origin) { closeButton_.move(toQPoint(origin)); }

void QtPopoverSurface::fadeCloseButton(double from, double to, double seconds) {
    closeButtonFade_.run(from, to, seconds);
}

void QtPopoverSurface::hideCloseButton() {
    closeButtonFade_.set(0);
    closeButton_.hide();
}

}  // namespace kestovar::ui
