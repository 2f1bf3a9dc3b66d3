#pragma once
// A window that dims another: it lies over its owner window, covering the
// owner's whole frame, and darkens what it covers with the palette's shadow
// colour at 40 %. Every press, move and key goes through it to what lies
// below (the window system is told it takes no input, and it never takes the
// focus). It follows the owner as the owner moves and resizes, shows and hides
// with it, goes when the owner goes, and is released when it is closed.
//
// Without a compositor nothing blends a translucent window with what lies
// under it: the mask would be a black sheet hiding the owner. It stays hidden
// then, and comes back as soon as a compositor starts.
#include <QPointer>
#include <QWidget>

namespace kestovar::ui {

class MaskWindow final : public QWidget {
    Q_OBJECT
public:
    // How much of the shadow colour covers what lies under the mask.
    static constexpr double dimming = 0.4;

    // The mask follows `owner`'s window and is deleted with it.
    explicit MaskWindow(QWidget* owner);

    QWidget* owner() const { return owner_; }
    // Whether a compositor blends it; without one it stays hidden.
    bool composited() const { return composited_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followOwner();

    QPointer<QWidget> owner_;
    bool composited_ = true;
};

}  // namespace kestovar::ui
