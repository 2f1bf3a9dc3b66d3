#pragma once
// An application's icon with the row's colour controls applied: saturation
// (0 grey, 1 unchanged), brightness (added to each channel, −1 to 1) and opacity.
#include <QImage>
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
    template <class Make>
    void setIcon(const QString& key, const IconAppearance& look, Make make) {
        if (hasLook_ && key == key_ && look == look_) return;
        key_ = key;
        setIcon(make(), look);
    }
    const IconAppearance& appearance() const { return look_; }
    const QImage& shownImage() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString key_;
    QImage source_;
    QImage shown_;
    IconAppearance look_;
    bool hasLook_ = false;
};

}  // namespace kestovar::ui
