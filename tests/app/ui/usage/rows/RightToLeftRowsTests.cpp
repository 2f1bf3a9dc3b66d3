// The rows laid out right to left, as an Arabic or Hebrew desktop shows them: paths, addresses and figures with
// units draw the same glyphs in the same order as left to right (a reader of either sees "/usr/bin/mail" and
// "149 KB"), the process's number stands at the row's leading edge over its path, apart from the total.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>

#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/TrafficColumn.h"
#include "tests/app/ui/support/InkSupport.h"
#include "tests/app/ui/usage/rows/UsageModelFixture.h"

namespace kestovar::ui {
namespace {

using test::ink;
using test::inkBounds;
using test::inkDifference;

// Below this share of differing pixels two cuts show the same text (antialiasing at another sub-pixel place);
// the same glyphs in another order differ in a third or more.
constexpr double kSameText = 0.05;

// The whole application in one direction, as Qt's -reverse or a right-to-left language sets it (text without a
// letter of either direction, such as "[::1]:443", takes the application's).
struct ApplicationDirection {
    explicit ApplicationDirection(Qt::LayoutDirection direction) { QGuiApplication::setLayoutDirection(direction); }
    ~ApplicationDirection() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
};

// An ElidedLabel in a window of the given direction, wide enough for its text.
QImage labelInk(const QString& text, Qt::LayoutDirection direction) {
    ApplicationDirection application(direction);
    QWidget window;
    window.setLayoutDirection(direction);
    window.resize(420, 30);
    ElidedLabel label(&window);
    label.setLeftToRight(true);
    label.setText(text);
    label.setGeometry(0, 0, 420, 30);
    window.show();
    return ink(label);
}

TEST(RightToLeftTextTest, PathsAndAddressesKeepTheirOrder) {
    const QString texts[] = {"/usr/lib/firefox/firefox", "[2001:db8::42]:443", "203.0.113.7:8080", "[::1]:443",
                             "/opt/x y/run"};
    for (const QString& text : texts) {
        const QImage leftToRight = labelInk(text, Qt::LeftToRight);
        const QImage rightToLeft = labelInk(text, Qt::RightToLeft);
        ASSERT_FALSE(leftToRight.isNull()) << text.toStdString();
        const double difference = inkDifference(leftToRight, rightToLeft);
        EXPECT_LT(difference, kSameText) << text.toStdString();
    }
}

TEST(RightToLeftTextTest, APathStandsAtTheLeadingEdge) {
    ApplicationDirection application(Qt::RightToLeft);
    QWidget window;
    window.setLayoutDirection(Qt::RightToLeft);
    ElidedLabel label(&window);
    label.setLeftToRight(true);
    label.setText("/usr/bin/mail");
    label.setGeometry(0, 0, 400, 30);
    window.resize(400, 30);
    window.show();
    const QRect bounds = inkBounds(test::drawn(label));
    EXPECT_GT(bounds.left(), 200) << "at the right, where a right-to-left row begins";
}

class RightToLeftRowsTest : public test::UsageModelFixture {};

TEST_F(RightToLeftRowsTest, AProcessRowsNumberStandsApartFromItsTotalWhichReadsAsAFigureWithItsUnit) {
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 4100);
    enterFlow(4100, "imap.example.com", 149 * 1000, 10);
    auto process = std::static_pointer_cast<PresentationProcess>(model->processMap.at(4100));
    process->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
    process->synchronize();

    auto totalInk = [&](Qt::LayoutDirection direction, QRect* pidInRow, QRect* totalInRow, int* rowWidth) {
        ApplicationDirection application(direction);
        QWidget window;
        window.setLayoutDirection(direction);
        ProcessListRow row(context, process, &window);
        row.setGeometry(0, 0, 360, ProcessListRow::kRowHeight);
        window.resize(360, ProcessListRow::kRowHeight);
        window.show();
        QLabel* pid = nullptr;
        QLabel* total = nullptr;
        for (QLabel* label : row.findChildren<QLabel*>()) {
            if (label->text() == row.pidText()) pid = label;
            if (label->accessibleName() == row.totalText() && !row.totalText().isEmpty()) total = label;
        }
        EXPECT_NE(pid, nullptr);
        EXPECT_NE(total, nullptr);
        if (!pid || !total) return QImage();
        *pidInRow = inkBounds(test::drawn(*pid)).translated(pid->mapTo(&row, QPoint(0, 0)));
        *totalInRow = inkBounds(test::drawn(*total)).translated(total->mapTo(&row, QPoint(0, 0)));
        *rowWidth = row.width();
        return ink(*total);
    };
    QRect pid, total;
    int width = 0;
    const QImage leftToRight = totalInk(Qt::LeftToRight, &pid, &total, &width);
    EXPECT_LT(pid.left(), 8) << "left to right the number begins the row";
    QRect pidRtl, totalRtl;
    const QImage rightToLeft = totalInk(Qt::RightToLeft, &pidRtl, &totalRtl, &width);
    EXPECT_GT(pidRtl.right(), width - 8) << "right to left the number begins the row at the right";
    EXPECT_GT(pidRtl.left() - totalRtl.right(), 40) << "the number is no neighbour of the total";
    EXPECT_LT(inkDifference(leftToRight, rightToLeft), kSameText) << "\"149 KB\", not \"KB 149\"";
}

TEST_F(RightToLeftRowsTest, TrafficFiguresReadWithTheirUnits) {
    auto figures = [](Qt::LayoutDirection direction) {
        ApplicationDirection application(direction);
        QWidget window;
        window.setLayoutDirection(direction);
        TrafficColumn column(false, &window);
        column.setBytes(149 * 1000, 2500 * 1000);
        column.setGeometry(0, 0, 120, 40);
        window.resize(120, 40);
        window.show();
        // The figures' column only: the arrows change sides.
        QLabel* upload = nullptr;
        for (QLabel* label : column.findChildren<QLabel*>())
            if (label->accessibleName() == column.uploadText()) upload = label;
        return upload ? ink(*upload) : QImage();
    };
    const QImage leftToRight = figures(Qt::LeftToRight);
    ASSERT_FALSE(leftToRight.isNull());
    EXPECT_LT(inkDifference(leftToRight, figures(Qt::RightToLeft)), kSameText);
}

}  // namespace
}  // namespace kestovar::ui
