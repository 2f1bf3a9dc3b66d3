// The onboarding window offscreen, on the manual clock: its pages in order, the
// install page's button per state, the launch-at-login toggle writing the
// autostart entry, the check mark 600 ms after the done page appears, the
// background, closing, and the dead-end page.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QStyleOption>
#include <QTest>

#include "app/onboarding/ui/DeadEndPage.h"
#include "app/onboarding/ui/InformationTextView.h"
#include "app/onboarding/ui/InstallExtensionPage.h"
#include "app/onboarding/ui/OnboardingDonePage.h"
#include "app/onboarding/ui/OnboardingWelcomePage.h"
#include "app/onboarding/ui/OnboardingWindow.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "platform/loginitem/AutostartEntries.h"
#include "shared/settings/Keys.h"
#include "tests/app/onboarding/machine/OnboardingTestSupport.h"
#include "tests/app/onboarding/ui/OnboardingUiTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::onboarding {
namespace {

// Googletest takes ownership of the environment. The constant exists only so that the registration
// runs during static initialisation, before the first test, and the temporary home is in place
// before any fixture clears its settings.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

using C = ControllerState;
using Ui = OnboardingUiState;
namespace uitest = kestovar::ui::test;

// Matches the exact text and skips hidden buttons, so a page beneath the top one cannot supply the
// match. Returns null when nothing fits, which callers must check before they click.
QPushButton* visibleButton(QWidget* root, const QString& text) {
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == text) return button;
    return nullptr;
}

// The texts a person sees in a widget, top to bottom.
QStringList visibleTexts(QWidget* root) {
    std::vector<QLabel*> labels;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisible()) labels.push_back(label);
    // The labels may sit in different parents, so their heights are compared in the root's
    // coordinates and not by their own positions. Labels at the same height come out in no fixed
    // order.
    std::sort(labels.begin(), labels.end(), [root](QLabel* a, QLabel* b) {
        return a->mapTo(root, QPoint()).y() < b->mapTo(root, QPoint()).y();
    });
    QStringList texts;
    for (QLabel* label : labels) texts << label->text();
    return texts;
}

// Adds the window to the silent machine. A test calls makeModel() first, then moves the machine
// with machineAt() and reads the page through window(), topPageName() or top(). As the extension
// never answers, the state changes under the test's hand and not through a finished request.
class OnboardingWindowTest : public test::OnboardingFixture {
protected:
    void makeModel(bool reduceMotion = false) {
        OnboardingWindowOptions options;
        options.reduceMotion = reduceMotion;
        options.openHelp = [this](const std::string& anchor) { helpOpened.push_back(anchor); };
        auto environment = onboardingWidgetEnvironment(options, quitGuard);
        // Puts the fixture's recording controller in place, so that login-item changes made
        // through the model land in loginItemChanges. Only a pointer is passed: loginItem is a
        // member of the base class and so outlives the model.
        environment.loginItemController = &loginItem;
        model = std::make_unique<OnboardingUiStatusModel>(controller, std::move(environment));
        uitest::processAll();
    }

    // After the machine's own pending transitions, so that the state set here is the last.
    void machineAt(C state, std::int64_t errors = 0) {
        uitest::processAll();
        // The count goes in before the state, so that whatever reacts to the new state already
        // finds the matching number. The other way round, installationError with 3 errors could
        // first be drawn with the count of the case before.
        controller->installationErrors = errors;
        controller->state = state;
        uitest::processAll();
        time.advance(0.4);  // the page slide ends
    }

    // Needs makeModel() to have run, since the model is dereferenced. The result can still be
    // null: once the machine is done, the model has no window.
    OnboardingWindow* window() const { return onboardingWindowOf(*model); }
    QString topPageName() const {
        QWidget* page = window() ? window()->topPage() : nullptr;
        return page ? page->objectName() : QString();
    }
    template <typename Page>
    Page* top() const {
        // The cast gives null when another kind of page is on top, so a test's check for null also
        // proves which page is showing.
        return window() ? qobject_cast<Page*>(window()->topPage()) : nullptr;
    }

