// The tray application: one QApplication with the main queue in its event
// loop, one instance per user, the launch sequence, and the quit path for the
// menu, the session and SIGTERM/SIGINT alike.
#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMetaObject>
#include <QSessionManager>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/onboarding/ui/OnboardingWindow.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/shell/AppController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ApplicationActivation.h"
#include "app/shell/DebugWindowOpener.h"
#include "app/shell/LaunchStall.h"
#include "app/shell/PathCheck.h"
#include "app/shell/RealComponents.h"
#include "app/shell/SingleInstanceLock.h"
#include "platform/xpcconnection/ServiceReachability.h"
#include "app/shell/StartupAction.h"
#include "app/shell/TerminationSignals.h"
#include "app/shell/WindowKeys.h"
#include "app/shell/about/AboutWindowController.h"
#include "app/shell/updates/HttpsFeedTransport.h"
#include "app/shell/updates/UpdateController.h"
#include "app/shell/frame/FrameComponents.h"
#include "app/shell/Help.h"
#include "app/shell/InstalledExtensionStart.h"
#include "app/shell/onboarding/MachineOnboarding.h"
#include "app/shell/RemoteControl.h"
#include "app/shell/SessionEnd.h"
#include "app/shell/ReopenRequests.h"
#include "app/shell/bus/KestovarBusObject.h"
#include "app/shell/notifications/CanberraSound.h"
#include "app/shell/notifications/FreedesktopNotifications.h"
#include "app/shell/notifications/NotificationIcons.h"
#include "app/shell/notifications/NotificationsController.h"
#include "app/shell/notifications/QtSpeech.h"
#include "app/shell/notifications/SystemSleepState.h"
#include "app/sessions/SystemSleepSource.h"
#include "app/shell/frame/PreferencesPanes.h"
#include "app/ui/preferences/formatters/ValueTransformers.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"
#include "app/ui/frame/status/TrayMenu.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/loginitem/LoginItemController.h"
#include "messaging/manager/NetworkExtensionManager.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "messaging/monitor/NEConnectionMonitor.h"
#include "messaging/process/PidUtils.h"
#include "messaging/status/MachServiceName.h"
#include "messaging/status/XPCConnection.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"
#include "platform/timechange/SystemTimeWatcher.h"
#include "shared/model/SerializedUpdate.h"

using namespace kestovar;

