#include "app/ui/preferences/window/PreferencesWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyle>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/ui/frame/base/AccessibleWindowRole.h"
#include "app/ui/frame/base/UserToggle.h"
#include "app/ui/preferences/pane/PreferencePane.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

bool hasFixedSize(const QWidget* pane) { return pane->minimumSize() == pane->maximumSize(); }

// A pane with a fixed size keeps it; any other is given what its layout asks for.
QSize paneSizeOf(const QWidget* pane) {
    if (hasFixedSize(pane)) return pane->minimumSize();
    return pane->sizeHint().expandedTo(pane->minimumSizeHint());
}

// Less than this the pane is not squeezed: it scrolls.
QSize paneMinimumOf(const QWidget* pane) {
    if (hasFixedSize(pane)) return pane->minimumSize();
    return pane->minimumSizeHint().expandedTo(pane->minimumSize());
}

// What the pane needs at `width`: a text that wraps needs more lines where it is narrower.
QSize paneNeedAt(QWidget* pane, int width) {
    QSize need = paneMinimumOf(pane);
    if (pane->hasHeightForWidth()) need.setHeight(std::max(need.height(), pane->heightForWidth(width)));
    return need;
}

// Before the window manager has framed the window its title bar and borders are unknown: room for
// those of a usual one.
constexpr QSize kAssumedDecoration(16, 48);

}  // namespace

PreferencesWindow::PreferencesWindow(std::vector<PreferencePane*> panes, const QString& title,
                                     std::optional<QString> selectedIdentifier, QWidget* parent)
    : QWidget(parent, Qt::Window), panes_(std::move(panes)) {
    // A screen reader announces it as the window it is, not as a nameless filler.
    registerAccessibleWindowClass(staticMetaObject);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(title);
    setAccessibleName(title);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar_ = toolbar;
    toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
    toolbar->setAccessibleName(
        QString::fromStdString(localized("Preference panes", "Accessible name of the preferences window's toolbar")));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(2);
    row->addStretch(1);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("PreferencesStack"));
    // A pane taller or wider than the screen's free area scrolls rather than being squeezed.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("PreferencesScrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Tab goes from the toolbar straight into the pane; the area still scrolls to the control Tab reaches.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // A pane whose controls come to need more room (its contents loaded, a larger font) gets it.
    stack_->installEventFilter(this);

    int number = 0;
    for (PreferencePane* pane : panes_) {
        ++number;
        auto* button = new QToolButton(toolbar);
        button->setObjectName(pane->identifier());
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(pane->toolbarImage());
        button->setIconSize(QSize(32, 32));
        button->setText(pane->toolbarLabel());
        button->setAccessibleName(pane->toolbarLabel());
        // Not in an exclusive group: there only the checked button takes Tab.
        button->setFocusPolicy(Qt::StrongFocus);
        if (number <= 9) button->setToolTip(QStringLiteral("%1 (%2)").arg(pane->toolbarLabel(),
                                                      QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + number))
                                                          .toString(QKeySequence::NativeText)));
        row->addWidget(button);
        buttons_.push_back(button);
        const QString identifier = pane->identifier();
        // A click, Space and a screen reader's Toggle (which flips the button without a click) alike: the
        // pane is chosen, and the buttons show the pane that is shown.
        onUserToggle(button, this, [this, identifier](bool) {
            if (!selectPane(identifier)) checkButtonOfCurrentPane();
        });
        if (number <= 9) {
            auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + number)), this);
            // From the keyboard the keyboard follows: left on the toolbar it would have to Tab over every pane button.
            connect(shortcut, &QShortcut::activated, this, [this, identifier] { selectPane(identifier, true); });
        }
        stack_->addWidget(pane);
    }
    row->addStretch(1);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule_ = rule;
    scroll_->setWidget(stack_);
    column->addWidget(toolbar);
    column->addWidget(rule);
    column->addWidget(scroll_, 1);

    // Toolbar first, then the shown pane's controls.
    for (size_t i = 1; i < buttons_.size(); ++i) setTabOrder(buttons_[i - 1], buttons_[i]);

    // Every binding of the platform's Close, and Ctrl+W where that is not one of them.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    if (!closeKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_W))) closeKeys.append(QKeySequence(Qt::CTRL | Qt::Key_W));
    auto* closeShortcut = new QShortcut(this);
    closeShortcut->setKeys(closeKeys);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    PreferencePane* first = selectedIdentifier ? paneWithIdentifier(*selectedIdentifier) : nullptr;
    if (!first && !panes_.empty()) first = panes_.front();
    if (first) showPane(first);
}

