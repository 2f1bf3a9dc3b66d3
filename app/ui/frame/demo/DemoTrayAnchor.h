#pragma once
// The demo's status item: a tray icon when the desktop has a tray, else a small
// bar at the top of the screen with one button, so the frame can be tried anywhere.
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <memory>

#include "app/ui/frame/popover/PopoverAnchor.h"

class QPushButton;
class QWidget;

namespace kestovar::ui::demo {

class DemoTrayAnchor final : public QObject, public PopoverAnchor {
    Q_OBJECT
public:
    explicit DemoTrayAnchor(QObject* parent = nullptr);
    ~DemoTrayAnchor() override;

    Rect anchorRect() const override;
    void setHighlighted(bool highlighted) override;
    bool usesTray() const { return tray_ != nullptr; }

signals:
    void clicked();

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QWidget> bar_;
    QPushButton* barButton_ = nullptr;
    QPoint lastClick_;
};

}  // namespace kestovar::ui::demo
