#pragma once
// Keeps a scrolled list where the user left it. The vertical offset lives in a
// value its owner keeps (a two-way binding): every scroll the user makes while
// the list is on screen is written there, and the list is put back there each
// time it comes on screen again (a details page popped, the popover reopened)
// and whenever its length allows again what it had to give up: a list that
// emptied for a moment (a new model from the filter, a search that matched
// nothing) and fills again opens where it was, not at its top. A list that is
// shorter or off screen moves without touching the kept offset.
#include <QObject>
#include <QPointer>

#include "app/ui/frame/base/Binding.h"

class QAbstractScrollArea;
class QScrollBar;

namespace kestovar::ui {

class ScrollOffsetKeeper final : public QObject {
    Q_OBJECT
public:
    ScrollOffsetKeeper(QAbstractScrollArea* scroll, Binding<int> offset);

    // Puts the list at the kept offset, as far as its length reaches now.
    void restore();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void valueChanged(int value);
    void rangeChanged(int minimum, int maximum);
    QScrollBar* bar() const;

    QPointer<QAbstractScrollArea> scroll_;
    Binding<int> offset_;
    bool restoring_ = false;
    // The range shrank below the value: the move that follows is the bar's, not the user's.
    bool clamping_ = false;
};

}  // namespace kestovar::ui
