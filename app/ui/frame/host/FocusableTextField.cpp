/*
 * Keeps a line edit in step with two bindings, one for its text and one for whether it should hold
 * the focus. Typing writes into the text binding, and changes of either binding come back through
 * subscriptions that call update(). Escape is left to the parent or, with interceptCommands_,
 * resets both bindings from the main queue.
 */
#include "app/ui/frame/host/FocusableTextField.h"

#include <QKeyEvent>
#include <QPointer>

#include "app/ui/frame/base/AppearancePalette.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

FocusableTextField::FocusableTextField(Binding<std::string> text, Binding<bool> isResponder, bool interceptCommands,
                                       QWidget* parent)
    : QLineEdit(parent),
      text_(std::move(text)),
      isResponder_(std::move(isResponder)),
      interceptCommands_(interceptCommands) {
    setPlaceholderText(QString::fromStdString(localized("Search…", "Search bar placeholder")));
    useReadablePlaceholder(this);
    // Focus comes when asked for (or by a click), not with the window's first activation.
    setFocusPolicy(Qt::ClickFocus);
    // Every keystroke reaches the bound text at once.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& value) { text_.set(value.toStdString()); });
    QPointer<FocusableTextField> guard(this);
    text_.changes
        .sink([guard](const std::string&) {
            if (guard) guard->update();
        })
        .store(subscriptions_);
    isResponder_.changes
        .sink([guard](bool) {
            if (guard) guard->update();
        })
        .store(subscriptions_);
}

FocusableTextField::~FocusableTextField() { subscriptions_.clear(); }

void FocusableTextField::update() {
    const QString value = QString::fromStdString(text_.get());
    // setText moves the cursor to the end, so it runs only on a real difference; typed text that
    // comes back through the binding leaves the cursor alone. It does not emit textEdited, so
    // nothing is written back.
    if (text() != value) setText(value);
    const bool wanted = isResponder_.get();
    if (wanted && !didBecomeFirstResponder_) {
        if (window()->isVisible()) {
            window()->activateWindow();
            setFocus(Qt::OtherFocusReason);
        }
        // Set even when the window was hidden: that request counts as served, and focus is not
        // asked for again until isResponder has gone false and true once more.
        didBecomeFirstResponder_ = true;
    } else if (!wanted && didBecomeFirstResponder_) {
        clearFocus();
        didBecomeFirstResponder_ = false;
    }
}

void FocusableTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!interceptCommands_) {
        // Left to the owner (the popover's host closes the search bar or the popover).
        event->ignore();
        return;
    }
    event->accept();
    QPointer<FocusableTextField> guard(this);
    // The bindings are reset from the queue and not inside the key handler. The field may be gone
    // by then, hence the guard.
    DispatchQueue::main()->async([guard] {
        if (!guard) return;
        guard->isResponder_.set(false);
        guard->text_.set("");
    });
}

}  // namespace kestovar::ui
