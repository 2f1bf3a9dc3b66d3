/*
 * Provides simple working pieces for the shell: a status that switches the filter, a popover that
 * is really the debug window, a drawn tray icon, and the choice of that icon. A new activation
 * status goes to the filter client only when its switch differs from the last one. The icon is
 * chosen from the switch and the connection and sent to subscribers, while the tray item draws
 * whichever icon it is given.
 */
#include "app/shell/interim/InterimFrame.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "app/shell/DebugWindow.h"
#include "messaging/client/ContentFilterClient.h"
#include "platform/log/Log.h"

namespace kestovar {

void InterimUiStatus::setActivationStatus(const ActivationStatus& status) {
    // The first status counts as a change even if it equals the default, so the filter is told its
    // state once at the start.
    const bool changed = !statusKnown_ || status.globalFilter != status_.globalFilter;
    status_ = status;
    statusKnown_ = true;
    // The status is already stored, so changes in its other fields are kept without another call
    // to the filter.
    if (!changed) return;
    // Only the switch value is captured, so the reply does not depend on this object still
    // existing.
    ContentFilterClient::shared()->setFilter(status.globalFilter, [on = status.globalFilter](const auto& result) {
        if (std::holds_alternative<ContentFilterClient::Failure>(result))
            Logger("UIStatusModel").error("Filter could not be switched {}", on ? "on" : "off");
    });
}

void InterimUiStatus::showPreferences() { Logger("UIStatusModel").info("Preferences are not available yet"); }

// The guarded pointer is null before the first opening and after the window was deleted.
bool DebugWindowPopover::isShowing() const { return window_ && window_->isVisible(); }

void DebugWindowPopover::toggle() {
    if (isShowing()) {
        window_->close();
        return;
    }
    // The opener may return a new window or an earlier one, so the pointer is replaced each time.
    window_ = open_();
}

namespace {

QIcon drawnIcon(StatusItemIcon icon) {
    QColor color;
    switch (icon) {
        case StatusItemIcon::normal: color = QColor(0x2e, 0x9d, 0x4f); break;
        case StatusItemIcon::disabled: color = QColor(0x8a, 0x8a, 0x8a); break;
        case StatusItemIcon::blockedAccess: color = QColor(0xe0, 0x8a, 0x00); break;
        case StatusItemIcon::lockdown: color = QColor(0xc0, 0x2b, 0x2b); break;
        case StatusItemIcon::error: color = QColor(0x7a, 0x1f, 0xa2); break;
    }
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(QPen(Qt::white, 4));
    // The 4 px pen is centred on the outline, so the circle covers 4 to 60 and stays inside the 64
    // px pixmap.
    painter.drawEllipse(QRectF(6, 6, 52, 52));
    painter.drawLine(QPointF(32, 16), QPointF(32, 48));
    painter.drawLine(QPointF(18, 32), QPointF(46, 32));
    return QIcon(pixmap);
}

// Gives the untranslated texts; setIcon() passes them through tr().
const char* iconToolTip(StatusItemIcon icon) {
    switch (icon) {
        case StatusItemIcon::normal: return "Kestovar: filtering on";
        case StatusItemIcon::disabled: return "Kestovar: filtering off";
        case StatusItemIcon::blockedAccess: return "Kestovar: access blocked";
        case StatusItemIcon::lockdown: return "Kestovar: network locked down";
        case StatusItemIcon::error: return "Kestovar: no connection to the filter";
    }
    return "Kestovar";
}

}  // namespace

TrayStatusItem::TrayStatusItem(std::function<void()> togglePopover, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()) {
    QAction* models = menu_->addAction(tr("Models…"));
    connect(models, &QAction::triggered, this, [togglePopover] { togglePopover(); });
    menu_->addSeparator();
    QAction* quitAction = menu_->addAction(tr("Quit Kestovar"));
    connect(quitAction, &QAction::triggered, this, [quit] { quit(); });
    // The tray icon does not take ownership of the menu, which is why this object keeps it.
    tray_.setContextMenu(menu_.get());
    connect(&tray_, &QSystemTrayIcon::activated, this, [togglePopover](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click toggles; a double click or the request for the context menu arrives
        // with another reason.
        if (reason == QSystemTrayIcon::Trigger) togglePopover();
    });
    // Shown until the first icon is set from outside.
    setIcon(StatusItemIcon::disabled);
    tray_.show();
}

TrayStatusItem::~TrayStatusItem() { tray_.hide(); }

void TrayStatusItem::setIcon(StatusItemIcon icon) {
    tray_.setIcon(drawnIcon(icon));
    tray_.setToolTip(tr(iconToolTip(icon)));
}

void IconNotifications::activationStatusChanged(const ActivationStatus& status) {
    filterOn_ = status.globalFilter;
    // A broken connection takes precedence, so the switch is only remembered here.
    if (!connectionBroken_) icons_.send(filterOn_ ? StatusItemIcon::normal : StatusItemIcon::disabled);
}

void IconNotifications::filterConnectionStatusChanged(NEConnectionMonitor::State state) {
    connectionBroken_ = state == NEConnectionMonitor::State::interrupted || state == NEConnectionMonitor::State::invalidated;
    // After recovery the icon follows the remembered switch: a filter turned off during the break
    // now shows as disabled.
    icons_.send(connectionBroken_ ? StatusItemIcon::error
                                  : (filterOn_ ? StatusItemIcon::normal : StatusItemIcon::disabled));
}

}  // namespace kestovar
