#pragma once
// The status item over QSystemTrayIcon. Its template images take their colour
// from the panel behind them where that can be known (an X11 tray host's
// announced colour, else the panel's pixels around the icon), else from the
// palette, and are drawn again when the palette changes. A tray host that
// themes icons itself (over D-Bus) is handed them marked as masks.
#include <QColor>
#include <QSystemTrayIcon>
#include <QTimer>
#include <optional>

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

    void show();
    // The menu of a secondary click; the caller keeps it alive.
    void setContextMenu(QMenu* menu) { tray_.setContextMenu(menu); }
    StatusImage image() const { return image_; }
    QString toolTip() const { return tray_.toolTip(); }
    QIcon icon() const { return tray_.icon(); }
    // The panel's colour as last read behind the icon, when it could be.
    std::optional<QColor> panelColor() const { return panel_; }
    // Reads the panel behind an embedded icon again and redraws when it changed.
    void samplePanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon tray_{this};  // a child, so tests reach its signals
    StatusImage image_ = StatusImage::menuIcon;
    std::optional<QColor> panel_;
    QTimer sampleSoon_;
};

}  // namespace kestovar::ui
