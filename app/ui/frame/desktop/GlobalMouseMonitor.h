#pragma once
// Mouse-downs anywhere on the desktop, also on other programs' windows, on the
// desktop itself and on panels, none of which moves the keyboard focus. On X11
// it reads the raw button presses of the XInput extension on the root window
// (they reach every client that asks, without taking the click from anyone);
// elsewhere it reports nothing and available() says so.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>

namespace kestovar::ui {

class GlobalMouseMonitor final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit GlobalMouseMonitor(QObject* parent = nullptr);
    ~GlobalMouseMonitor() override;

    // Whether this desktop reports presses at all.
    bool available() const { return opcode_ >= 0; }
    bool isRunning() const { return running_; }
    void start();
    void stop();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // A press of a mouse button (not a wheel step), at the pointer's place on the screen.
    void mouseDown(QPoint globalPosition);

private:
    void select(bool on);

    int opcode_ = -1;
    bool running_ = false;
};

}  // namespace kestovar::ui
