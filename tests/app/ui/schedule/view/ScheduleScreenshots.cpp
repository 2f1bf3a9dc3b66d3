// Renders the week view for a person to look at: a working week as a range,
// an every-day off period with its bands, single periods with and without a
// profile, a selection and the present time's line, at three zooms, in the
// light and the dark palette (and the middle zoom at twice the scale).
#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/view/ScheduleView.h"
#include "app/ui/schedule/view/WeekHeaderView.h"
#include "tests/app/ui/schedule/view/ScheduleViewTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

ActivationPeriod shotPeriod(int day, double startHours, double hours, std::optional<std::int64_t> profile,
                            int repeat = 0, bool off = false) {
    ActivationPeriod p = test::viewTestPeriod(day, startHours, hours, profile);
    p.repeatType = repeat;
    p.activationType = off ? 1 : 0;
    return p;
}

void fillShotWeek(test::ListScheduleSource& source) {
    source.profiles[1] = {"Work", ScheduleColor{0.16, 0.45, 0.85, 1}};
    source.profiles[2] = {"Home <b>bold</b>", ScheduleColor{0.85, 0.45, 0.12, 1}};
    source.profiles[3] = {"___KVNoProfile", ScheduleColor{0.45, 0.65, 0.2, 1}};
    // Monday to Friday 09:00 to 17:00 as one range.
    for (int day = 2; day <= 6; ++day) source.periods.push_back(shotPeriod(day, 9, 8, 1, 2));
    // Every day 22:00 to midnight: the filter forced off.
    for (int day = 1; day <= 7; ++day) source.periods.push_back(shotPeriod(day, 22, 2, std::nullopt, 1, true));
    source.periods.push_back(shotPeriod(7, 10, 3.5, 2));            // Saturday, one profile
    source.periods.push_back(shotPeriod(1, 7, 0.5, std::nullopt));  // Sunday, automatic, short
    source.periods.push_back(shotPeriod(4, 18, 1, 3));              // Wednesday evening, the default profile
    source.periods.push_back(shotPeriod(3, 6, 0.25, 2));            // Tuesday, a quarter of an hour
}

struct ShotWeek {
    explicit ShotWeek(std::shared_ptr<Clock> clock) : layout(Calendar::fixed("Europe/Berlin", 2), std::move(clock)) {
        fillShotWeek(source);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        header = new WeekHeaderView(&window);
        header->setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
        scroll = new KVScrollView(&window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view = new ScheduleView;
        view->setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
        scroll->setWidget(view);
        column->addWidget(header);
        column->addWidget(scroll, 1);
        window.resize(640, 520);
        layout.setDataSource(&source);
        view->setScheduleLayout(&layout);
        view->setDataSource(&source);
        scroll->setDelegate(view);
        window.show();
        test::processAll();
        header->setRightMargin(scroll->verticalScrollBar()->width());
    }
    ~ShotWeek() { scroll->setDelegate(nullptr); }

    void show(double zoom, double topHours) {
        layout.setZoomLevel(zoom);
        view->refresh(true);
        test::processAll();
        scroll->verticalScrollBar()->setValue(static_cast<int>(layout.yForTime(topHours * 3600) - 10));
        test::processAll();
    }

    ScheduleViewLayout layout;
    test::ListScheduleSource source;
    QWidget window;
    WeekHeaderView* header = nullptr;
    KVScrollView* scroll = nullptr;
    ScheduleView* view = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    test::ShotFolders folders;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    bool ok = true;
    {
        test::UiClock time;
        // Wednesday 2024-03-20, 10:30 in Berlin: the present's line crosses the working day.
        time.clock().setNow(Date::sinceUnixEpoch(1710927000));
        ShotWeek week(time.shared());
        // The selected period: Wednesday's part of the working week.
        week.view->setSelectionSet({2});
        const struct {
            const char* name;
            double zoom;
            double topHours;
        } zooms[] = {{"zoom50", 0.5, 6.5}, {"zoom100", 1.0, 5.5}, {"zoom200", 2.0, 8.5}};
        for (const auto& [suffix, dark, scale] : {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0},
                                                  std::tuple{"light-2x", false, 2.0}}) {
            QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
            test::processAll();
            for (const auto& z : zooms) {
                if (scale != 1.0 && std::string(z.name) != "zoom100") continue;
                week.show(z.zoom, z.topHours);
                ok = test::saveShot(week.window, QStringLiteral("schedule"),
                                    QStringLiteral("week-%1-%2").arg(QString::fromUtf8(z.name), QString::fromUtf8(suffix)),
                                    scale) &&
                     ok;
            }
        }
        QApplication::setPalette(appearancePalette(Appearance::light));
    }
    return ok ? 0 : 1;
}
