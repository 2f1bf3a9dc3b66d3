#include "app/ui/frame/popover/PopoverWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/frame/base/AccessibleWindowRole.h"
#include "app/ui/frame/desktop/CompositorWatch.h"
#include "app/ui/frame/desktop/WindowShape.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

PopoverWindow::PopoverWindow(PopoverConfiguration configuration)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), configuration_(configuration) {
    // Before anything a screen reader could hear of: the first query makes the interface it keeps.
    registerAccessibleWindowClass(staticMetaObject);
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumSize(minimumWidth, minimumHeight);
    resize(minimumWidth, minimumHeight);
    setFocusPolicy(Qt::StrongFocus);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // What the window list and a screen reader call it.
    setWindowTitle(QString::fromStdString(localized("Kestovar", "Popover window title")));
    setAccessibleName(windowTitle());
    connect(&CompositorWatch::shared(), &CompositorWatch::activeChanged, this, [this] { updateShape(); });
    updateShape();
}

void PopoverWindow::updateShape() {
    composited_ = CompositorWatch::shared().active();
    if (composited_)
        clearMask();
    else
        setMask(roundedRectRegion(size(), configuration_.cornerRadius));
    clipContent();
    update();
}

void PopoverWindow::clipContent() {
    // Under a compositor nothing cuts the window, and a child that paints to its edge (a scroll bar running the
    // full height, a page's own fill) would square the rounded corners: the content is cut to the same shape.
    if (content_) content_->setMask(roundedRectRegion(size(), configuration_.cornerRadius));
}

void PopoverWindow::setContentWidget(QWidget* content) {
    if (!content || content == content_) return;
    if (content_) {
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    layout_->addWidget(content);
    clipContent();
}

void PopoverWindow::setStaysOnTop(bool onTop) {
    if (onTop == staysOnTop()) return;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    // In place: setWindowFlags would hide and show the window, and losing the focus
    // on the way would read as a click elsewhere and close the popover.
    overrideWindowFlags(flags);
    if (QWindow* handle = windowHandle()) handle->setFlags(flags);
}

void PopoverWindow::setBackgroundEffect(PopoverBackgroundEffect effect) {
    if (effect == effect_) return;
    effect_ = effect;
    update();
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!composited_) {
        // The mask gives the shape; what it keeps is drawn opaque, as nothing blends it.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), configuration_.cornerRadius, configuration_.cornerRadius);
    // Translucent while the effect is active, as the material looks behind a key window; plain otherwise.
    const bool active = effect_ == PopoverBackgroundEffect::active ||
                        (effect_ == PopoverBackgroundEffect::followsWindowActiveState && isActiveWindow());
    QColor fill = palette().color(QPalette::Window);
    fill.setAlpha(active ? 236 : 255);
    painter.fillPath(shape, fill);
}

void PopoverWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    emit dragStarted();
    // Wayland places windows itself: only the compositor can move this one.
    if (QGuiApplication::platformName().startsWith("wayland") && windowHandle() &&
        windowHandle()->startSystemMove())
        return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void PopoverWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - dragOffset_);
    emit dragged();
}

void PopoverWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    emit dragEnded();
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        emit escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        update();
        emit activeChanged(isActiveWindow());
    }
}

void PopoverWindow::enterEvent(QEnterEvent*) { emit mouseInsideChanged(true); }
void PopoverWindow::leaveEvent(QEvent*) { emit mouseInsideChanged(false); }
void PopoverWindow::moveEvent(QMoveEvent*) { emit moved(); }
void PopoverWindow::resizeEvent(QResizeEvent*) {
    if (!composited_) updateShape();
    else clipContent();
    emit resized();
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (windowHandle() && windowHandle() != watchedWindow_) {
        watchedWindow_ = windowHandle();
        connect(watchedWindow_, &QWindow::screenChanged, this, [this] { emit screenChanged(); });
    }
}

}  // namespace kestovar::ui
