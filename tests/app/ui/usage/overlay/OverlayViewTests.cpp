// The cards over the application list on a real presentation tree and UI
// status model: the limit-reached card and its Unlock, the filter-disabled
// card and its one button, the container's choice as the state changes, and
// the list under the overlay taking no clicks.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/ui/usage/overlay/ConditionalOverlay.h"
#include "app/ui/usage/overlay/FilterDisabledView.h"
#include "app/ui/usage/overlay/InfoOverflayView.h"
#include "app/ui/usage/overlay/OverlayContainer.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

class OverlayViewTest : public test::UsageModelFixture {
protected:
    OverlayActions actions() {
        return {[this] { ++restarts; }, [this] { ++quits; }};
    }
    int restarts = 0;
    int quits = 0;
};

TEST_F(OverlayViewTest, LockdownShowsUsageOfTheLimitAndUnlockAsksOnlyToBypassTheLockdown) {
    presentRoot();
    presentation->rootBundle()->setAuxiliaryTotals({}, {0, 0, 1000000, 500000, 0}, 2000000, 2000000, 1600000);
    deliverRefresh();
    setFilterOn(true);
    setSessionMode(FilterMode::lockdown);
    OverlayContainer container(uiModel, actions());
    container.resize(320, 433);
    container.show();
    test::processAll();
    ASSERT_EQ(container.kind(), OverlayKind::limitReached);
    auto* info = qobject_cast<InfoOverflayView*>(container.content());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->usageLine()->text().toStdString(), "1.5 MB used of 2 MB allowed");
    EXPECT_EQ(info->card()->button()->text().toStdString(), "Unlock");
    EXPECT_EQ(info->card()->footnote()->text().toStdString(), "Internet access is locked");

    // The usage line follows the totals while it is shown.
    presentation->rootBundle()->setAuxiliaryTotals({}, {0, 0, 1200000, 600000, 0}, 3000000, 3000000, 2400000);
    deliverRefresh();
    EXPECT_EQ(info->usageLine()->text().toStdString(), "1.8 MB used of 3 MB allowed");

    QTest::mouseClick(info->card()->button(), Qt::LeftButton);
    test::processAll();
    UserActivationRequest onlyBypass;
    onlyBypass.bypassLockdown = true;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], onlyBypass);

    // Return presses it too.
    info->card()->button()->setFocus();
    QTest::keyClick(info->card()->button(), Qt::Key_Return);
    test::processAll();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], onlyBypass);

    // The lockdown is lifted: the card goes.
    setSessionMode(FilterMode::normal);
    EXPECT_EQ(container.kind(), OverlayKind::none);
    EXPECT_EQ(container.content(), nullptr);
}

TEST_F(OverlayViewTest, AStoppedFilterOffersEnableFilterALostConnectionOffersQuit) {
    setFilterOn(true);
    setConnection(ConnectionState::stopped);
    OverlayContainer container(uiModel, actions());
    container.resize(320, 433);
    container.show();
    test::processAll();
    ASSERT_EQ(container.kind(), OverlayKind::filterDisabled);
    auto* card = qobject_cast<FilterDisabledView*>(container.content());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title()->text().toStdString(), "The filter has been disabled by an external action");
    EXPECT_EQ(card->card()->button()->text().toStdString(), "Enable filter");
    QTest::mouseClick(card->card()->button(), Qt::LeftButton);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(quits, 0);

    // The same card takes the new state; the button acts on the state of the moment.
    setConnection(ConnectionState::invalidated);
    ASSERT_EQ(container.content(), card);
    EXPECT_EQ(card->title()->text().toStdString(), "The filter connection has been lost");
    EXPECT_EQ(card->explanation()->text().toStdString(),
              "A fatal error was encountered trying to reconnect. You need to restart Kestovar");
    EXPECT_EQ(card->card()->button()->text().toStdString(), "Quit");
    card->card()->button()->setFocus();
    QTest::keyClick(card->card()->button(), Qt::Key_Return);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(quits, 1);

    // A lockdown while filtering hides the lost connection behind the limit card.
    setSessionMode(FilterMode::lockdown);
    EXPECT_EQ(container.kind(), OverlayKind::limitReached);
    EXPECT_NE(qobject_cast<InfoOverflayView*>(container.content()), nullptr);

    setSessionMode(FilterMode::normal);
    setConnection(ConnectionState::running);
    EXPECT_EQ(container.kind(), OverlayKind::none);
}