PreferencesWindow::~PreferencesWindow() = default;

PreferencePane* PreferencesWindow::paneWithIdentifier(const QString& identifier) const {
    for (PreferencePane* pane : panes_)
        if (pane->identifier() == identifier) return pane;
    return nullptr;
}

QToolButton* PreferencesWindow::toolbarButton(const QString& identifier) const {
    for (size_t i = 0; i < panes_.size(); ++i)
        if (panes_[i]->identifier() == identifier) return buttons_[i];
    return nullptr;
}

bool PreferencesWindow::selectPane(const QString& identifier) { return selectPane(identifier, false); }

bool PreferencesWindow::selectPane(const QString& identifier, bool focusPane) {
    PreferencePane* target = paneWithIdentifier(identifier);
    if (!target || asking_) return false;
    if (target == current_) {
        checkButtonOfCurrentPane();
        if (focusPane) focusIntoCurrentPane();
        return true;
    }
    if (!current_) {
        showPane(target, focusPane);
        return true;
    }
    asking_ = true;
    QPointer<PreferencesWindow> guard(this);
    QPointer<PreferencePane> wanted(target);
    current_->commitEditing([guard, wanted, focusPane](bool mayLeave) {
        if (!guard) return;
        guard->asking_ = false;
        if (mayLeave && wanted)
            guard->showPane(wanted, focusPane);
        else
            guard->checkButtonOfCurrentPane();
    });
    return true;
}

void PreferencesWindow::showPane(PreferencePane* pane, bool focusPane) {
    PreferencePane* previous = current_;
    pane->paneWillAppear();
    current_ = pane;
    stack_->setCurrentWidget(pane);
    fitToCurrentPane();
    checkButtonOfCurrentPane();
    if (previous) previous->paneDidDisappear();
    if (focusPane) focusIntoCurrentPane();
}

void PreferencesWindow::focusIntoCurrentPane() {
    if (!current_) return;
    // The pane's first control that Tab would reach, in the window's own tab order.
    for (QWidget* candidate = current_->nextInFocusChain(); candidate != current_;
         candidate = candidate->nextInFocusChain()) {
        if (current_->isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus) &&
            !candidate->focusProxy() && candidate->isEnabled() && candidate->isVisibleTo(current_)) {
            candidate->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
    // A pane without a control holds the keyboard itself, off the toolbar.
    current_->setFocus(Qt::ShortcutFocusReason);
}

void PreferencesWindow::checkButtonOfCurrentPane() {
    for (size_t i = 0; i < panes_.size(); ++i) showChecked(buttons_[i], panes_[i] == current_);
}

bool PreferencesWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stack_ && event->type() == QEvent::LayoutRequest && current_) {
        const QSize before = stack_->minimumSize();
        boundStackToCurrentPane();
        // Its controls came to need more than the window gives (a notice that wraps over several lines, a
        // larger font): the window grows as far as the screen lets it, and scrolls the pane beyond that.
        const QSize area = scroll_->maximumViewportSize();
        const QSize need = paneNeedAt(current_, area.width());
        const bool changed = stack_->minimumSize() != before || paneSizeOf(current_) != paneWanted_;
        if (changed && (need.width() > area.width() || need.height() > area.height()))
            fitToCurrentPane();
        else
            showScrollBarsIfNeeded();
    }
    return QWidget::eventFilter(watched, event);
}

