#pragma once
// What every pane offers the preferences window: its identifier, toolbar label
// and image, help anchor, and the moments it is shown and hidden. A pane with
// an edit in progress may hold the window back: commitEditing() answers
// through `done`, at once or after asking the user (a window-modal sheet), and
// the window switches panes or closes only on true.
#include <QIcon>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace kestovar::ui {

class PreferencePane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual QString identifier() const = 0;
    virtual QString toolbarLabel() const = 0;
    virtual QIcon toolbarImage() const = 0;
    // The anchor its help button opens in the help book.
    virtual QString helpAnchor() const = 0;

    // Before the window shows another pane or closes. The default lets it go at once.
    virtual void commitEditing(std::function<void(bool mayLeave)> done) { done(true); }
    virtual void paneWillAppear() {}
    virtual void paneDidDisappear() {}
    // The Profiles pane selects this profile once its list is loaded; the others ignore it.
    virtual void preselectProfile(std::int64_t) {}

    // At least the size the pane was drawn for, more where its controls need it (a larger font).
    QSize sizeHint() const override { return QWidget::sizeHint().expandedTo(preferredSize_); }

protected:
    // The size the window gives the pane where the screen has room. Less is fine down to what the
    // controls need (minimumSizeHint); below that the window scrolls the pane.
    void setPreferredSize(QSize size) {
        preferredSize_ = size;
        updateGeometry();
    }

private:
    QSize preferredSize_;
};

}  // namespace kestovar::ui