    // Members are destroyed in reverse order, so the model below goes first, while the clock and
    // the list that its help callback writes to still exist. Keep the model last.
    uitest::UiClock time;
    std::vector<std::string> helpOpened;
    std::unique_ptr<OnboardingUiStatusModel> model;
};

TEST_F(OnboardingWindowTest, WelcomeWhatsNewInstallAndDoneFollowInOrder) {
    makeModel();
    machineAt(C::waitingForSplashFinish);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->size(), QSize(640, 480));
    EXPECT_EQ(topPageName(), "OnboardingWelcome");

    QPushButton* start = visibleButton(window(), "Let's get started");
    ASSERT_NE(start, nullptr);
    // The click moves only the window: the machine stays in waitingForSplashFinish while the page
    // changes to "WhatsNew".
    start->click();
    time.advance(0.4);
    EXPECT_EQ(topPageName(), "WhatsNew");
    EXPECT_EQ(model->state().get(), Ui::whatsNew);
    EXPECT_TRUE(log.contains("What's new shown, recording last version"));
    // SetUp() removed this key, so the 3 read here must have been written when the page was shown.
    EXPECT_EQ(keys::lastWhatsNewVersion().read(), test::kApplicationMajor) << "the major shown, not always 1";

    // The key goes to the window and not to a button, so this also checks that Return reaches the
    // page's default action.
    QTest::keyClick(window(), Qt::Key_Return);  // "Continue"
    EXPECT_TRUE(log.contains("What's new proceed clicked"));

    // The silent machine is moved on by hand here. The run in which the buttons themselves carry
    // it forward is AFirstStartIsDrivenByThePagesButtonsToTheDonePage.
    machineAt(C::waitUserInstallApproval);
    EXPECT_EQ(topPageName(), "InstallExtension");
    auto* install = top<InstallExtensionPage>();
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->title(), "Installation");
    ASSERT_NE(install->defaultButton(), nullptr);
    EXPECT_EQ(install->defaultButton()->text(), "Install Filter Service");
    EXPECT_TRUE(install->defaultButton()->isEnabled());

    machineAt(C::ready);
    EXPECT_EQ(topPageName(), "OnboardingDone");
    EXPECT_EQ(model->state().get(), Ui::ready);
    QTest::keyClick(window(), Qt::Key_Return);  // "Let's go"
    EXPECT_TRUE(model->onboardingShown());

    // The end of the machine takes the window down, so from here window() is null and only the
    // model may be asked.
    machineAt(C::done);
    EXPECT_EQ(model->state().get(), Ui::stopped);
    EXPECT_EQ(model->onboardingWindow(), nullptr);
}

TEST_F(OnboardingWindowTest, TheInstallPageShowsTheButtonOfEachState) {
    struct Case {
        C state;
        // The count matters as much as the state: filterActivationError offers "Retry activation"
        // at 1, "Reinstall" at 2 and "Quit" at 4.
        std::int64_t errors;
        QString label;  // empty: no button
        bool enabled;
    };
    // A new state that shows the install page needs a row here. The enabled flag is not looked at
    // when the label is empty, because there is then no button to ask.
    const std::vector<Case> cases = {
        {C::waitUserInstallApproval, 0, "Install Filter Service", true},
        {C::installExtension, 0, "Install Filter Service", false},
        {C::installRequestSent, 0, "Install Filter Service", false},
        {C::installAwaitingUserApproval, 0, "", false},
        {C::installationError, 1, "Retry install", true},
        {C::installationFailure, 2, "Reinstall", true},
        {C::installationError, 3, "Quit", true},
        {C::waitUserFilterActivationRequest, 0, "Activate Filter", true},
        {C::requestActivateFilter, 0, "", false},
        {C::filterWait, 0, "", false},
        {C::filterActivationError, 1, "Retry activation", true},
        {C::filterActivationError, 2, "Reinstall", true},
        {C::filterActivationError, 4, "Quit", true},
        {C::removeExtension, 0, "", false},
        {C::installRequiresReboot, 0, "Quit", true},
    };
    makeModel();
    machineAt(C::waitUserInstallApproval);
    // Fetched once and compared in each round: the page has to update itself in place, and a page
    // replaced by a new one fails the test even if it shows the right texts.
    auto* install = top<InstallExtensionPage>();
    ASSERT_NE(install, nullptr);
    for (const Case& c : cases) {
        machineAt(c.state, c.errors);
        ASSERT_EQ(top<InstallExtensionPage>(), install)
            << onboardingStateName(c.state) << ": the page follows by itself";
        // Asked for again in each round, since the button can disappear and come back between
        // states. A pointer kept from an earlier case might no longer be the page's button.
        QPushButton* button = install->defaultButton();
        const std::string label = std::string(onboardingStateName(c.state)) + " " + std::to_string(c.errors);
        // Only the texts of this state are on screen, none left from the one before.
        QStringList expected;
        // The expected texts come from the same selection the product code offers, so this checks
        // that the view shows just these in this order. It does not pin their wording.
        for (const StepElement& element : selectStepTexts({c.state, c.errors, std::nullopt, true, 0}))
            if (element.kind == StepElementKind::text) expected << QString::fromStdString(element.text);
        EXPECT_EQ(visibleTexts(install->stepTexts()), expected) << label;
        if (c.label.isEmpty()) {
            EXPECT_EQ(button, nullptr) << label;
            continue;
        }
        ASSERT_NE(button, nullptr) << label;
        EXPECT_TRUE(button->isVisible()) << label;
        EXPECT_EQ(button->text(), c.label) << label;
        EXPECT_EQ(button->isEnabled(), c.enabled) << label;
    }
}

