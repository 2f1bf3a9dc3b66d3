#pragma once
// The application's icon in the system tray: a button to draw on, a click, and
// the place a popup attaches to.
#include <QObject>
#include <QRect>

#include "app/ui/frame/status/StatusItemButton.h"

namespace kestovar::ui {

class IStatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~IStatusItem() override = default;

    // The button the icon is drawn on; null while the item has none.
    virtual StatusItemButton* button() = 0;
    // The icon's rectangle in global screen coordinates, where a popup attaches.
    virtual QRect anchorGeometry() const = 0;

signals:
    // A primary click on the icon.
    void clicked();
};

}  // namespace kestovar::ui
