#pragma once
// The status item over QSystemTrayIcon.
#include <QSystemTrayIcon>

#include "app/ui/frame/status/IStatusItem.h"

namespace kestovar::ui {

class TrayStatusItem final : public IStatusItem, public StatusItemButton {
    Q_OBJECT
public:
    explicit TrayStatusItem(QObject* parent = nullptr);

    StatusItemButton* button() override { return this; }
    QRect anchorGeometry() const override;

    void setImage(StatusImage image) override;
    void setToolTip(const std::string& text) override;

    void show() { tray_.show(); }
    // The menu of a secondary click; the caller keeps it alive.
    void setContextMenu(QMenu* menu) { tray_.setContextMenu(menu); }
    StatusImage image() const { return image_; }
    QString toolTip() const { return tray_.toolTip(); }

private:
    QSystemTrayIcon tray_{this};  // a child, so tests reach its signals
    StatusImage image_ = StatusImage::menuIcon;
};

}  // namespace kestovar::ui