TEST_F(OnboardingWindowTest, QuitForARebootReEnablesTheLoginItemOnlyWithTheRelaunchSwitchOn) {
    makeModel();
    machineAt(C::installRequiresReboot);
    auto* install = top<InstallExtensionPage>();
    ASSERT_NE(install, nullptr);
    ASSERT_NE(install->stepTexts()->relaunchSwitch(), nullptr);
    EXPECT_TRUE(install->stepTexts()->relaunchSwitch()->isChecked());
    // Return presses "Quit". With the switch on, that records one enabling of the login item, asks
    // the guard once and marks the model as cleared to quit.
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(loginItemChanges, std::vector<bool>{true});
    EXPECT_EQ(quitGuard->requests, 1);
    EXPECT_TRUE(model->clearedToQuit());

    // The guard only counts, so the page is still there for a second round with the switch off.
    // The request count goes from 1 to 2 while the recorded changes stay at the single true.
    install->stepTexts()->relaunchSwitch()->click();
    EXPECT_FALSE(install->stepTexts()->relaunchAfterReboot());
    install->defaultButton()->click();
    EXPECT_EQ(loginItemChanges, std::vector<bool>{true}) << "no second enable";
    EXPECT_EQ(quitGuard->requests, 2);
}

TEST_F(OnboardingWindowTest, TheSettingsLinkOpensTheHelpOnApproval) {
    makeModel();
    machineAt(C::installAwaitingUserApproval);
    auto* link = window()->findChild<QPushButton*>("settingsLink");
    ASSERT_NE(link, nullptr);
    // The help callback set in makeModel() stores the anchor instead of opening anything, so the
    // click can be checked by what arrives in helpOpened.
    link->click();
    EXPECT_EQ(helpOpened, std::vector<std::string>{kExtensionApprovalHelpAnchor});
}

// The toggle goes through "LaunchAtStartup" to the real login-item controller,
// which writes the autostart entry of the staged launcher.
TEST_F(OnboardingWindowTest, TheLaunchToggleWritesTheAutostartEntry) {
    const std::string helper = LoginItemController::kHelperBundleName;
    // This second, real controller must exist before the first check, which expects the entry to
    // be there already. The fixture's own controller observes no setting changes, so the entry's
    // coming and going below is this one's work.
    LoginItemController registration(LoginItemController::Environment::system(KESTOVAR_BUNDLE_DIR));
    AutostartEntries entries;
    ASSERT_EQ(entries.state(helper).status, LoginItemStatus::enabled) << "on by default";
    const auto entry = test::TemporaryHome::configHome() / "autostart" / (helper + ".desktop");
    EXPECT_TRUE(std::filesystem::exists(entry));

    makeModel();
    machineAt(C::waitingForSplashFinish);
    machineAt(C::ready);
    auto* done = top<OnboardingDonePage>();
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->launchToggle()->isChecked());

    // The click changes the setting, and the entry follows from that. Both are checked, so a
    // toggle that only changed its own look would fail.
    done->launchToggle()->click();
    uitest::processAll();
    EXPECT_FALSE(keys::launchAtStartup().read());
    EXPECT_EQ(entries.state(helper).status, LoginItemStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(entry));

    done->launchToggle()->click();
    uitest::processAll();
    EXPECT_EQ(entries.state(helper).status, LoginItemStatus::enabled);

    // Written past the toggle, to show that the binding works in the other direction too: the box
    // is unchecked and the entry removed without a click.
    keys::launchAtStartup().write(false);  // changed elsewhere
    uitest::processAll();
    EXPECT_FALSE(done->launchToggle()->isChecked());
    EXPECT_EQ(entries.state(helper).status, LoginItemStatus::notRegistered);
}

