#pragma once
// One line of text from outside (names, domains, addresses, paths), always
// drawn as plain text and elided to the width it gets. Redacted, it draws a
// bar of the text's size in place of the text and tells nothing of it.
#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // What a screen reader and the screen show; empty while redacted.
    QString shownText() const;
    void setElideMode(Qt::TextElideMode mode);
    // The last characters that are never elided (an endpoint's port): when the
    // text is too wide, what comes before them is elided in its middle. 0: none.
    void setKeptEnd(int characters);
    // The text as drawn at the label's width now, elided where it does not fit.
    QString displayedText() const;
    void setRedacted(bool redacted);
    bool redacted() const { return redacted_; }
    // A role of the palette mixed towards the window: the secondary colour.
    void setSecondary(bool secondary);
    void setAlignment(Qt::Alignment alignment);
    // Drawn as left-to-right text (a path, an address) at the label's leading edge, whatever the layout's
    // direction; the text itself, and what a screen reader gets, stays as set.
    void setLeftToRight(bool leftToRight);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void textChanged();

    QString text_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    int keptEnd_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool redacted_ = false;
    bool secondary_ = false;
    bool leftToRight_ = false;
};

}  // namespace kestovar::ui
