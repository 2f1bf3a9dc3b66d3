// The popover right to left, as an Arabic or Hebrew desktop shows it: the top
// bar, the application row's usage bar with its byte count and the forward
// chevron are the mirror images of their left-to-right selves; the byte count
// itself still reads left to right.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <string>

#include "app/ui/frame/host/MainHostViewController.h"
#include "app/ui/frame/host/UiStatusHostModel.h"
#include "app/ui/usage/root/MainView.h"
#include "app/ui/usage/root/RootListRows.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/DynamicProgressBar.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

// Where things are drawn, each in the coordinates of the part that holds it, and that part's width.
struct Placed {
    QRectF rect;
    double frameWidth = 0;
};

struct Popover {
    std::map<std::string, Placed> places;
    QImage chevron;
    QImage byteCount;
};

class PopoverDirectionTest : public test::UsageModelFixture {
protected:
    PopoverDirectionTest() {
        enter("firefox", "Firefox", 150000);
        enter("updates", "Software Updates", 50000);
    }
    ~PopoverDirectionTest() override {
        host.reset();
        QApplication::setLayoutDirection(Qt::LeftToRight);
        test::processAll();
    }

    // The popover as a desktop in that direction opens it.
    void open(Qt::LayoutDirection direction) {
        host.reset();
        QApplication::setLayoutDirection(direction);
        auto model = uiModel;
        host = std::make_unique<MainHostViewController>(
            std::make_shared<UiStatusHostModel>(uiModel),
            [model](const HostEnvironment& environment) -> QWidget* {
                return new MainView(model, environment.navigation, environment.reduceMotion,
                                    rootListRows(model, environment.navigation), OverlayActions{});
            },
            nullptr);
        host->resize(320, 433);
        host->show();
        advance(0.3);
        deliverRefresh();
        test::processAll();
    }
    RootLevelView& root() const { return *qobject_cast<MainView*>(host->mainView())->rootLevelView(); }
    RootBundleListRow* row(const std::string& key) const {
        return qobject_cast<RootBundleListRow*>(root().list()->rowOf(key));
    }

    Popover look(Qt::LayoutDirection direction) {
        open(direction);
        Popover shown;
        TopBarView& bar = *root().topBar();
        EXPECT_EQ(bar.layoutDirection(), direction);
        const auto inBar = [&](QWidget* widget) { return Placed{QRectF(widget->geometry()), double(bar.width())}; };
        shown.places["the switch"] = inBar(bar.masterSwitch());
        shown.places["the scheduler button"] = inBar(bar.schedulerButton());
        shown.places["the action menu"] = inBar(bar.actionMenu());
        shown.places["the total"] = inBar(bar.total()->parentWidget());

        RootBundleListRow* firefox = row("firefox");
        EXPECT_NE(firefox, nullptr);
        if (!firefox) return shown;
        auto* usage = firefox->findChild<DynamicProgressBar*>();
        EXPECT_NE(usage, nullptr);
        if (!usage) return shown;
        EXPECT_TRUE(usage->title().has_value());
        const QPointF origin = usage->mapTo(firefox, QPoint(0, 0));
        shown.places["the usage bar"] = Placed{usage->barRect().translated(origin), double(firefox->width())};
        shown.places["the byte count"] = Placed{usage->textRect().translated(origin), double(firefox->width())};
        shown.byteCount = usage->grab(usage->textRect().toAlignedRect()).toImage().convertToFormat(QImage::Format_ARGB32);
        ChevronButton& chevron = firefox->chevron();
        chevron.setConcealed(false);
        shown.places["the chevron"] = Placed{QRectF(chevron.geometry()), double(chevron.parentWidget()->width())};
        shown.chevron = chevron.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return shown;
    }

    std::unique_ptr<MainHostViewController> host;
};

QRectF mirrored(const Placed& placed) {
    const QRectF& r = placed.rect;
    return QRectF(placed.frameWidth - r.right(), r.top(), r.width(), r.height());
}

// The largest difference of any channel between two images of the same size.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            largest = std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
        }
    return largest;
}

TEST_F(PopoverDirectionTest, RightToLeftTheTopBarTheUsageBarItsByteCountAndTheChevronAreMirrored) {
    const Popover ltr = look(Qt::LeftToRight);
    const Popover rtl = look(Qt::RightToLeft);
    ASSERT_EQ(rtl.places.size(), 7u);
    for (const auto& [name, placed] : ltr.places) {
        const Placed& other = rtl.places.at(name);
        ASSERT_EQ(other.frameWidth, placed.frameWidth) << name;
        EXPECT_FALSE(placed.rect.isEmpty()) << name;
        EXPECT_EQ(other.rect, mirrored(placed)) << name << " is not mirrored";
    }
    // Left to right the switch leads on the left and the bar's value text follows the bar.
    EXPECT_LT(ltr.places.at("the switch").rect.left(), ltr.places.at("the action menu").rect.left());
    EXPECT_LT(ltr.places.at("the usage bar").rect.left(), ltr.places.at("the byte count").rect.left());

    // The chevron points the other way: its picture is the mirror image.
    ASSERT_FALSE(ltr.chevron.isNull());
    ASSERT_EQ(ltr.chevron.size(), rtl.chevron.size());
    ASSERT_GT(largestDifference(ltr.chevron, ltr.chevron.mirrored(true, false)), 100) << "a chevron that points";
    EXPECT_LE(largestDifference(rtl.chevron, ltr.chevron.mirrored(true, false)), 8);

    // The byte count moves but reads as before ("150 KB", not "KB 150").
    ASSERT_FALSE(ltr.byteCount.isNull());
    ASSERT_EQ(ltr.byteCount.size(), rtl.byteCount.size());
    EXPECT_LE(largestDifference(rtl.byteCount, ltr.byteCount), 8);
}

TEST_F(PopoverDirectionTest, RightToLeftTheLeftArrowKeyOpensWhatTheForwardChevronPointsAt) {
    struct Case {
        Qt::LayoutDirection direction;
        Qt::Key key;
        bool opens;
    };
    for (const Case& c : {Case{Qt::LeftToRight, Qt::Key_Right, true}, Case{Qt::LeftToRight, Qt::Key_Left, false},
                          Case{Qt::RightToLeft, Qt::Key_Left, true}, Case{Qt::RightToLeft, Qt::Key_Right, false}}) {
        QApplication::setLayoutDirection(c.direction);
        QWidget holder;
        auto* chevron = new ChevronButton(ChevronDirection::forward, &holder);
        QSignalSpy clicks(chevron, &QAbstractButton::clicked);
        QTest::keyClick(chevron, c.key);
        EXPECT_EQ(clicks.count(), c.opens ? 1 : 0) << (c.direction == Qt::RightToLeft ? "right to left, " : "")
                                                    << QKeySequence(c.key).toString().toStdString();
    }
}

}  // namespace
}  // namespace kestovar::ui