TEST_F(OnboardingWindowTest, TheCheckMarkPopsIn600MillisecondsAfterTheDonePageAppears) {
    makeModel();
    machineAt(C::waitingForSplashFinish);
    // Set directly and not through machineAt(), which would advance the clock by 0.4 s and use up
    // most of the 600 ms before the first check.
    controller->state = C::ready;
    uitest::processAll();
    auto* done = top<OnboardingDonePage>();
    ASSERT_NE(done, nullptr);
    EXPECT_DOUBLE_EQ(done->checkmarkScale(), 0.25);
    EXPECT_DOUBLE_EQ(done->checkmarkOpacity(), 0.0);

    // Just short of the delay: at 0.59 s the mark must still have its starting scale of 0.25 and
    // be fully transparent.
    time.advance(0.59);
    EXPECT_DOUBLE_EQ(done->checkmarkScale(), 0.25);
    EXPECT_DOUBLE_EQ(done->checkmarkOpacity(), 0.0);

    // Now 0.69 s after the page appeared, so about 90 ms into the animation: the mark has begun to
    // grow and is partly visible, but not yet opaque.
    time.advance(0.1);
    EXPECT_GT(done->checkmarkScale(), 0.25);
    EXPECT_GT(done->checkmarkOpacity(), 0.0);
    EXPECT_LT(done->checkmarkOpacity(), 1.0);

    time.advance(1.0);
    EXPECT_DOUBLE_EQ(done->checkmarkScale(), 1.0);
    EXPECT_DOUBLE_EQ(done->checkmarkOpacity(), 1.0);
}

TEST_F(OnboardingWindowTest, TheBackgroundSlidesWithThePagesAndJumpsWithReducedMotion) {
    for (bool reduceMotion : {false, true}) {
        // Each round needs its own machine, since the one before was left in the ready state.
        controller = test::makeController(extension);
        makeModel(reduceMotion);
        machineAt(C::waitingForSplashFinish);
        ASSERT_NE(window(), nullptr);
        EXPECT_DOUBLE_EQ(window()->backgroundOffset(), 0.0);
        model->requestUiState(Ui::whatsNew);
        time.advance(1.0);
        EXPECT_DOUBLE_EQ(window()->backgroundOffset(), 0.0) << "one pushed page";
        // Asks for the step after "what's new"; with the machine waiting for approval, that leads
        // to the install page and moves the background to -100.
        model->requestUiState(Ui::ready);
        machineAt(C::waitUserInstallApproval);
        time.advance(1.0);
        EXPECT_DOUBLE_EQ(window()->backgroundOffset(), -100.0);

        // Without machineAt() again, so that the slide can be caught on its way. The target is
        // -500 at once, whatever the motion setting.
        controller->state = C::ready;
        uitest::processAll();
        EXPECT_DOUBLE_EQ(window()->backgroundTarget(), -500.0);
        // After 0.2 s the animated background lies between -100 and -500, while with reduced
        // motion it has already arrived.
        time.advance(0.2);
        if (reduceMotion) {
            EXPECT_DOUBLE_EQ(window()->backgroundOffset(), -500.0);
        } else {
            EXPECT_LT(window()->backgroundOffset(), -100.0);
            EXPECT_GT(window()->backgroundOffset(), -500.0);
        }
        time.advance(1.0);
        // Compared with a small tolerance, because the animated value is computed in floating
        // point.
        EXPECT_NEAR(window()->backgroundOffset(), -500.0, 1e-9);
        // Closes this round's window before the next is built. makeModel() constructs the new
        // model before it lets go of the old one, so otherwise two would exist for a moment.
        model.reset();
    }
}