// A screen reader meets the card as a panel named by its title, and the focused button tells why it is there:
// not only "Quit". The card follows the state it shows.
TEST_F(OverlayViewTest, AScreenReaderHearsTheCardsTitleAndExplanationWithItsButton) {
    const struct {
        ConnectionState state;
        const char* title;
        const char* explanation;
        const char* button;
    } cases[] = {
        {ConnectionState::stopped, "The filter has been disabled by an external action", nullptr, "Enable filter"},
        {ConnectionState::interrupted, "The filter connection has been lost", nullptr, "Quit"},
        {ConnectionState::invalidated, "The filter connection has been lost",
         "A fatal error was encountered trying to reconnect. You need to restart Kestovar", "Quit"},
    };
    setFilterOn(true);
    setConnection(ConnectionState::stopped);
    OverlayContainer container(uiModel, actions());
    container.resize(320, 433);
    container.show();
    test::processAll();
    auto* view = qobject_cast<FilterDisabledView*>(container.content());
    ASSERT_NE(view, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        setConnection(c.state);
        ASSERT_EQ(container.content(), view);
        const QString explanation = c.explanation ? QString::fromUtf8(c.explanation) : view->explanation()->text();
        ASSERT_FALSE(explanation.isEmpty());
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(view->card());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->role(), QAccessible::Grouping);
        EXPECT_EQ(card->text(QAccessible::Name), QString::fromUtf8(c.title));
        EXPECT_EQ(card->text(QAccessible::Description), explanation);
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(view->card()->button());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(c.button));
        EXPECT_EQ(button->text(QAccessible::Description), explanation);
        // The button is found inside the named card, as a reader walks up from the focus.
        QAccessibleInterface* up = button->parent();
        while (up && up->object() != view->card()) up = up->parent();
        EXPECT_NE(up, nullptr);
    }

    // The limit card, too: named by its first line, its usage and footnote describe it.
    setConnection(ConnectionState::running);
    setSessionMode(FilterMode::lockdown);
    ASSERT_EQ(container.kind(), OverlayKind::limitReached);
    auto* info = qobject_cast<InfoOverflayView*>(container.content());
    ASSERT_NE(info, nullptr);
    QAccessibleInterface* limit = QAccessible::queryAccessibleInterface(info->card());
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->text(QAccessible::Name), QStringLiteral("Profile limit reached"));
    EXPECT_TRUE(limit->text(QAccessible::Description).endsWith(QStringLiteral("Internet access is locked")))
        << limit->text(QAccessible::Description).toStdString();
}

// The popover opens with the keyboard on its host, not on the card: Return still presses the card's button,
// and the card takes the keyboard.
TEST_F(OverlayViewTest, WhenThePopoverOpensWithACardReturnPressesItsButton) {
    const struct {
        const char* name;
        ConnectionState connection;
        FilterMode session;
        int restarts, quits;
        bool bypass;
    } cases[] = {
        {"filter disabled", ConnectionState::stopped, FilterMode::normal, 1, 0, false},
        {"filter lost", ConnectionState::invalidated, FilterMode::normal, 0, 1, false},
        {"limit lockdown", ConnectionState::running, FilterMode::lockdown, 0, 0, true},
    };
    setFilterOn(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restarts = quits = 0;
        requests.clear();
        setConnection(c.connection);
        setSessionMode(c.session);
        // The host takes the keyboard as the popover opens, as the popover's host view does.
        QWidget host;
        host.setFocusPolicy(Qt::StrongFocus);
        auto* container = new OverlayContainer(uiModel, actions(), &host);
        container->resize(320, 433);
        host.resize(320, 433);
        host.show();
        QApplication::setActiveWindow(&host);
        host.setFocus();
        test::processAll();
        ASSERT_NE(container->kind(), OverlayKind::none);
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : &host;
        QTest::keyClick(focused, Qt::Key_Return);
        test::processAll();
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(quits, c.quits);
        bool bypassed = false;
        for (const auto& r : requests) bypassed |= r.bypassLockdown.value_or(false);
        EXPECT_EQ(bypassed, c.bypass);
        setSessionMode(FilterMode::normal);
        setConnection(ConnectionState::running);
    }
}

TEST_F(OverlayViewTest, TheContentUnderTheOverlayTakesNoClicksAndIsBlurredTheOverlayWorks) {
    auto* content = new QPushButton("row");
    int contentClicks = 0;
    QObject::connect(content, &QPushButton::clicked, [&] { ++contentClicks; });
    QPushButton* overlayButton = nullptr;
    int overlayClicks = 0;
    ConditionalOverlay overlay(
        content,
        [&] {
            overlayButton = new QPushButton("card");
            QObject::connect(overlayButton, &QPushButton::clicked, [&] { ++overlayClicks; });
            return overlayButton;
        },
        /*blur*/ true);
    overlay.resize(320, 200);
    overlay.show();
    test::processAll();

    QTest::mouseClick(content, Qt::LeftButton);
    EXPECT_EQ(contentClicks, 1);
    EXPECT_EQ(overlay.overlay(), nullptr);

    overlay.setCondition(true);
    test::processAll();
    ASSERT_NE(overlayButton, nullptr);
    EXPECT_FALSE(content->isEnabled());
    EXPECT_NE(content->graphicsEffect(), nullptr);
    EXPECT_TRUE(overlayButton->isEnabled());
    EXPECT_EQ(overlayButton->geometry(), overlay.rect());
    QTest::mouseClick(content, Qt::LeftButton);
    QTest::keyClick(content, Qt::Key_Space);
    EXPECT_EQ(contentClicks, 1);
    QTest::mouseClick(overlayButton, Qt::LeftButton);
    EXPECT_EQ(overlayClicks, 1);

    overlay.setCondition(false);
    test::processAll();
    EXPECT_TRUE(content->isEnabled());
    EXPECT_EQ(content->graphicsEffect(), nullptr);
    EXPECT_EQ(overlay.overlay(), nullptr);
    QTest::mouseClick(content, Qt::LeftButton);
    EXPECT_EQ(contentClicks, 2);
}

}  // namespace
}  // namespace kestovar::ui
