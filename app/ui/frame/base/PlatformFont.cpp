#include "app/ui/frame/base/PlatformFont.h"

#include <QGuiApplication>

namespace kestovar::ui {

double platformPointSize(double designPoints) {
    const double base = QGuiApplication::font().pointSizeF();
    return (base > 0 ? base : 10.0) * designPoints / kDesignSystemPointSize;
}

QFont platformFont(double designPoints, bool bold) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(platformPointSize(designPoints));
    if (bold) font.setBold(true);
    return font;
}

}  // namespace kestovar::ui
