/*
 * Builds the About window and runs one update check for each window made. The constructor reads
 * the held keys, lays out the widgets and starts the check; its results return on the main queue
 * and pass through showState, which changes text, button and progress together. What lies outside
 * the window, such as alerts, links and scripts, arrives through Services, whose pointers and
 * functions are tested before use. AboutWindowOpener holds the current window weakly and makes a
 * new one once the old one is gone.
 */
#include "app/shell/about/AboutWindowController.h"

#include "app/shell/about/BusySpinner.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/shell/updates/UpdateController.h"
#include "app/ui/frame/base/AccessibleWindowRole.h"
#include "app/ui/frame/base/Alerts.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/controls/forms/Hyperlink.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

namespace {

// The maker's web host; every link goes over https.
constexpr const char* kAboutWebHost = "kestovar.local";

// The path is joined straight to the host, so it has to be empty or start with a slash.
QUrl aboutWebPage(const char* path) {
    return QUrl(QStringLiteral("https://%1%2").arg(QLatin1String(kAboutWebHost), QLatin1String(path)));
}

QString aboutText(std::string_view text, std::string_view comment) {
    return QString::fromStdString(localized(text, comment));
}

std::string aboutInfoText(std::string_view key) {
    // A missing key and a value that is not a string both give an empty text, so callers need no
    // check of their own.
    const auto value = Bundle::main().objectForInfoDictionaryKey(key);
    return value && value->stringPtr() ? *value->stringPtr() : std::string();
}

}  // namespace

AboutWindowController::Services AboutWindowController::defaultServices(std::shared_ptr<UpdateController> updates) {
    Services services;
    services.updates = std::move(updates);
    // Kept as a function so that the keys are read when a window is built, not when the services
    // are put together. The query asks for the state of the keyboard now, while
    // keyboardModifiers() would give the state known from the last event.
    services.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    services.alerts = ui::Alerts::shared();
    services.openUrl = [](const QUrl& url) {
        // A link that fails this test is dropped without a message. The test also covers the
        // release notes, whose address comes with the update information.
        if (ui::isAllowedLinkUrl(url)) QDesktopServices::openUrl(url);
    };
    services.uninstaller = Bundle::main().pathForResource("Uninstall", "command");
    services.diagnostics = Bundle::main().pathForResource("DiagTool", "command");
    services.scripts = std::make_shared<TerminalScripts>();
    services.shortVersion = aboutInfoText("CFBundleShortVersionString");
    services.buildVersion = aboutInfoText("CFBundleVersion");
    return services;
}

AboutWindowController::AboutWindowController(Services services)
    : QWidget(nullptr, Qt::Window), services_(std::move(services)) {
    ui::registerAccessibleWindowClass(staticMetaObject);
    // Closing the window also deletes it, so a plain pointer to it must not be kept. The opener's
    // QPointer turns null by this, which is what makes its next show() build a new window.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("AboutWindow"));
    const QString title = aboutText("About Kestovar", "About window title");
    setWindowTitle(title);
    setAccessibleName(title);
    // The modifiers count as the window opens: the key has to be held while it does.
    const Qt::KeyboardModifiers held = services_.modifiers ? services_.modifiers() : Qt::NoModifier;
    showUninstall_ = held.testFlag(Qt::AltModifier);
    showDiagnostics_ = held.testFlag(Qt::ControlModifier);
    // This has to come first: the version, the update check and the button set-up below all write
    // to widgets created here.
    buildLayout();
    showVersion();
    startUpdateCheck();
    // Alt wins when both are held.
    if (showUninstall_) {
        button1_->setText(aboutText("Uninstall…", "Uninstall button title in about dialog"));
        connect(button1_, &QPushButton::clicked, this, &AboutWindowController::uninstallAction);
        button1_->show();
    } else if (showDiagnostics_) {
        button1_->setText(aboutText("Diagnostics…", "Diagnostics button title in about dialog"));
        connect(button1_, &QPushButton::clicked, this, &AboutWindowController::diagnosticsAction);
        button1_->show();
    } else {
        button1_->hide();
    }
    button2_->hide();
}

AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::buildLayout() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(6);

    auto* name = new QLabel(QStringLiteral("Kestovar"), this);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(ui::platformPointSize(18));
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);

    versionLabel_ = new QLabel(this);
    versionLabel_->setTextFormat(Qt::PlainText);
    versionLabel_->setAlignment(Qt::AlignHCenter);
    versionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(versionLabel_);

    copyright_ = new ui::HyperlinkLabel(this);
    copyright_->setAlignment(Qt::AlignHCenter);
    copyright_->setHyperlink(QLatin1String(kAboutWebHost), aboutWebPage(""), 11);
    column->addWidget(copyright_);

    // The update line: [indicator][space] text [button], the indicator's slot opening while a check runs.
    auto* updateRow = new QHBoxLayout;
    // The gap beside the indicator is a widget of its own. Spacing from the layout would stay
    // visible while the slot is closed.
    updateRow->setSpacing(0);
    updateRow->addStretch(1);
    progressSlot_ = new QWidget(this);
    auto* slotLayout = new QHBoxLayout(progressSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    progressIndicator_ = new BusySpinner(progressSlot_);
    progressIndicator_->setAccessibleName(aboutText("Checking for updates", "Progress indicator in about dialog"));
    slotLayout->addWidget(progressIndicator_);
    updateRow->addWidget(progressSlot_);
    progressSpacer_ = new QWidget(this);
    updateRow->addWidget(progressSpacer_);
    updateInformationText_ = new QLabel(this);
    // Plain text keeps Qt from reading markup into a version string that comes with the update.
    updateInformationText_->setTextFormat(Qt::PlainText);
    updateRow->addWidget(updateInformationText_);
    updateRow->addStretch(1);
    column->addLayout(updateRow);
    auto* updateButtonRow = new QHBoxLayout;
    updateButtonRow->addStretch(1);
    updateButton_ = new QPushButton(aboutText("Get the update…", "Update button in about dialog"), this);
    connect(updateButton_, &QPushButton::clicked, this, &AboutWindowController::updateButtonClicked);
    updateButtonRow->addWidget(updateButton_);
    updateButtonRow->addStretch(1);
    column->addLayout(updateButtonRow);

    auto* links = new QHBoxLayout;
    links->addStretch(1);
    releaseNotes_ = new ui::HyperlinkLabel(this);
    releaseNotes_->setHyperlink(aboutText("Release notes", "Release notes link text"), aboutWebPage("/kestovar-blog"), 13);
    links->addWidget(releaseNotes_);
    links->addSpacing(16);
    acknowledgements_ = new ui::HyperlinkLabel(this);
    acknowledgements_->setHyperlink(aboutText("Acknowledgements", "Acknowledgements link text"),
                                    aboutWebPage("/acknowledgements"), 13);
    links->addWidget(acknowledgements_);
    links->addStretch(1);
    column->addLayout(links);

    auto* legal = new QHBoxLayout;
    legal->addStretch(1);
    userAgreement_ = new ui::HyperlinkLabel(this);
    userAgreement_->setHyperlink(aboutText("User agreement", "User agreement link in about dialog"),
                                 aboutWebPage("/user-agreement"), 11);
    legal->addWidget(userAgreement_);
    legal->addSpacing(16);
    privacyPolicy_ = new ui::HyperlinkLabel(this);
    privacyPolicy_->setHyperlink(aboutText("Privacy policy", "Privacy policy link in about dialog"),
                                 aboutWebPage("/privacy-policy/"), 11);
    legal->addWidget(privacyPolicy_);
    legal->addStretch(1);
    column->addLayout(legal);

    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    button2_ = new QPushButton(this);
    buttons->addWidget(button2_);
    button1_ = new QPushButton(this);
    buttons->addWidget(button1_);
    column->addLayout(buttons);

    progressAnimation_ = new QVariantAnimation(this);
    // The animation runs over a share between 0 and 1, and a single share drives both widths: at
    // 0.5 the slot is 8 wide and the space beside it 4.
    progressAnimation_->setDuration(1000);
    connect(progressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double share = value.toDouble();
        setProgressSlot(kAboutProgressWidth * share, kAboutProgressSpacing * share);
    });
    // The last frame may fall short of the end: the end is set as it stands.
    connect(progressAnimation_, &QVariantAnimation::finished, this, [this] {
        const double share = progressAnimation_->endValue().toDouble();
        setProgressSlot(kAboutProgressWidth * share, kAboutProgressSpacing * share);
    });
    // The widgets start closed, so the first check opens the slot from nothing.
    setProgressSlot(0, 0);
    updateButton_->hide();
    setMinimumWidth(420);
}

