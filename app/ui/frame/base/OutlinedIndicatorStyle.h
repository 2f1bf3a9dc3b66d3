#pragma once
// Fusion outlines its check boxes and radio buttons with a darker shade of the
// window colour, which vanishes on the dark field of a dark scheme. This proxy
// draws Fusion's indicators and strokes their edge again in a mix of the
// window and its text, which stands out on light and dark schemes alike.
#include <QProxyStyle>

namespace kestovar::ui {

class OutlinedIndicatorStyle final : public QProxyStyle {
    Q_OBJECT
public:
    explicit OutlinedIndicatorStyle(QStyle* base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The colour of the stroke for a palette.
    static QColor outlineColor(const QPalette& palette);
};

// Wraps the application's style when it is Fusion (other styles draw their own
// visible outlines); call once after the QApplication exists.
void installApplicationStyle();

}  // namespace kestovar::ui
