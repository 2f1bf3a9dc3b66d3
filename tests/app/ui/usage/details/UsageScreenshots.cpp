// Renders the usage rows and both details pages, light and dark, to PNG files
// under the screenshot folder's "usage" area, from a real presentation model
// fed with model-sync envelopes. Settings go to a temporary folder.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationProcess.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"
#include "app/ui/usage/details/BundleDetailsView.h"
#include "app/ui/usage/details/ProcessDetailsView.h"
#include "app/ui/usage/rows/BundleListRow.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "shared/model/IPAddress.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/support/UiTestSupport.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

using Op = SerializedUpdate::UpdateType;

// Builds one presentation model, feeds it bundles, processes and flows as serialized updates, and
// grabs the widgets drawn over it as images. Scene holds the model, the status model and the view
// context the rows and pages share; its helpers send updates through the model's apply, and
// settle() then lets queued work through. main sets environment, clock and settings before the
// model exists and fills the scene parents first: bundle, process, flow. Both appearances use the
// same scene, so view settings changed for a shot are put back before the next pass.
struct Scene {
    std::shared_ptr<PresentationAppTreeModel> model;
    std::shared_ptr<UiStatusModel> status;
    UsageViewContext context;

    // Event handling and the model's update queue can each give the other work, so they take turns
    // for four rounds; the last processAll() handles what the final flush posted. The clock does
    // not move here, so work that is due later needs time.advance() first.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            test::processAll();
            model->uiUpdateQueue->flush();
        }
        test::processAll();
    }
    void send(Op op, XPCPayload payload) {
        model->apply(std::make_shared<const SerializedUpdate>(op, std::move(payload)));
    }
    // The key is the handle used later by process(), setBundleEnabled() and bundleMap. It also
    // fills the identifier and path: "firefox" gives "org.example.firefox" and "/usr/bin/firefox".
    // Without a parent argument the bundle goes directly under the root.
    void bundle(const std::string& key, const std::string& name, const std::string& parent = "__RootBundle") {
        send(Op::new_, XPCPayload::appBundle(parent, std::make_shared<PresentationBundle>(
                                                         "org.example." + key, key, name, "/usr/bin/" + key,
                                                         key, true, false)));
    }
    // parent is the key of a bundle sent before; pid is what flow() and processMap refer to
    // afterwards.
    void process(const std::string& parent, const std::string& path, std::int32_t pid) {
        send(Op::new_, XPCPayload::appProcess(parent, std::make_shared<PresentationProcess>(path, pid)));
    }
    // Every call creates a new flow with its own random id, so repeating a pid and host adds a
    // second flow instead of growing the first. The address must be a valid IP literal, because
    // the parsed result is dereferenced at once. Without a host the endpoint has only the address.
    void flow(std::int32_t pid, const char* address, std::optional<std::string> host, std::int64_t in,
              std::int64_t out, FlowStatus flowStatus = FlowStatus::open) {
        const UUID id = UUID::random();
        auto flow = std::make_shared<PresentationFlow>(id);
        flow->setStatus(flowStatus);
        flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString(address), std::move(host), 443));
        flow->updateDomain();
        send(Op::new_, XPCPayload::flow(pid, flow));
        const double now = Clock::current()->now().timeIntervalSinceReferenceDate();
        // The byte counts travel apart from the flow, as a delta under the same id, so the flow
        // has to be sent first.
        send(Op::update, XPCPayload::flowStatisticsDelta(
                             id, std::make_shared<StatisticsDelta>(StatisticsStruct{in, out, 0, 0, now})));
    }
};