TEST_F(OnboardingWindowTest, TheCloseButtonAsksTheQuitGuardAndTheWindowStays) {
    makeModel();
    machineAt(C::waitingForSplashFinish);
    // The guard only counts the request and never quits, so the window must refuse to close by
    // itself.
    window()->close();
    uitest::processAll();
    EXPECT_EQ(quitGuard->requests, 1);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(OnboardingWindowTest, ADeadEndShowsWhyWithRetryAndQuit) {
    makeModel();
    machineAt(C::filterReady);
    // The machine is silent, so the dead end is set by hand. The reason gives the page its
    // explanation, and the error's message is shown in a line of its own.
    controller->deadEnd = DeadEnd{C::filterReady, DeadEndReason::storeMigrationFailed,
                                  OnboardingError{"local.kestovar.store", 2, "disk I/O error"}};
    uitest::processAll();
    time.advance(0.4);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    auto* page = top<DeadEndPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->explanation(), "Your settings could not be brought up to date");
    // Stops the test if the count is wrong, since the next lines index into the list.
    ASSERT_EQ(page->buttons().size(), 2u);
    EXPECT_EQ(page->buttons()[0]->text(), "Retry");
    EXPECT_EQ(page->buttons()[1]->text(), "Quit");
    bool errorShown = false;
    for (QLabel* l : page->findChildren<QLabel*>()) errorShown |= l->text() == "Error: disk I/O error";
    EXPECT_TRUE(errorShown);

    controller->deadEnd = std::nullopt;  // retried
    uitest::processAll();
    EXPECT_TRUE(page->buttons().empty());
}

// A first start with the real machine behind the window: only the pages'
// buttons and the extension's answers move it from the welcome page to done.
TEST_F(OnboardingWindowTest, AFirstStartIsDrivenByThePagesButtonsToTheDonePage) {
    auto answering = std::make_shared<testing::ScriptedExtension>();
    OnboardingController::Environment environment;
    environment.extension = answering;
    environment.store = std::make_shared<test::IdleStore>();
    environment.applicationMajorVersion = test::kApplicationMajor;
    environment.resetUserDefaults = [] {};
    // Replaces the fixture's silent machine. This must come before makeModel(), which hands the
    // current controller to the model.
    controller = OnboardingController::make(StartupAction::none, std::move(environment));
    makeModel();
    // The window's pending work is handled inside the condition, so that each look at the state
    // comes after the effects of the last click.
    auto machineReaches = [&](C state) {
        return RunLoop::runUntil(
            [&] {
                uitest::processAll();
                return controller->state.get() == state;
            },
            10.0);
    };
    // A failed ASSERT in here leaves only this lambda, and the test goes on. The state check after
    // a press is what stops it.
    auto press = [&](const QString& label) {
        time.advance(0.4);  // the page slide ends
        QPushButton* button = window() ? visibleButton(window(), label) : nullptr;
        ASSERT_NE(button, nullptr) << label.toStdString() << " on " << topPageName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << label.toStdString();
        button->click();
        uitest::processAll();
    };

    controller->start();
    ASSERT_TRUE(machineReaches(C::waitingForSplashFinish));
    EXPECT_EQ(topPageName(), "OnboardingWelcome");
    press("Let's get started");
    EXPECT_EQ(topPageName(), "WhatsNew");
    press("Continue");
    ASSERT_TRUE(machineReaches(C::waitUserInstallApproval));
    EXPECT_EQ(topPageName(), "InstallExtension");
    press("Install Filter Service");
    ASSERT_TRUE(machineReaches(C::installRequestSent));
    // One click must send exactly one activation request. It stays open until the test answers it
    // on the next line.
    EXPECT_EQ(answering->count("activate"), 1u);

    answering->activation(ExtensionControl::ActivationStatus::activated, std::nullopt);
    time.advance(1.1);  // the 1 s pause (frames of virtual time may add up to a hair under 1 s)
    ASSERT_TRUE(machineReaches(C::waitUserFilterActivationRequest));
    press("Activate Filter");
    ASSERT_TRUE(machineReaches(C::filterLaunchWait));
    EXPECT_TRUE(answering->filterEnabled);
    time.advance(2.1);  // the 2000 ms launch wait
    ASSERT_TRUE(machineReaches(C::ready));
    time.advance(0.4);
    EXPECT_EQ(topPageName(), "OnboardingDone");
    press("Let's go");
    ASSERT_TRUE(machineReaches(C::done));
    EXPECT_TRUE(model->onboardingShown());
    EXPECT_EQ(model->state().get(), Ui::stopped);
    EXPECT_EQ(model->onboardingWindow(), nullptr);
    // A run without failures must not have raised the count, which elsewhere decides between
    // retrying, reinstalling and quitting.
    EXPECT_EQ(controller->installationErrors.get(), 0);
}

