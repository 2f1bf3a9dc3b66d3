/*
 * Builds a plain demo page: a title, a wrapped text and two buttons, one for the controls gallery
 * and one to quit. The page comes back without a parent, so the caller has to take ownership; the
 * labels and buttons become its children through the layout.
 */
#include "app/ui/frame/demo/PlaceholderPage.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/frame/controls/forms/HostingWindowController.h"
#include "app/ui/frame/controls/gallery/ControlsGalleryPage.h"

namespace kestovar::ui::demo {

QWidget* makePlaceholderPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 6, 16, 16);
    auto* title = new QLabel("Kestovar");
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    title->setFixedHeight(42);
    auto* body = new QLabel("Placeholder page.\n\nDrag the popover away from the icon to detach it, "
                            "bring it back to attach it. Escape closes it.");
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The shared controls in a window of their own, as onboarding and About host their views.
    auto* gallery = new QPushButton("Controls gallery");
    QObject::connect(gallery, &QPushButton::clicked, page, [page] {
        static QPointer<HostingWindowController> window;
        // The pointer is static, so pages share one gallery window. It turns null when that window
        // is destroyed, and the next click then builds a new one; otherwise the existing window is
        // shown again.
        if (!window) window = new HostingWindowController(new ControlsGalleryPage, {}, false, qApp);
        window->showWindow();
    });
    auto* quit = new QPushButton("Quit");
    QObject::connect(quit, &QPushButton::clicked, qApp, &QApplication::quit);
    layout->addWidget(title);
    // The stretch of 1 gives the text the spare height and so keeps the buttons at the bottom.
    layout->addWidget(body, 1);
    layout->addWidget(gallery, 0, Qt::AlignLeft);
    layout->addWidget(quit, 0, Qt::AlignRight);
    return page;
}

}  // namespace kestovar::ui::demo
