// Renders the top bar's period picker and action menu for a person to look at,
// in the light and the dark palette and at twice the scale: the controls with
// filtering on and off, the report menu's list open, and the action menu open
// with and without "Reset counter".
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QMenu>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "app/calendar/Calendar.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/usage/topbar/ActionMenu.h"
#include "app/ui/usage/topbar/ReportAndHistoryPickerView.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"
#include "tests/support/TempDir.h"

using namespace kestovar;
using namespace kestovar::ui;

int main(int argc, char** argv) {
    // Settings go to a folder of this run, never the user's.
    test::ShotFolders folders;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    bool ok = true;
    {
        test::UiClock time;
        auto presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        CurrentValueSubject<ConnectionState> connection{ConnectionState::running};
        UiStatusModel::Services services;
        services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
        services.connectionState = connection;
        services.calendar = Calendar::fixed("UTC");
        auto uiModel = UiStatusModel::make(presentation, services);
        ActivationStatus status;
        status.globalFilter = true;
        uiModel->setActivationStatus(status);
        uiModel->setSelectedHistoryPeriod(TrafficCounterType::week);
        uiModel->setSortOrder(AppSortOrder::name);

        // The two controls as the top bar places them: the picker in the middle, the menu at the end.
        QWidget bar;
        auto* row = new QHBoxLayout(&bar);
        row->setContentsMargins(16, 6, 16, 0);
        auto* picker = new ReportAndHistoryPickerView(uiModel);
        auto* menuButton = new ActionMenu(uiModel, PopoverActions{});
        row->addWidget(picker, 1);
        row->addWidget(menuButton);
        bar.resize(320, 48);
        bar.show();
        time.advance(0.3);

        const auto shootAll = [&](const QString& name, const std::function<QWidget*()>& subject) {
            // As the pointer and the keyboard leave it: the bezel shows only under them.
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            for (const auto& [suffix, dark, scale] :
                 {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light-2x", false, 2.0}}) {
                QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
                time.advance(0.2);
                ok = test::saveUsageShot(*subject(), "topbar-" + name + "-" + suffix, scale) && ok;
            }
            QApplication::setPalette(appearancePalette(Appearance::light));
        };
        shootAll("controls-filter", [&] { return &bar; });

        QMenu* menu = menuButton->actionMenu();
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        time.advance(0.3);
        shootAll("action-menu-filter", [&] { return menu; });
        menu->hide();

        status.globalFilter = false;
        uiModel->setActivationStatus(status);
        uiModel->setSelectedReportPeriod(TrafficCounterType::liveMonitor);
        time.advance(0.3);
        shootAll("controls-monitor", [&] { return &bar; });
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        time.advance(0.3);
        shootAll("action-menu-monitor", [&] { return menu; });
        menu->hide();

        uiModel->setSelectedReportPeriod(TrafficCounterType::today);
        time.advance(0.3);
        shootAll("controls-report", [&] { return &bar; });
        picker->picker()->showPopup();
        time.advance(0.3);
        shootAll("period-menu-report", [&] { return picker->picker()->view()->window(); });
        picker->picker()->hidePopup();
        time.advance(0.3);
    }
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