// The least contrast between each text of the window's top page and the pixels
// under it: the window is grabbed once with every text made transparent, then
// each text's colour is held against what lies beneath its own rectangle.
struct TextContrast {
    QString text;
    // The worst pixel decides: a text over a gradient or picture is only as readable as its
    // weakest spot. Ratios run from 1, for equal colours, to 21, for black on white.
    double least;
};
std::vector<TextContrast> textContrasts(QWidget* window) {
    std::vector<QWidget*> texts;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        auto* box = qobject_cast<QCheckBox*>(widget);
        // Leaves out hidden widgets and those belonging to another top-level window, whose pixels
        // are not in the grabbed picture.
        if (!widget->isVisible() || widget->window() != window) continue;
        if ((label && !label->text().isEmpty()) || box) texts.push_back(widget);
    }
    // Made invisible in place, so that the layout stays as it is.
    for (QWidget* text : texts) {
        auto* invisible = new QGraphicsOpacityEffect(text);
        invisible->setOpacity(0);
        text->setGraphicsEffect(invisible);
    }
    // Taken once, with all texts transparent together, so that no text counts as the background of
    // another.
    const QImage background = window->grab().toImage();
    std::vector<TextContrast> contrasts;
    for (QWidget* text : texts) {
        // Removing the effect also deletes it and makes the text visible again, as the caller goes
        // on using the window.
        text->setGraphicsEffect(nullptr);
        const QColor ink = text->palette().color(text->foregroundRole());
        // A check box's own box is no text: only its label counts.
        QRect local = text->rect();
        if (auto* box = qobject_cast<QCheckBox*>(text)) {
            QStyleOptionButton option;
            option.initFrom(box);
            local = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        }
        // Clipped to the picture, so that no pixel outside it is asked for. The bottom and right
        // edges of a QRect belong to it, hence the <= in the loops.
        const QRect area = local.translated(text->mapTo(window, QPoint())).intersected(background.rect());
        // Starts at the highest possible ratio, so that each pixel can only lower it.
        double least = 21;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                least = std::min(least, ui::contrastRatio(ink, background.pixelColor(x, y)));
        auto* label = qobject_cast<QLabel*>(text);
        contrasts.push_back({label ? label->text() : qobject_cast<QCheckBox*>(text)->text(), least});
    }
    return contrasts;
}

class OnboardingAppearanceTest : public OnboardingWindowTest,
                                 public ::testing::WithParamInterface<ui::Appearance> {
protected:
    void SetUp() override {
        OnboardingWindowTest::SetUp();
        previous_ = QApplication::palette();
        // Set before the test builds its model, so that the window is created under the palette
        // being tested. It applies to the whole application and must be put back afterwards.
        QApplication::setPalette(ui::appearancePalette(GetParam()));
    }
    void TearDown() override {
        // The window goes before the palette is restored, so that it never has to follow that
        // change.
        model.reset();
        QApplication::setPalette(previous_);
        OnboardingWindowTest::TearDown();
    }
    void expectReadable(const char* page) {
        ASSERT_NE(window(), nullptr) << page;
        const auto contrasts = textContrasts(window());
        // Without this a page on which no text was found would pass, as the loop below would have
        // nothing to check.
        EXPECT_FALSE(contrasts.empty()) << page;
        // Checks each text without stopping at the first failure, so one run names all the weak
        // ones on the page. A ratio of 4.5 is the WCAG AA minimum for text of normal size.
        for (const TextContrast& c : contrasts)
            EXPECT_GE(c.least, 4.5) << page << ": \"" << c.text.toStdString() << "\"";
    }

private:
    QPalette previous_;
};