void AboutWindowController::showVersion() {
    versionLabel_->setText(QString::fromStdString("Version " + services_.shortVersion + " (" +
                                                  services_.buildVersion + ")"));
}

void AboutWindowController::startUpdateCheck() {
    showState(AboutUpdateState::checking);
    updateSubscriptions_.clear();
    if (!services_.updates) return;
    // The guard turns null when the window is destroyed, so a result still queued for the main
    // thread by then is ignored.
    QPointer<AboutWindowController> self(this);
    // Results are moved to the main queue because their handlers change widgets.
    const auto main = DispatchQueue::main();
    updateSubscriptions_.push_back(
        services_.updates->updateErrorSubject().receiveOn(main).sink([self](const UpdateError&) {
            if (self) self->updateCheckFailed();
        }));
    updateSubscriptions_.push_back(services_.updates->updateInformationSubject().receiveOn(main).sink(
        [self](const std::optional<UpdateInformation>& update) {
            if (self) self->updateInformationReceived(update);
        }));
    services_.updates->log().info("Update will check for update information");
    // Started last, with both subscriptions in place, so that a quick answer finds its receivers.
    services_.updates->checkForUpdateInformation();
}

void AboutWindowController::updateInformationReceived(const std::optional<UpdateInformation>& update) {
    // An empty value means that the check succeeded and found nothing newer; errors arrive through
    // the other subscription.
    if (update) {
        plainLogf("Update available {} {} {}", update->title, update->displayVersion, update->version);
        showState(AboutUpdateState::updateAvailable, update);
    } else {
        plainLog("No update available");
        showState(AboutUpdateState::upToDate);
    }
    // One check shows one result.
    updateSubscriptions_.clear();
}

void AboutWindowController::updateCheckFailed() {
    // The subscriptions stay: a later result of the same check still replaces the error.
    showState(AboutUpdateState::checkFailed);
}

void AboutWindowController::showState(AboutUpdateState state, const std::optional<UpdateInformation>& update) {
    state_ = state;
    // Kept for the available state only, so that the button cannot open the notes of a result that
    // is no longer shown.
    update_ = state == AboutUpdateState::updateAvailable ? update : std::nullopt;
    const AboutUpdateView view = aboutUpdateView(state, update);
    updateInformationText_->setText(QString::fromStdString(view.text));
    updateInformationText_->show();
    updateButton_->setVisible(view.updateButtonShown);
    // A longer text (or translation) widens the window rather than being cut.
    if (layout()) {
        // Without this the new text would count in the size hint only after a later layout pass.
        layout()->activate();
        // The window only grows here. With a size of 420 by 260 and a hint of 500 by 240, it
        // becomes 500 by 260.
        const QSize wanted = sizeHint().expandedTo(size());
        if (wanted != size()) resize(wanted);
    }
    animateProgress(state == AboutUpdateState::checking);
}

// Opens or closes the progress slot over one second. The spinner itself stops at once, while the
// slot closes around it.
void AboutWindowController::animateProgress(bool running) {
    if (running) progressIndicator_->startAnimation();
    else progressIndicator_->stopAnimation();
    // start() has no effect on a running animation, so a change of direction needs the stop first.
    progressAnimation_->stop();
    // Starting from the present width avoids a jump: if the answer comes while the slot is 4 wide,
    // it closes from a share of 0.25 and not from 1.
    const double from = slotWidth_ / kAboutProgressWidth;
    progressAnimation_->setStartValue(from);
    progressAnimation_->setEndValue(running ? 1.0 : 0.0);
    progressAnimation_->start();
}

void AboutWindowController::setProgressSlot(double width, double spacing) {
    // The exact values are kept beside the rounded widget widths, so that an animation reversed
    // midway starts from the true position.
    slotWidth_ = width;
    slotSpacing_ = spacing;
    progressSlot_->setFixedWidth(int(width + 0.5));
    progressSpacer_->setFixedWidth(int(spacing + 0.5));
    // Tested on the exact width, not the rounded one: at a share of 0.05 the width is 0.8, so the
    // slot takes one pixel but the spinner stays hidden.
    progressIndicator_->setVisible(width >= 1);
}