void PreferencesWindow::boundStackToCurrentPane() {
    // The stack asks for the shown pane's needs only, not for the largest of all panes.
    stack_->setMinimumSize(paneMinimumOf(current_));
    stack_->setMaximumSize(hasFixedSize(current_) ? paneSizeOf(current_) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void PreferencesWindow::fitToCurrentPane() {
    if (!current_) return;
    const QSize pane = paneSizeOf(current_);
    boundStackToCurrentPane();
    const int chrome = toolbar_->sizeHint().height() + rule_->sizeHint().height();
    const QSize wanted(std::max(toolbar_->sizeHint().width(), pane.width()), chrome + pane.height());
    QSize size = wanted;
    if (const QScreen* display = screen()) {
        const QSize decoration =
            frameGeometry().size() != geometry().size() ? frameGeometry().size() - geometry().size() : kAssumedDecoration;
        const QSize room = display->availableGeometry().size() - decoration;
        size = wanted.boundedTo(room);
        // Too low for the pane: a vertical scroll bar takes room beside it, not from it.
        if (size.height() < wanted.height())
            size.setWidth(std::min(room.width(), wanted.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
    }
    paneWanted_ = pane;
    resize(size);
    showScrollBarsIfNeeded();
    keepOnScreen();
}

void PreferencesWindow::showScrollBarsIfNeeded() {
    // Where the area holds what the pane needs at its width it needs none; left to itself the area may keep
    // those it showed while the window was still smaller. Otherwise they come as needed: never a pane that
    // goes on under the window's edge out of reach.
    const QSize area = scroll_->maximumViewportSize();
    const QSize need = current_ ? paneNeedAt(current_, area.width()) : QSize();
    const bool fits = area.width() >= need.width() && area.height() >= need.height();
    const Qt::ScrollBarPolicy policy = fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    scroll_->setHorizontalScrollBarPolicy(policy);
    scroll_->setVerticalScrollBarPolicy(policy);
}

void PreferencesWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (current_) showScrollBarsIfNeeded();
}

void PreferencesWindow::keepOnScreen() {
    const QScreen* display = screen();
    // Not framed yet: the window manager places it within the free area itself, frame and all; a position
    // asked for now would be taken for the window without its frame.
    if (!display || !isVisible() || frameGeometry().size() == geometry().size()) return;
    const QRect area = display->availableGeometry();
    QRect frame = frameGeometry();
    if (area.contains(frame)) return;
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    move(frame.topLeft());
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Polished for the screen only now (the desktop's style and font): sized again from what the pane asks.
    if (!event->spontaneous()) fitToCurrentPane();
}

void PreferencesWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange) return;
    for (size_t i = 0; i < panes_.size(); ++i) buttons_[i]->setIcon(panes_[i]->toolbarImage());
}

bool PreferencesWindow::focusNextPrevChild(bool next) {
    // Qt hands the keyboard of a control being disabled on to the next control of the window. From
    // the shown pane's last control that is the toolbar's first pane button, which then wears the
    // keyboard's frame as if its pane were chosen. Only the user's own Tab goes to the toolbar.
    QWidget* from = focusWidget();
    if (!from || from->isEnabled() || !current_ || !current_->isAncestorOf(from))
        return QWidget::focusNextPrevChild(next);
    for (QWidget* candidate = next ? from->nextInFocusChain() : from->previousInFocusChain(); candidate != from;
         candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain()) {
        if (current_->isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus) &&
            !candidate->focusProxy() && candidate->isEnabled() && candidate->isVisibleTo(current_)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Nothing else in the pane takes the keyboard: the pane keeps it, unmarked, until the user moves it.
    current_->setFocus(Qt::OtherFocusReason);
    return focusWidget() != from;
}

void PreferencesWindow::closeAsking(std::function<void(bool closed)> done) {
    if (asking_) {
        done(false);
        return;
    }
    if (!current_) {
        closeAllowed_ = true;
        close();
        done(true);
        return;
    }
    asking_ = true;
    QPointer<PreferencesWindow> guard(this);
    current_->commitEditing([guard, done = std::move(done)](bool mayLeave) {
        // Gone meanwhile (closed some other way): nothing holds the caller back any more.
        if (!guard) {
            done(true);
            return;
        }
        guard->asking_ = false;
        if (!mayLeave) {
            done(false);
            return;
        }
        guard->closeAllowed_ = true;
        guard->close();
        done(true);
    });
}

void PreferencesWindow::closeWithoutAsking() {
    closeAllowed_ = true;
    close();
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    if (closeAllowed_ || !current_) {
        if (current_) current_->paneDidDisappear();
        event->accept();
        return;
    }
    event->ignore();
    if (asking_) return;
    asking_ = true;
    // An answer given at once decides this close event; a later one closes anew.
    auto answeredAtOnce = std::make_shared<std::optional<bool>>();
    auto stillInEvent = std::make_shared<bool>(true);
    QPointer<PreferencesWindow> guard(this);
    current_->commitEditing([guard, answeredAtOnce, stillInEvent](bool mayLeave) {
        if (!guard) return;
        guard->asking_ = false;
        if (*stillInEvent) {
            *answeredAtOnce = mayLeave;
            return;
        }
        if (!mayLeave) return;
        guard->closeAllowed_ = true;
        guard->close();
    });
    *stillInEvent = false;
    if (answeredAtOnce->value_or(false)) {
        closeAllowed_ = true;
        current_->paneDidDisappear();
        event->accept();
    }
}

}  // namespace kestovar::ui
