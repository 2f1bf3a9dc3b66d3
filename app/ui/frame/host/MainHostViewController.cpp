/*
 * Hosts the popover's main view and ties its time on screen to the status model. The constructor
 * makes the navigation model, hands it on with the status model and the reduce-motion publisher,
 * and leaves the resulting view hidden. Show and hide events then inform the models and switch the
 * view, in mirrored order. Keys are offered to the status model first; a plain Escape it does not
 * take ends in cancelOperation.
 */
#include "app/ui/frame/host/MainHostViewController.h"

#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/frame/host/PlaceholderRootView.h"
#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"

namespace kestovar::ui {
namespace {

const Logger& mainHostViewControllerLog() {
    static const Logger log("MainHostViewController");
    return log;
}

}  // namespace

MainHostViewController::MainHostViewController(std::shared_ptr<HostStatusModel> uiStatusModel,
                                               MainViewFactory makeMainView, QWidget* parent,
                                               AnyPublisher<bool> reduceMotion)
    : QWidget(parent), uiStatusModel_(std::move(uiStatusModel)), mainViewNavModel_(std::make_shared<NavigationModel>()) {
    // A plain QWidget has no focus policy; without this one neither a click nor Tab would give it
    // the focus.
    setFocusPolicy(Qt::StrongFocus);
    // It holds the keyboard while the popover is open: a screen reader names it as the popover.
    setAccessibleName(QString::fromStdString(localized("Kestovar", "Popover content accessibility label")));
    setAccessibleDescription(QString::fromStdString(
        localized("Applications and their network use", "Popover content accessibility help")));
    // The environment is a local object, so a factory must copy what its view keeps, not store a
    // reference to it. The status model inside is a plain reference, kept alive by this
    // controller's share.
    const HostEnvironment environment{*uiStatusModel_, mainViewNavModel_, reduceMotion};
    if (makeMainView) {
        // The factory must not return null: the view is used below without a test.
        mainView_ = makeMainView(environment);
    } else {
        auto* placeholder = new PlaceholderRootView(*uiStatusModel_, mainViewNavModel_);
        // The publisher may send after the container is gone, so the callback holds only a weak
        // pointer.
        QPointer<NavContainer> container(placeholder->container());
        placeholderReduceMotion_ = reduceMotion.sink([container](bool reduce) {
            if (container) container->setReduceMotion(reduce);
        });
        mainView_ = placeholder;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mainView_);
    // Shown only after the models know the content is on screen (see showEvent).
    mainView_->hide();
}

MainHostViewController::~MainHostViewController() {
    // The child views are deleted later, by the QWidget base, so the subscription ends while the
    // container still exists.
    placeholderReduceMotion_.cancel();
    mainHostViewControllerLog().info("MainHostViewController deinit");
}

void MainHostViewController::setPresented(bool presented) {
    uiStatusModel_->setPresented(presented);
    uiStatusModel_->setPresentationModelPresented(presented);
}

void MainHostViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored. They
    // do not count as opening or closing, so the models are not told.
    if (event->spontaneous()) return;
    setPresented(true);
    mainView_->show();
}

void MainHostViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // The view is hidden first, so it is already off the screen when the models hear that it is
    // gone.
    mainView_->hide();
    setPresented(false);
}

KeyPress MainHostViewController::keyPressOf(const QKeyEvent& event) {
    KeyPress key;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    key.command = modifiers.testFlag(Qt::ControlModifier);
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    key.option = modifiers.testFlag(Qt::AltModifier);
    const int code = event.key();
    // Printable keys by their key code: with Control down the event's text is a control character.
    if (code >= Qt::Key_A && code <= Qt::Key_Z) {
        // Key_F lies 5 after Key_A, so Control+F gives "f", and with Shift also down "F".
        key.charactersIgnoringModifiers = std::string(1, static_cast<char>((key.shift ? 'A' : 'a') + (code - Qt::Key_A)));
    } else if (code >= Qt::Key_Space && code <= Qt::Key_AsciiTilde) {
        // In this range Qt's key codes equal ASCII, so the cast is enough: Key_Comma gives ",".
        // Keys outside it, such as the arrows, leave the string empty.
        key.charactersIgnoringModifiers = std::string(1, static_cast<char>(code));
    }
    return key;
}

void MainHostViewController::keyPressEvent(QKeyEvent* event) {
    if (uiStatusModel_->handleKeyDown(keyPressOf(*event))) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainHostViewController::cancelOperation() {
    // One call does one step: while the search bar is displayed, it is hidden and no close request
    // is sent.
    if (!uiStatusModel_->searchBarDisplayed().get()) {
        closeParentSubject_.send(std::monostate{});
        return;
    }
    uiStatusModel_->hideSearchBar();
}

}  // namespace kestovar::ui
