#include "app/ui/frame/popover/MaskWindow.h"

#include <QEvent>
#include <QPainter>

#include "app/ui/frame/desktop/CompositorWatch.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

MaskWindow::MaskWindow(QWidget* owner)
    // A tool window of the owner: kept above it by the window manager, out of the task bar and window cycling.
    // Input-transparent at the window system too, so presses land on whatever lies under the mask.
    : QWidget(owner ? owner->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                                                    Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      owner_(owner ? owner->window() : nullptr) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // A window takes no palette from its parent unless told to: the shade is the owner's shadow colour.
    setAttribute(Qt::WA_WindowPropagation);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString::fromStdString(localized("Dimmed", "Window that dims another, screen reader")));
    // Qt drops the filter by itself when the mask goes first.
    if (owner_) owner_->installEventFilter(this);
    connect(&CompositorWatch::shared(), &CompositorWatch::activeChanged, this, [this] { followOwner(); });
    followOwner();
}

void MaskWindow::followOwner() {
    composited_ = CompositorWatch::shared().active();
    if (!owner_) return;
    // The frame, not only the client area: the owner's title bar is dimmed with it.
    setGeometry(owner_->frameGeometry());
    setVisible(composited_ && owner_->isVisible());
}

bool MaskWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowStateChange:
                followOwner();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MaskWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QColor shade = palette().color(QPalette::Shadow);
    shade.setAlphaF(dimming);
    painter.fillRect(rect(), shade);
}

}  // namespace kestovar::ui
