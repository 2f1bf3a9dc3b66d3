#pragma once
// An application's icon with the row's colour controls applied: saturation
// (0 grey, 1 unchanged), brightness (added to each channel, −1 to 1) and opacity.
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include "app/ui/usage/rows/RowLogic.h"

namespace kestovar::ui {

QImage iconWithAppearance(const QImage& icon, const IconAppearance& look);

// Draws an icon image scaled into its fixed square.
class AppIconView : public QWidget {
public:
    explicit AppIconView(int side, QWidget* parent = nullptr);
    void setIcon(const QImage& image, const IconAppearance& look);
    // Makes the image only when the key (what the image is of) or the look changed:
    // rows refresh many times a second and the icon seldom changes.
    // `eased`: a new look of the same icon eases in and out from the look drawn now (the
    // application allowed or blocked); a new icon is drawn at once.
    template <class Make>
    void setIcon(const QString& key, const IconAppearance& look, Make make, bool eased = false) {
        if (hasLook_ && key == key_ && look == look_) return;
        if (eased && hasLook_ && key == key_) {
            easeTo(look);
            return;
        }
        key_ = key;
        setIcon(make(), look);
    }
    // Where the look is going, and the look drawn now (between the two while it eases).
    const IconAppearance& appearance() const { return look_; }
    const IconAppearance& drawnAppearance() const { return drawn_; }
    const QImage& shownImage() const { return shown_; }
    QVariantAnimation& easing() { return easing_; }
    // Ends a running ease where it was going.
    void finish();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void easeTo(const IconAppearance& look);
    void draw(const IconAppearance& look);

    QString key_;
    QImage source_;
    QImage shown_;
    IconAppearance look_;
    IconAppearance drawn_;
    IconAppearance easedFrom_;
    QVariantAnimation easing_;
    bool hasLook_ = false;
};

}  // namespace kestovar::ui
