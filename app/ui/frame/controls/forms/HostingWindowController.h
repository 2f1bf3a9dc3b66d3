#pragma once
// A window built around a root widget: centred on the screen, with the window
// manager's shadow, opaque, or on a translucent background (no blur) when asked.
// Used for the onboarding and About windows.
#include <QObject>
#include <QWidget>
#include <memory>

namespace kestovar::ui {

class VisualEffectView;

class HostingWindowController : public QObject {
    Q_OBJECT
public:
    // Takes the root widget into the window. `windowFlags` adds to Qt::Window.
    HostingWindowController(QWidget* rootView, Qt::WindowFlags windowFlags = {}, bool visualEffect = false,
                            QObject* parent = nullptr);
    ~HostingWindowController() override;

    QWidget* window() const { return window_.get(); }
    // The translucent background, none for an opaque window.
    VisualEffectView* effectView() const { return effectView_; }
    void showWindow();

private:
    std::unique_ptr<QWidget> window_;
    VisualEffectView* effectView_ = nullptr;
};

// Moves a window so that its frame is centred on its screen's available area.
void centerOnScreen(QWidget& window);

}  // namespace kestovar::ui
