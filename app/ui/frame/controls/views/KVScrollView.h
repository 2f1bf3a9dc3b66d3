#pragma once
// A scroll area that tells its delegate when the background it draws must be
// redone: on a new size, palette or style, and when it comes to a screen of
// another device pixel ratio (also the first time it is shown).
#include <QScrollArea>

namespace kestovar::ui {

class KVScrollViewDelegate;

class KVScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit KVScrollView(QWidget* parent = nullptr);

    // Not owned; clear it before the delegate goes away.
    void setDelegate(KVScrollViewDelegate* delegate) { delegate_ = delegate; }
    KVScrollViewDelegate* delegate() const { return delegate_; }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateBackground();
    void reportScale();

    KVScrollViewDelegate* delegate_ = nullptr;
    // The ratio last reported; 0 until the first report.
    double reportedScale_ = 0;
};

}  // namespace kestovar::ui