TEST_P(OnboardingAppearanceTest, EveryPagesTextsStandOutFromTheBackgroundBeneathThem) {
    makeModel();
    machineAt(C::waitingForSplashFinish);
    expectReadable("welcome");
    model->requestUiState(Ui::whatsNew);
    // Lets the page slide finish, so that the texts are measured at rest against their final
    // background.
    time.advance(0.4);
    expectReadable("what's new");
    machineAt(C::waitUserInstallApproval);
    expectReadable("install");
    machineAt(C::installationError, 2);
    expectReadable("install failed twice");
    machineAt(C::installRequiresReboot);
    expectReadable("reboot");
    machineAt(C::ready);
    // With the 0.4 s from machineAt() this is 1.9 s after the page appeared, past the point where
    // the check mark has come to rest.
    time.advance(1.5);
    expectReadable("done");
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, OnboardingAppearanceTest,
                         ::testing::Values(ui::Appearance::light, ui::Appearance::dark),
                         [](const auto& info) {
                             // Becomes the end of the test's name in place of an index, so a
                             // failure tells which palette it concerns. The names must differ from
                             // each other.
                             return info.param == ui::Appearance::dark ? "dark" : "light";
                         });

// What a screen reader meets: a named window, named pages, no unnamed picture.
TEST_F(OnboardingWindowTest, AScreenReaderFindsTheWindowNamedAndNoUnnamedImage) {
    makeModel();
    machineAt(C::waitingForSplashFinish);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Kestovar setup");
    EXPECT_EQ(window()->windowTitle(), "Kestovar setup");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window()->topPage())->text(QAccessible::Name),
              "Welcome to Kestovar");

    // A std::function and not auto, because the lambda calls itself through the captured variable.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (node->role() == QAccessible::Graphic)
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << "an unnamed image in " << node->object();
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface* child = node->child(i)) walk(child);
    };
    walk(accessible);
    // The icon is drawn by the page, where its place in the layout is.
    auto* welcome = window()->findChild<OnboardingWelcomePage*>();
    ASSERT_NE(welcome, nullptr);
    const QImage page = welcome->grab().toImage();
    const QPoint middle = welcome->iconRect().center();
    // Compares one pixel in the middle of the icon's place with the plain window colour. The walk
    // above could not notice an icon that is missing from the drawing.
    EXPECT_NE(page.pixelColor(middle), welcome->palette().color(QPalette::Window)) << "the icon shows";

    model->requestUiState(Ui::whatsNew);
    time.advance(0.4);
    // The same root is walked again, because its children have changed with the page.
    walk(accessible);
}

// Without a focused widget nothing answers Tab or Space and a screen reader starts nowhere: the install
// page gives the keyboard to its button, and to the next one it shows.
TEST_F(OnboardingWindowTest, TheInstallPageGivesTheKeyboardToItsButton) {
    makeModel();
    machineAt(C::waitUserInstallApproval);
    auto* install = top<InstallExtensionPage>();
    ASSERT_NE(install, nullptr);
    ASSERT_NE(install->defaultButton(), nullptr);
    // Asks the window and not the application, so the answer does not depend on the window being
    // active, which cannot be relied on offscreen.
    EXPECT_EQ(window()->focusWidget(), install->defaultButton());
    machineAt(C::installationError, 1);
    // The button is fetched anew, since the error state may show a different one. Focus must be on
    // the button now shown.
    ASSERT_NE(install->defaultButton(), nullptr);
    EXPECT_EQ(install->defaultButton()->text(), "Retry install");
    EXPECT_EQ(window()->focusWidget(), install->defaultButton());
}

}  // namespace
}  // namespace kestovar::onboarding