// An update's own notes address is preferred; with no update held, or one without an address, the
// general release notes page opens.
void AboutWindowController::updateButtonClicked() {
    // Releases come from the package: the button leads to what the update brings and how to get it.
    const QUrl notes = update_ && update_->releaseNotesURL ? QUrl(QString::fromStdString(*update_->releaseNotesURL))
                                                           : aboutWebPage("/kestovar-blog");
    if (services_.updates) services_.updates->log().info("Updater will show the release notes at {}", notes.toString().toStdString());
    if (services_.openUrl) services_.openUrl(notes);
}

void AboutWindowController::uninstallAction() { confirmUninstall(); }

// Three conditions must hold in turn: the user agrees, the script and its runner are present, and
// runUninstaller accepts and starts it. If one fails, the window stays open.
void AboutWindowController::confirmUninstall() {
    ui::AlertSpec alert;
    alert.style = ui::AlertStyle::warning;
    alert.messageText = localized("Are you sure you want to uninstall Kestovar?", "Uninstall Kestovar title");
    alert.informativeText = localized(
        "This will launch the uninstall script in a Terminal window and require your authorization. Do you want to "
        "continue?",
        "Uninstall Kestovar information text");
    // The order of the buttons matters, because the check below takes the answer 0 as consent.
    // Putting Cancel first would make it start the script.
    alert.buttons = {localized("Uninstall", "Uninstall button in uninstall sheet"),
                     localized("Cancel", "Cancel button in uninstall sheet")};
    // With no way to ask the question, nothing is run.
    if (!services_.alerts || services_.alerts->runModal(alert) != 0) return;
    if (!services_.uninstaller || !services_.scripts) return;
    plainLogf("Launch uninstaller {}", services_.uninstaller->string());
    // True means that the terminal was started, not that the uninstall has finished; the window
    // closes while the script may still be running.
    if (!services_.scripts->runUninstaller(*services_.uninstaller)) return;
    // Closed on the next turn, once the click that brought us here has finished.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void AboutWindowController::diagnosticsAction() {
    if (!services_.diagnostics || !services_.scripts) return;
    plainLogf("Launch diagnostics {}", services_.diagnostics->string());
    // A successful start leaves the window open, unlike the uninstaller. Only a failed one goes on
    // to the alert.
    if (services_.scripts->runDiagnostics(*services_.diagnostics)) return;
    ui::AlertSpec alert;
    alert.style = ui::AlertStyle::warning;
    alert.messageText = localized("Error executing diagnostics script", "Diagnostics script error title");
    alert.informativeText = localized("No terminal could be started (x-terminal-emulator).",
                                      "Diagnostics script error text when no terminal starts");
    // The single button just dismisses the message, so the result of runModal is not looked at.
    alert.buttons = {localized("Cancel", "Cancel button in diagnostics error alert")};
    if (services_.alerts) services_.alerts->runModal(alert);
}

void AboutWindowController::closeEvent(QCloseEvent* event) {
    // The deletion that follows a close is deferred, so the subscriptions and both animations are
    // ended here rather than left to run on a closed window.
    updateSubscriptions_.clear();
    progressAnimation_->stop();
    progressIndicator_->stopAnimation();
    QWidget::closeEvent(event);
}

QString AboutWindowController::updateInformationText() const { return updateInformationText_->text(); }

bool AboutWindowController::progressSpinning() const { return progressIndicator_->isSpinning(); }

// isHidden() tells whether the button itself was hidden. isVisible() would also be false while the
// whole window is not yet on screen, so the answer would depend on when it is asked.
bool AboutWindowController::updateButtonShown() const { return !updateButton_->isHidden(); }

QString AboutWindowController::actionButtonTitle() const { return button1_->isHidden() ? QString() : button1_->text(); }

void AboutWindowOpener::show() {
    // A window that still exists skips this block, keeping its position and the result of its
    // check.
    if (!window_) {
        window_ = factory_();
        // The factory may give no window; the pointer then stays null and the next call tries
        // again.
        if (!window_) return;
        // A new window opens in the middle of the screen under the pointer.
        window_->adjustSize();
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // No screen is found when the pointer lies outside all of them.
        if (!screen) screen = QGuiApplication::primaryScreen();
        // The window already has its adjusted size, so half of it can be taken off the centre. On
        // an available area of 1920 by 1080 at the origin, a window of 420 by 300 goes to 959 -
        // 209 = 750 and 539 - 149 = 390.
        if (screen) window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    window_->show();
    // Showing a window that is already open does not bring it forward, so it is raised and
    // activated as well.
    window_->raise();
    window_->activateWindow();
}

}  // namespace kestovar
