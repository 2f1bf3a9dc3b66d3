#pragma once
// Whether a compositing manager blends the windows with what lies behind them.
// Without one, a translucent window shows black where it is transparent, so
// rounded windows cut their corners off with a mask. On X11 the answer is the
// owner of the _NET_WM_CM_S<screen> selection, followed as a compositor starts
// or stops; other platforms (Wayland, the offscreen one) always blend.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

namespace kestovar::ui {

class CompositorWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The process's watch, created on first use (after the QGuiApplication).
    static CompositorWatch& shared();

    bool active() const { return active_; }
    // A change of the desktop's compositing; also how tests stand in for one.
    void setActive(bool active);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activeChanged(bool active);

private:
    CompositorWatch();
    ~CompositorWatch() override;

    bool active_ = true;
    std::uint32_t selection_ = 0;
    int xfixesFirstEvent_ = -1;
};

}  // namespace kestovar::ui