namespace {

// What closes the stores the application's parts opened; set once they exist.
std::function<void()>& storeClosing() {
    static std::function<void()> closing;
    return closing;
}

// Ends the process now: the statics of the shared clients are never torn down
// while their queues may still run. The stores are closed first, on every way
// out: their last connections write the logs back into the files, so that no
// -wal or -shm file stays behind.
[[noreturn]] void endProcess(int status) {
    if (storeClosing()) storeClosing()();
    ConfigurationStore::closeShared();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void greetModelSync(const LLXPCListenerEndpoint& endpoint) {
    ModelSyncClient::shared()->connect(endpoint);
    auto ping = SerializedUpdate::encodeMessage(SerializedUpdate::UpdateType::new_, XPCPayload::ping(),
                                                [](const SerializedUpdate& u) { return XPCEncoder::encode(u); });
    if (auto channel = ModelSyncClient::shared()->liveConnection(); channel && ping)
        channel->xpcConnection->sendMessage(ping->encoded);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask.
    blockTerminationSignals();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ui::installApplicationStyle();
    // The panes' bindings find their value transformers by name.
    ui::registerStandardValueTransformers();
    ui::MainQueueHost host;
    const Logger log("AppDelegate");

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    std::vector<std::string> words;
    for (const auto& argument : arguments) words.push_back(argument.toStdString());
    const LaunchOptions options = parseLaunchOptions(words);
    for (const auto& unknown : options.unknown) log.error("Unknown argument ignored: {}", unknown);

    // One application per user: a second copy leaves the extension's one endpoint to the first.
    SingleInstanceLock instance = SingleInstanceLock::forCurrentUser();
    if (instance.outcome() == SingleInstanceLock::Outcome::heldElsewhere) {
        log.info("Kestovar already runs for this user ({}), this copy ends", instance.path().string());
        // Started again: the running copy reopens (a screen-reader user gets its popover).
        if (!ReopenRequests::askRunningCopy(QDBusConnection::sessionBus()))
            log.info("The running Kestovar did not answer the reopen request");
        endProcess(0);
    }
    if (instance.outcome() == SingleInstanceLock::Outcome::unavailable)
        log.error("Cannot make sure that only one Kestovar runs: {}", instance.problem());

    WindowKeys::install();
    std::unique_ptr<SystemTimeWatcher> timeWatcher = startSystemTimeWatcher();
    std::unique_ptr<LoginItemController> loginItem;
    const auto model = RealComponents::installApplicationModel();

    std::shared_ptr<AppDelegate> delegate;
    auto terminate = [](int status) {
        // Queued, so that it also ends a loop that has not started yet.
        QMetaObject::invokeMethod(qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    };
    auto fatalStop = [&log](const std::string& message) {
        log.fault("{}", message);
        endProcess(EXIT_FAILURE);
    };
    // The menu-bar frame: the UI status model, the popover's host, the tray icon and the popover.
    AppController::Components ui;
    std::shared_ptr<FrameHost> frameHost;
    std::shared_ptr<FrameStatusItem> statusItem;
    // The preferences window, built on the application's controllers once they exist.
    std::shared_ptr<FrameUiStatus> frameStatus;
    std::unique_ptr<ui::PreferencesOpener> preferences;
    auto showPreferences = [&frameStatus, &preferences, &log](std::optional<std::string> pane,
                                                              std::optional<std::int64_t> profile) {
        if (!frameStatus || !frameStatus->activationController()) {
            log.error("ActivationController not set");
            return;
        }
        preferences->showPreferences(std::move(pane), profile);
    };
    // The release feed, checked once a day, and the About window that shows what it says.
    UpdateController::Services updateServices;
    updateServices.transport = std::make_shared<HttpsFeedTransport>();
    const auto updates = UpdateController::make(std::move(updateServices));
    AboutWindowOpener about(
        [updates] { return new AboutWindowController(AboutWindowController::defaultServices(updates)); });
    ui::PopoverActions popoverActions;
    popoverActions.showPreferences = showPreferences;
    popoverActions.showAbout = [&about] { about.show(); };
    popoverActions.showHelp = [] { Help::openHelp(""); };
    popoverActions.openUrl = [&log](const std::string& url) {
        const QUrl address(QString::fromStdString(url));
        // Only web pages of our own making come here; anything else is not opened.
        if (address.scheme() != QLatin1String("https") || !QDesktopServices::openUrl(address))
            log.error("Could not open {}", url);
    };
    popoverActions.quit = [&delegate] { delegate->requestQuit(); };
    ui.makeUiStatusModel = [model, &frameStatus, &preferences, showPreferences] {
        frameStatus = std::make_shared<FrameUiStatus>(ui::UiStatusModel::make(model), [showPreferences] {
            showPreferences(std::nullopt, std::nullopt);
        });
        preferences = makePreferencesOpener(frameStatus, model);
        return frameStatus;
    };
    ui.makeHost = [&frameHost, &delegate, popoverActions](ShellUiStatus& status) {
        // The list's overlays restart a filter switched off from outside, or quit as the tray menu does.
        ui::OverlayActions actions;
        actions.restartFilter = [] { NEConnectionMonitor::shared()->restartFilter(); };
        actions.quit = [&delegate] { delegate->requestQuit(); };
        frameHost = std::make_shared<FrameHost>(static_cast<FrameUiStatus&>(status).model(), std::move(actions),
                                                popoverActions);
        return frameHost;
    };
    // The tray's menu: the application's commands, the list's sort order, and the debug window on request.
    std::unique_ptr<DebugWindowOpener> debugWindows;
    ui.makeStatusItem = [&statusItem, &frameStatus, &debugWindows, popoverActions] {
        ui::TrayMenuActions actions;
        actions.showAbout = popoverActions.showAbout;
        actions.showPreferences = [popoverActions] { popoverActions.showPreferences(std::nullopt, std::nullopt); };
        actions.showHelp = popoverActions.showHelp;
        actions.showDebugWindow = [&debugWindows] {
            if (debugWindows) debugWindows->show();
        };
        actions.quit = popoverActions.quit;
        statusItem = std::make_shared<FrameStatusItem>(std::make_unique<ui::TrayMenu>(frameStatus->model(), actions));
        return statusItem;
    };
    std::shared_ptr<FramePopover> popover;
    ui.makePopover = [&frameHost, &statusItem, &popover](ShellHost&, ShellStatusItem&) {
        popover = std::make_shared<FramePopover>(*frameHost, *statusItem);
        return popover;
    };
    // Notices through the desktop's notification server, sound and speech on blocked accesses, the tray icon.
    SystemSleepState sleepState(makeLogindSleepSource());
    auto poster = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    NotificationsController::Services noticeServices;
    noticeServices.poster = poster;
    noticeServices.popoverShown = [&popover] { return popover && popover->isShowing(); };
    noticeServices.systemSleeping = sleepState.sleeping();
    noticeServices.bundleSummary = [model](const std::string& key,
                                           NotificationsController::BundleSummaryCompletion done) {
        model->bundleSummary(key, std::move(done));
    };
    noticeServices.iconImage = applicationNotificationIcon;
    noticeServices.sound = std::make_shared<CanberraSound>();
    noticeServices.speech = std::make_shared<QtSpeech>();
    noticeServices.mainQueue = DispatchQueue::main();
    const auto notifications = NotificationsController::make(std::move(noticeServices));
    ui.notifications = notifications;
    // Scripts and other programs of the user reach the application on the session bus.
    std::shared_ptr<AppController> controllerForBus;
    auto remote = std::make_shared<RemoteControl>(
        [&controllerForBus]() -> std::shared_ptr<ShellUiStatus> {
            return controllerForBus ? controllerForBus->uiStatusModel() : nullptr;
        },
        [] { return NEConnectionMonitor::shared()->state.value(); });
    KestovarBusObject busObject(QDBusConnection::sessionBus(), remote);
    ui.activationStatusObserver = [&busObject](const ActivationStatus& status) {
        busObject.activationStatusChanged(status);
    };
    ui.fatalStop = fatalStop;
    const auto controller = AppController::make(RealComponents::make(model, std::move(ui)));
    controllerForBus = controller;
    debugWindows = std::make_unique<DebugWindowOpener>(
        [](auto reply) {
            ContentFilterClient::shared()->getModelDump([reply](const ContentFilterClient::Result<std::string>& dump) {
                const auto* text = std::get_if<std::string>(&dump);
                reply(text ? std::optional<std::string>(*text) : std::nullopt);
            });
        },
        controller->model(), DispatchQueue::main());
    busObject.start();
    ReopenRequests reopenRequests(QDBusConnection::sessionBus(), [&delegate] {
        if (delegate) delegate->applicationShouldHandleReopen();
    });
    reopenRequests.serve();
    storeClosing() = [controller] { controller->closeStores(); };

    AppDelegate::Services services;
    services.verifyLocation = [] { return PathCheck::verifyLocation(); };
    services.stallLaunch = [&loginItem] {
        loginItem = makeApplicationLoginItemController(Bundle::main().bundlePath());
        loginItem->stallLaunchIfNeeded();
    };
    services.initializeProcessInformation = [] { return pidutils_init(); };
    services.makeOnboarding = [&delegate, terminate, poster, notifications](StartupAction action) {
        MachineOnboarding::Environment environment;
        environment.machine.terminate = [terminate] { terminate(0); };
        // "Authorized" means a notification server runs; the answer is the controller's to log.
        environment.machine.requestNotificationAuthorization = [poster, notifications] {
            poster->requestAuthorization([notifications](bool granted, std::optional<std::string> error) {
                notifications->authorizationRequestCompleted(granted, error);
            });
        };
        // Onboarding checks the extension as the system would keep it running.
        environment.beforeStart = [](std::function<void()> then) {
            startInstalledExtension(SystemExtensionManager::shared(),
                                    std::string(NetworkExtensionManager::kFilterDataProviderBundleIdentifier),
                                    machServiceName(XPCConnection::extensionBundle()), DispatchQueue::main(),
                                    [then](InstalledExtensionStart) { then(); });
        };
        onboarding::OnboardingWindowOptions options;
        options.reduceMotion = ui::UniversalAccess::shared().reduceMotion();
        options.openHelp = [](const std::string& anchor) { Help::openHelp(anchor); };
        environment.window = onboarding::onboardingWidgetEnvironment(
            options, std::make_shared<QuitPathGuard>([&delegate] { delegate->requestQuit(); }));
        return MachineOnboarding::make(action, std::move(environment));
    };
    services.checkAvailability = [](ContentFilterClient::AvailabilityCompletion completion) {
        ContentFilterClient::shared()->checkAvailability(false, std::move(completion));
    };
    services.requestEndpoint = [](auto reply) {
        ContentFilterClient::shared()->getModelSyncConnectionEndpoint(std::move(reply));
    };
    services.connectModelSync = greetModelSync;
    services.startController = [controller](bool shown) { controller->start(shown); };
    services.shutdownController = [controller] { controller->shutdown(); };
    services.showPopover = [controller] { controller->showPopover(); };
    services.terminate = terminate;
    // The preferences window is closed as the user closes it: its panes keep or ask about their edits.
    services.closeWindows = [&preferences](std::function<void(bool)> done) {
        if (!preferences) {
            done(true);
            return;
        }
        preferences->closeForQuit(std::move(done));
    };
    services.fatalStop = fatalStop;
    services.whyFilterUnreachable = []() -> std::optional<std::string> {
        const Bundle& extension = XPCConnection::extensionBundle();
        auto found = xpc::whyServiceIsUnreachable(machServiceName(extension),
                                                  extension.executablePath().value_or(std::filesystem::path()));
        if (!found) return std::nullopt;
        return found->text;
    };
    services.mainQueue = DispatchQueue::main();
    delegate = AppDelegate::make(std::move(services));

    followApplicationActivation([&delegate] { delegate->applicationDidBecomeActive(); });
    TerminationSignals terminationSignals([&delegate](int) { delegate->terminationSignalReceived(); });
    // The session manager's last word before the session ends: the open windows are closed first,
    // asking the user when the manager allows it (a cancelled answer cancels the end of the session).
    QObject::connect(&application, &QGuiApplication::commitDataRequest, [&preferences](QSessionManager& manager) {
        if (!preferences) return;
        const bool mayAsk = manager.allowsInteraction();
        if (!closeWindowsForSessionEnd(*preferences, mayAsk)) manager.cancel();
        if (mayAsk) manager.release();
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate->applicationWillTerminate(); });
    QMetaObject::invokeMethod(
        &application,
        [&delegate, options, updates] {
            updates->start();
            delegate->applicationDidFinishLaunching(options.startupAction);
        },
        Qt::QueuedConnection);
    const int status = QApplication::exec();
    log.info("Kestovar ends with status {}", status);
    endProcess(status);
}