bool saveShot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/usage");
    QDir().mkpath(dir);
    // Keeps a focus frame or text cursor out of the picture.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    const QString path = dir + "/" + name + ".png";
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a platform already chosen in the environment. Qt reads the variable when
    // QApplication is constructed, so it must be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = home.path() + "/" + name;
        QDir().mkpath(folder);
        // The final 1 replaces the user's own folders, so settings written below land in the
        // temporary one.
        setenv(name, qPrintable(folder), 1);
    }
    setenv("KESTOVAR_CONFIG_DIR", qPrintable(home.path() + "/XDG_CONFIG_HOME/kestovar"), 1);
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installApplicationStyle();
    test::UiClock time;
    // A fixed start, noon in the UTC calendar set below, keeps the shots independent of when they
    // are taken.
    time.clock().setNow(Date::sinceUnixEpoch(1797249600));
    UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
    keys::showAllApplications().write(true);
    keys::trafficViewType().write(TrafficViewType::bandwidthSeparate);

    Scene scene;
    auto main = DispatchQueue::main();
    scene.model = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
    UiStatusModel::Services services;
    // Does nothing and never calls its completion.
    services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
    services.connectionState = CurrentValueSubject<ConnectionState>(ConnectionState::running);
    services.calendar = Calendar::fixed("UTC");
    scene.status = UiStatusModel::make(scene.model, services);
    scene.context = UsageViewContext{scene.status, std::make_shared<NavigationModel>()};
    ActivationStatus filtering;
    filtering.globalFilter = true;
    scene.status->setActivationStatus(filtering);

    scene.bundle("firefox", "Firefox");
    scene.bundle("thunderbird", "Thunderbird");
    scene.bundle("steam", "Steam");
    // A name that looks like markup, for the "literal" shot of this bundle's page; its flow below
    // has a host of the same form.
    scene.bundle("odd", "<b>x</b><img src=\"p.png\">");
    scene.process("firefox", "/usr/lib/firefox/firefox", 2001);
    scene.process("firefox", "/usr/lib/firefox/firefox-bin --contentproc -childID 4 -isForBrowser", 2002);
    scene.process("thunderbird", "/usr/lib/thunderbird/thunderbird", 2101);
    scene.process("steam", "/home/user/.steam/steam/ubuntu12_32/steam", 2201);
    scene.process("odd", "/opt/odd/bin/odd", 2301);
    scene.settle();
    scene.status->setPresented(true);
    scene.settle();
    scene.flow(2001, "142.250.185.78", "www.google.com", 1'800'000, 120'000);
    scene.flow(2001, "151.101.1.140", "reddit.com", 6'400'000, 300'000);
    // The one flow with no host name, and the only closed one.
    scene.flow(2001, "185.199.108.153", std::nullopt, 240'000, 12'000, FlowStatus::closed);
    scene.flow(2002, "104.16.132.229", "cdn.jsdelivr.net", 950'000, 4'000);
    scene.flow(2002, "192.168.1.20", "printer.local", 40'000, 2'000);
    scene.flow(2101, "17.253.144.10", "imap.mail.example.org", 2'100'000, 800'000);
    scene.flow(2201, "23.61.199.16", "steampowered.com", 48'000'000, 500'000);
    scene.flow(2301, "93.184.216.34", "<b>x</b><img src=\"p.png\">", 3'000, 1'000);
    scene.settle();
    time.advance(1.0);
    // Traffic while the rates are measured, so the speed indicators have something to show.
    scene.flow(2001, "142.250.185.78", "www.google.com", 600'000, 20'000);
    // Only 1,000 bytes in this interval against 620,000 for the browser, so the two rows measure
    // very different speeds.
    scene.flow(2201, "23.61.199.16", "steampowered.com", 900, 100);
    scene.settle();
    time.advance(0.6);
    scene.settle();
    for (const char* allowed : {"firefox", "thunderbird", "odd"}) scene.model->setBundleEnabled(allowed, true);
    // One blocked application among allowed ones, so the rows show both states.
    scene.model->setBundleEnabled("steam", false);
    // The root page presents the root: its full refresh orders the list and finds the top usage.
    scene.model->rootBundle()->present();
    scene.settle();
    time.advance(0.2);
    scene.settle();

    int failures = 0;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QApplication::setPalette(appearancePalette(appearance));
        const QString suffix = appearance == Appearance::light ? "light" : "dark";

        QWidget list;
        list.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&list);
        layout->setContentsMargins(12, 6, 12, 6);
        layout->setSpacing(0);
        std::vector<RootBundleListRow*> rows;
        for (const auto& child : scene.model->rootBundle()->sortedChildBundles()) {
            auto* row = new RootBundleListRow(scene.context, child, &list);
            layout->addWidget(row);
            rows.push_back(row);
        }
        // Exactly the two 6-pixel margins plus the rows, which works because the layout spacing is
        // 0: four rows give 12 + 4 * kRowHeight.
        list.resize(320, 6 * 2 + RootBundleListRow::kRowHeight * static_cast<int>(rows.size()));
        list.show();
        scene.settle();
        if (!rows.empty()) {
            // No pointer moves here, so the first row is sent an enter event by hand to appear
            // hovered. No leave event follows.
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QApplication::sendEvent(rows.front(), &enter);
        }
        // A failed save adds 1 and the run goes on, so one failure does not cost the other shots.
        failures += !saveShot(list, "rows-filter-" + suffix);

        scene.status->setTrafficView(TrafficViewType::bandwidthCombined);
        // Left at its defaults, unlike filtering, which is set again after the monitoring and
        // report shots.
        ActivationStatus monitoring;
        scene.status->setActivationStatus(monitoring);
        scene.settle();
        failures += !saveShot(list, "rows-monitor-combined-" + suffix);
        scene.status->setSelectedReportPeriod(TrafficCounterType::week);
        scene.settle();
        failures += !saveShot(list, "rows-report-" + suffix);
        scene.status->setSelectedReportPeriod(TrafficCounterType::liveMonitor);
        scene.status->setTrafficView(TrafficViewType::bandwidthSeparate);
        scene.status->setActivationStatus(filtering);
        scene.settle();

        BundleDetailsView details(scene.context, scene.model->bundleMap.at("firefox"));
        details.resize(320, 433);
        details.show();
        scene.settle();
        // Makes work scheduled within the next 2.1 seconds due; the settle() after it delivers the
        // results to the page.
        time.advance(2.1);
        scene.settle();
        failures += !saveShot(details, "bundle-details-" + suffix);

        ProcessDetailsView process(scene.context, scene.model->processMap.at(2001));
        process.resize(320, 433);
        process.show();
        scene.settle();
        failures += !saveShot(process, "process-details-" + suffix);

        BundleDetailsView odd(scene.context, scene.model->bundleMap.at("odd"));
        odd.resize(320, 300);
        odd.show();
        scene.settle();
        time.advance(2.1);
        scene.settle();
        failures += !saveShot(odd, "bundle-details-literal-" + suffix);

        keys::privateMode().write(true);
        scene.settle();
        // Both pages were built before private mode was switched on, so they are told to read
        // their data again before being grabbed.
        details.refresh();
        process.refresh();
        failures += !saveShot(details, "bundle-details-private-" + suffix);
        failures += !saveShot(process, "process-details-private-" + suffix);
        // Otherwise the dark pass would start in private mode.
        keys::privateMode().write(false);
        scene.settle();
    }
    scene.status->setPresented(false);
    scene.settle();
    // The exit code is 1 however many shots failed.
    return failures == 0 ? 0 : 1;
}
