// The five status icons on a light and a dark panel, and the scheduler
// clock in its three styles, as PNGs for a person to look at.
#include <QApplication>
#include <QDir>
#include <QPainter>

#include "app/ui/frame/status/DynamicClockImage.h"
#include "app/ui/frame/status/StatusIconArt.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

// Each cell is 44 pixels wide: a 32-pixel icon with a margin of 6 on both sides. The text colour
// contrasts with the panel, because the template icons take it while the coloured ones keep their
// own.
QImage iconStrip(bool dark) {
    const QColor panel = dark ? QColor(40, 40, 44) : QColor(236, 236, 236);
    const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
    constexpr int cell = 44;
    const StatusImage images[] = {StatusImage::menuIcon, StatusImage::menuIconDisabled, StatusImage::menuIconRed,
                                  StatusImage::menuIconLockdown, StatusImage::menuIconWarning};
    QImage strip(cell * 5, cell, QImage::Format_ARGB32_Premultiplied);
    strip.fill(panel);
    QPainter painter(&strip);
    for (int i = 0; i < 5; ++i) painter.drawImage(i * cell + 6, 6, renderStatusImage(images[i], 32, text));
    return strip;
}

// Three clocks of 64 pixels with four gaps of 8 make a width of 224, so the clocks start at 8, 80
// and 152. Only the plain one is given a time, 18:00 UTC.
QImage clocks() {
    constexpr int side = 64;
    QImage strip(side * 3 + 32, side + 16, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    const Date sixPm = Date::sinceUnixEpoch(1797249600 + 6 * 3600);
    const auto utc = Calendar::fixed("UTC");
    painter.drawImage(8, 8, DynamicClockImage::image(sixPm, ClockStyle::plain, side, side, *utc));
    painter.drawImage(side + 16, 8, DynamicClockImage::image(std::nullopt, ClockStyle::crossed, side, side, *utc));
    painter.drawImage(2 * side + 24, 8, DynamicClockImage::image(std::nullopt, ClockStyle::filled, side, side, *utc));
    return strip;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which chooses its platform when it is built; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/frame/");
    QDir().mkpath(dir);
    bool ok = iconStrip(false).save(dir + "status-icons-light.png");
    // The save stands to the left of the && so that it runs even after an earlier failure. One
    // failed picture is enough for exit code 1.
    ok = iconStrip(true).save(dir + "status-icons-dark.png") && ok;
    ok = clocks().save(dir + "scheduler-clock.png") && ok;
    return ok ? 0 : 1;
}
