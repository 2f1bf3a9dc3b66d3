// The list's application row and the details page's member row on a real
// model: the check box tells the bundle once and shows its published state,
// the icon and bar follow filtering, lockdown and report mode, the chevron
// shows under the pointer or with a screen reader, names stay literal, and
// the context menu shows the application's file; the box slides in and fades
// out, the chevron grows on a spring and fades, unless motion is reduced.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "app/ui/usage/rows/BandwidthIndicators.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/RowTransitions.h"
#include "app/ui/usage/rows/SlideInSlot.h"
#include "app/ui/usage/rows/BundleListRow.h"
#include "app/ui/usage/rows/DynamicProgressBar.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/IconImage.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "tests/app/ui/usage/rows/UsageModelFixture.h"

namespace kestovar::ui {
namespace {

// Replaces the model's rule set sender with a counter per bundle key, so a test can tell one user
// choice from a repeated or echoed one. Returning true reports each batch as sent. Tests that
// prepare a bundle clear the counter before the action they measure.
class ApplicationRowTest : public test::UsageModelFixture {
protected:
    void SetUp() override {
        UsageModelFixture::SetUp();
        model->setRuleSetSender([this](const PresentationAppTreeModel::RuleSets& sets) {
            for (const auto& [key, rules] : sets) ++ruleSetsSent[key];
            return true;
        });
    }
    std::map<std::string, int> ruleSetsSent;
};

TEST_F(ApplicationRowTest, ACheckBoxClickTellsTheBundleOnceAndTheBoxShowsItsPublishedState) {
    setFiltering(true);
    auto mail = enter("mail", "Mail");
    // Preparing the bundle may itself send rules, so the queue is run and the counter cleared
    // before the row exists. The count of 1 further down then belongs to the click alone.
    model->setBundleEnabled("mail", true);
    settle();
    ruleSetsSent.clear();
    RootBundleListRow row(context, mail);
    row.resize(320, RootBundleListRow::kRowHeight);
    row.show();
    settle();
    ASSERT_TRUE(row.checkBox()->isVisible());
    ASSERT_TRUE(row.checkBox()->isChecked());
    std::vector<bool> toggles;
    // Records what the row reports as a user's choice; changes published by the model must not
    // land here.
    QObject::connect(&row, &RootBundleListRow::toggledByUser, [&](bool on) { toggles.push_back(on); });

    QTest::mouseClick(row.checkBox(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(mail->enabled());
    EXPECT_TRUE(mail->userTouched());
    EXPECT_EQ(toggles, std::vector<bool>{false});
    EXPECT_EQ(ruleSetsSent["mail"], 1) << "one user toggle, one rule set";
    EXPECT_FALSE(row.checkBox()->isChecked());
    EXPECT_EQ(row.checkBox()->toolTip(), "Click to allow internet access");
    // The three numbers are saturation, brightness and opacity: a blocked application is drawn
    // without colour and darkened by 0.3, but stays fully opaque.
    EXPECT_EQ(row.icon().appearance(), (IconAppearance{0.0, -0.3, 1.0}));

    // A change from elsewhere (a profile) reaches the box without a click.
    model->setBundleEnabled("mail", true);
    settle();
    EXPECT_TRUE(row.checkBox()->isChecked());
    // Still the single entry from the click: the box was checked by the model, and the row did not
    // take that for a user's choice.
    EXPECT_EQ(toggles.size(), 1u);

    // Keyboard only: Tab to the box, Space flips it the same way.
    QApplication::setActiveWindow(&row);
    // Key events go to the focused widget of the active window, so the row is activated and the
    // box focused before Space is sent.
    row.checkBox()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row.checkBox(), Qt::Key_Space);
    settle();
    EXPECT_FALSE(mail->enabled());
    EXPECT_EQ(toggles, (std::vector<bool>{false, false}));
}

// A screen reader's Toggle on the box of either row emits toggled, never clicked: the bundle hears it
// as a click, one rule set goes out, and a state the model publishes afterwards does not echo back.
TEST_F(ApplicationRowTest, AScreenReadersToggleOnEitherRowsBoxIsTheUsersChoiceAndTheModelsAnswerDoesNotEcho) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>(std::shared_ptr<PresentationBundle>)> make;
    };
    // The two row classes are built through one factory type, so the same steps run on both. Each
    // lambda reaches the fixture's context through this.
    const Case cases[] = {
        {"list row", [this](auto bundle) { return std::make_unique<RootBundleListRow>(context, bundle); }},
        {"member row", [this](auto bundle) { return std::make_unique<BundleListRow>(context, bundle); }},
    };
    setFiltering(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A key of its own for each case, such as "mail-list row", gives the second row a fresh
        // bundle that no user has touched yet. Otherwise userTouched would already be true from
        // the first case.
        const std::string key = std::string("mail-") + c.name;
        auto mail = enter(key, "Mail");
        model->setBundleEnabled(key, true);
        settle();
        ruleSetsSent.clear();
        std::unique_ptr<QWidget> row = c.make(mail);
        row->resize(320, RootBundleListRow::kRowHeight + 4);
        row->show();
        settle();
        // The factory returns a plain QWidget, so the box is found among its children and not
        // through the row's own accessor.
        auto* box = row->findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isChecked());
        std::vector<bool> heard;
        // The cast gives null for the member row, which declares its own toggledByUser signal;
        // both branches fill the same list.
        if (auto* root = qobject_cast<RootBundleListRow*>(row.get()))
            QObject::connect(root, &RootBundleListRow::toggledByUser, [&](bool on) { heard.push_back(on); });
        else
            QObject::connect(qobject_cast<BundleListRow*>(row.get()), &BundleListRow::toggledByUser,
                             [&](bool on) { heard.push_back(on); });

        // This is the path assistive software takes. The action's name is checked first, so a box
        // without a toggle action fails here and not later as a bundle that did not change.
        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(box)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        EXPECT_FALSE(mail->enabled());
        EXPECT_TRUE(mail->userTouched());
        EXPECT_EQ(heard, std::vector<bool>{false});
        EXPECT_EQ(ruleSetsSent[key], 1) << "one toggle, one rule set";
        EXPECT_FALSE(box->isChecked());

        // The model allows it again (a profile): the box follows, and nothing goes back.
        model->setBundleEnabled(key, true);
        settle();
        EXPECT_TRUE(box->isChecked());
        // An echo of the model's answer would show up as a second entry.
        EXPECT_EQ(heard.size(), 1u);
    }
}

TEST_F(ApplicationRowTest, TheBoxAndTheChevronAreNamedByTheirApplication) {
    setFiltering(true);
    RootBundleListRow row(context, enter("mail", "Mail"));
    EXPECT_EQ(row.checkBox()->accessibleName(), "Mail");
    // In a screen reader's list of buttons each says whose details it opens.
    EXPECT_EQ(row.detailsButton()->accessibleName(), "Details of Mail");
    // Looks up the bundle entered for the first row, so both rows describe the same application.
    BundleListRow member(context, at("mail"));
    EXPECT_EQ(member.checkBox()->accessibleName(), "Mail");
    EXPECT_EQ(member.detailsButton()->accessibleName(), "Details of Mail");
    // Asks through the accessibility interface as well, because that is what a screen reader
    // reads, not the widget's property.
    QAccessibleInterface* chevron = QAccessible::queryAccessibleInterface(row.detailsButton());
    ASSERT_NE(chevron, nullptr);
    EXPECT_EQ(chevron->text(QAccessible::Name), "Details of Mail");
}

// The icon depends on the mode before it depends on the bundle. Without filtering even the blocked
// application has full colour, in lockdown even the allowed one is grey, so one bundle of each
// kind is needed to tell mode from rule.
TEST_F(ApplicationRowTest, NoBoxWithoutFilteringAndEveryIconGreyInLockdown) {
    auto mail = enter("mail", "Mail");
    auto blocked = enter("blocked", "Blocked");
    model->setBundleEnabled("mail", true);
    model->setBundleEnabled("blocked", false);
    settle();
    RootBundleListRow mailRow(context, mail);
    RootBundleListRow blockedRow(context, blocked);
    mailRow.show();
    blockedRow.show();

    // The box goes away because there is nothing to allow or block while the filter is off.
    setFiltering(false);
    EXPECT_FALSE(blockedRow.checkBox()->isVisible());
    EXPECT_EQ(blockedRow.icon().appearance(), (IconAppearance{1.0, 0.0, 1.0})) << "not filtering: full colour";

    setFiltering(true, FilterMode::lockdown);
    // The first row's bundle is allowed, yet it must look the same as the blocked one, and both
    // boxes stay in view.
    for (auto* row : {&mailRow, &blockedRow}) {
        EXPECT_EQ(row->icon().appearance(), (IconAppearance{0.0, -0.3, 1.0})) << row->uniqueKey();
        EXPECT_TRUE(row->checkBox()->isVisible());
    }
    // The details page's own member row takes no toggle while locked down.
    BundleListRow member(context, mail);
    EXPECT_FALSE(member.checkBox()->isEnabled());
    // The same widget is asked again, so it must follow a change of mode without being rebuilt.
    setFiltering(true, FilterMode::normal);
    EXPECT_TRUE(member.checkBox()->isEnabled());
}

TEST_F(ApplicationRowTest, AHiddenBundleShowsADisabledBox) {
    setFiltering(true);
    RootBundleListRow row(context, enter("kernel", "Kernel", "__RootBundle", true));
    // Filtering is on, so the box is disabled on account of the bundle and not of the mode.
    EXPECT_FALSE(row.checkBox()->isEnabled());
}

TEST_F(ApplicationRowTest, BarSharesTheTopUsageAndIsGreyInReportMode) {
    setFiltering(false);
    enter("big", "Big");
    enter("small", "Small");
    // The process number ties traffic to an application: flows entered for 10 count for big, those
    // for 11 for small.
    enterProcess("big", "/usr/bin/big", 10);
    enterProcess("small", "/usr/bin/small", 11);
    enterFlow(10, "a.example.com", 3000, 1000);
    enterFlow(11, "b.example.com", 900, 100);
    present();
    RootBundleListRow big(context, at("big"));
    RootBundleListRow small(context, at("small"));
    settle();
    EXPECT_DOUBLE_EQ(big.usageBar().progress(), 1.0);
    // Each bar is the application's total divided by the largest total. Big has 3000 + 1000 = 4000
    // and fills its bar; small has 900 + 100 = 1000, and 1000 / 4000 = 0.25.
    EXPECT_DOUBLE_EQ(small.usageBar().progress(), 0.25);
    // The unit steps at 1000 bytes, not 1024, so a total of exactly 1000 reads as 1 KB.
    EXPECT_EQ(small.usageBar().title(), QString("1 KB"));
    EXPECT_TRUE(small.usageBar().barEnabled());

    // Choosing a period is enough to move the model into report mode; the assertion below makes
    // sure of it before the looks are checked.
    status->setSelectedReportPeriod(TrafficCounterType::week);
    settle();
    ASSERT_EQ(status->uiMode().get(), UIMode::report);
    EXPECT_FALSE(small.usageBar().barEnabled());
    EXPECT_DOUBLE_EQ(small.icon().appearance().opacity, 0.6);
}

// Four things are tried in turn: nothing, the pointer, the keyboard focus and a screen reader.
// Each is taken away before the next, since any one left over would show the chevron and hide a
// failure of the one under test.
TEST_F(ApplicationRowTest, ChevronShowsUnderThePointerAndAlwaysWithAScreenReader) {
    RootBundleListRow row(context, enter("mail", "Mail"));
    row.resize(320, RootBundleListRow::kRowHeight);
    row.move(400, 400);  // away from the pointer, which rests at the screen's corner
    row.show();
    // The keyboard focus inside the row shows the chevron too: hold it elsewhere.
    QWidget elsewhere;
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.show();
    // Only one window is active at a time, so activating the other one takes the keyboard away
    // from the row.
    QApplication::setActiveWindow(&elsewhere);
    elsewhere.setFocus();
    settle();
    EXPECT_FALSE(row.detailsShown()) << "hovered " << row.hovered();
    // Concealed, not hidden: it keeps its place in the Tab order.
    EXPECT_TRUE(row.detailsButton()->isVisible());
    // The event is sent to the row directly, so the result does not hang on where the real pointer
    // is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.detailsShown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.detailsShown());

    // A keyboard user reaches it: focus inside the row shows it.
    QApplication::setActiveWindow(&row);
    row.setFocus();
    // The focus goes to the concealed button itself, which works only because it is still visible
    // to Qt; a hidden widget cannot take the focus.
    row.detailsButton()->setFocus();
    settle();
    EXPECT_TRUE(row.detailsButton()->hasFocus());
    EXPECT_TRUE(row.detailsShown());
    EXPECT_TRUE(row.focusInside()) << "the row marks where the keyboard is";
    EXPECT_EQ(row.checkBox()->focusPolicy(), Qt::TabFocus) << "a click does not leave a ring behind";
    // Moves the focus out again, so that the screen reader alone accounts for the chevron in the
    // next step.
    QApplication::setActiveWindow(&elsewhere);
    elsewhere.setFocus();
    settle();
    EXPECT_FALSE(row.detailsShown());

    UniversalAccess::shared().setVoiceOverRunning(true);
    settle();
    EXPECT_TRUE(row.detailsShown());
    // Collects the key of each bundle whose details are asked for, which shows both how often the
    // signal came and for which application.
    std::vector<std::string> opened;
    QObject::connect(&row, &RootBundleListRow::detailsRequested,
                     [&](std::shared_ptr<PresentationBundle> b) { opened.push_back(b->uniqueKey()); });
    QTest::mouseClick(row.detailsButton(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"mail"});
    // From the keyboard: Return, Enter and Right open the details as a click does; Left does not.
    for (const auto& [key, opens] : std::vector<std::pair<Qt::Key, bool>>{
             {Qt::Key_Return, true}, {Qt::Key_Enter, true}, {Qt::Key_Right, true}, {Qt::Key_Left, false}}) {
        // Emptied for each key, so the size afterwards is that key's own: 1 if it opens the
        // details, 0 if not.
        opened.clear();
        QTest::keyClick(row.detailsButton(), key);
        EXPECT_EQ(opened.size(), opens ? 1u : 0u) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(ApplicationRowTest, AnElidedNameIsHeardAsTextAndARedactedOneTellsNothing) {
    RootBundleListRow row(context, enter("mail", "Mail"));
    // The row hands out its label as const, but redacting changes it. The label object itself is
    // not const, so the cast is allowed.
    ElidedLabel& name = const_cast<ElidedLabel&>(row.nameLabel());
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&name);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::StaticText);
    EXPECT_EQ(access->text(QAccessible::Name), "Mail");
    name.setRedacted(true);
    // The same interface object is asked again: the name is worked out at the time of the
    // question, so redaction takes effect for a screen reader too.
    EXPECT_EQ(access->text(QAccessible::Name), "");
}

TEST_F(ApplicationRowTest, NamesFromOutsideShowLiterally) {
    const std::string markup = "<b>x</b><img src=\"p.png\">";
    RootBundleListRow row(context, enter("odd", markup));
    BundleListRow member(context, at("odd"));
    EXPECT_EQ(row.nameLabel().text().toStdString(), markup);
    EXPECT_EQ(row.checkBox()->accessibleName().toStdString(), markup);
    EXPECT_EQ(member.nameLabel().text().toStdString(), markup);
    // The tooltip of an elided name is rich text by force: what it shows is the name as it is.
    QTextDocument tooltip;
    // Reading the tooltip as HTML and taking its plain text undoes the escaping. Had the name gone
    // in unescaped, the tags would be gone from the result and the comparison would fail.
    tooltip.setHtml(row.nameLabel().toolTip());
    EXPECT_EQ(tooltip.toPlainText().toStdString(), markup);
    // A QLabel left on its default format guesses whether its text is rich, and this name would be
    // taken for markup. So every label in both rows must be set to plain text.
    for (const QWidget* widget : {static_cast<QWidget*>(&row), static_cast<QWidget*>(&member)})
        for (const QLabel* label : widget->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(ApplicationRowTest, TheContextMenuShowsTheApplicationInTheFileManager) {
    RootBundleListRow row(context, enter("mail", "Mail"));
    // The caller owns the menu that makeContextMenu returns; the smart pointer deletes it at the
    // end of the test.
    std::unique_ptr<QMenu> menu(row.makeContextMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Show in file manager");
    menu->actions().front()->trigger();
    // The fixture notes the path it is asked to reveal, so no file manager has to open. The path
    // is that of the entered application.
    EXPECT_EQ(revealed, std::vector<std::string>{"/usr/bin/mail"});
}

TEST_F(ApplicationRowTest, SpeedsAreSecondaryUpTo1000BytesPerSecondAndAnUndefinedRateShowsNothing) {
    SpeedGroup group("Download speed");
    // The boundary itself: 1000 is still secondary and reads as 1, and a single byte per second
    // more makes the group primary.
    group.setRate(1000);
    EXPECT_FALSE(group.primary());
    EXPECT_EQ(group.countText(), "1");
    group.setRate(1001);
    EXPECT_TRUE(group.primary());
    // A negative rate stands for an undefined one. Number and unit both turn empty, where a rate
    // of 0 would be a real value.
    group.setRate(-1);
    EXPECT_FALSE(group.primary());
    EXPECT_EQ(group.countText(), "");
    EXPECT_EQ(group.unitText(), "");
}

TEST_F(ApplicationRowTest, IndicationsFollowTheTrafficViewAndFadeWhileIdle) {
    auto mail = enter("mail", "Mail");
    BundleIndicationsView view(context, mail);
    status->setTrafficView(TrafficViewType::bandwidthSeparate);
    settle();
    // The view is refreshed by hand after each change, so the checks do not depend on when it
    // would refresh by itself.
    view.refresh();
    EXPECT_EQ(view.indication(), RowIndication::bandwidthSeparate);
    EXPECT_EQ(view.speedOpacity(), 0.0) << "idle: faded out";
    // Idle arrows take the secondary text colour; their own colours appear once data moves.
    EXPECT_EQ(view.downArrow().firstColor(), secondaryTextColor(view.palette()));
    UniversalAccess::shared().setVoiceOverRunning(true);
    view.refresh();
    EXPECT_EQ(view.speedOpacity(), 1.0) << "a screen reader keeps it";

    status->setTrafficView(TrafficViewType::lastActivity);
    settle();
    view.refresh();
    // The last activity is the chosen view, but without any traffic there is no time to show, so
    // the row shows nothing in its place.
    EXPECT_EQ(view.indication(), RowIndication::none) << "never moved data";
    // A process and a flow with data give the bundle its first activity, after which the same view
    // has something to show.
    enterProcess("mail", "/usr/bin/mail", 7);
    enterFlow(7, "imap.example.com", 100, 10);
    present();
    view.refresh();
    EXPECT_EQ(view.indication(), RowIndication::lastActivity);
    EXPECT_FALSE(view.lastActivityText().isEmpty());
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

// Covers movement that follows the fixture's clock. Time passes only through advance, so a test
// can stop at a chosen point of a slide or a fade.
class RowMotionTest : public test::UsageModelFixture {};

TEST_F(RowMotionTest, TheBarJumpsRightAfterTheRowAppearsAndSlidesFromHalfASecondOn) {
    setFiltering(false);
    enter("big", "Big");
    enter("small", "Small");
    enterProcess("big", "/usr/bin/big", 10);
    enterProcess("small", "/usr/bin/small", 11);
    enterFlow(10, "a.example.com", 4000, 0);
    // The flow's identifier is kept so that more traffic can be added to the same flow once the
    // row is on screen.
    const UUID smallFlow = enterFlow(11, "b.example.com", 1000, 0);
    present();
    model->rootBundle()->present();
    settle();
    RootBundleListRow row(context, at("small"));
    row.resize(320, RootBundleListRow::kRowHeight);
    row.show();
    settle();
    // 1000 of 4000. The first value is shown at once, since a new row should not slide up from an
    // empty bar.
    EXPECT_DOUBLE_EQ(row.usageBar().shownProgress(), 0.25);
    EXPECT_FALSE(row.usageBar().animated());

    // The two steps stand on either side of the half second: 0.4 s is too early, and 0.4 + 0.2 =
    // 0.6 s is past it.
    advance(0.4);
    EXPECT_FALSE(row.usageBar().animated());
    advance(0.2);
    ASSERT_TRUE(row.usageBar().animated());
    traffic(smallFlow, 1000, 0);  // 2000 of 4000
    advance(2.5);            // the root's next full refresh, and the slide after it
    // The first value is where the bar is going, the second what is drawn. Big still leads with
    // 4000, so 2000 / 4000 = 0.5, and equal values mean that the slide has ended.
    EXPECT_DOUBLE_EQ(row.usageBar().progress(), 0.5);
    EXPECT_DOUBLE_EQ(row.usageBar().shownProgress(), 0.5);
}

TEST_F(RowMotionTest, AnAnimatedBarSlidesOnTheClockToTheClampedValue) {
    DynamicProgressBar bar;
    bar.resize(200, 16);
    // Set before animation is turned on, so the bar jumps to 0.2 and has a known place to start
    // from.
    bar.setProgress(0.2);
    bar.show();
    bar.setAnimated(true);
    // Out of range on purpose: the target is clamped to 1, so the slide must end there and not run
    // past the track.
    bar.setProgress(3.0);
    EXPECT_DOUBLE_EQ(bar.shownProgress(), 0.2) << "starts where it stood";
    advance(0.175);
    EXPECT_GT(bar.shownProgress(), 0.2);
    EXPECT_LT(bar.shownProgress(), 1.0);
    advance(0.3);
    EXPECT_DOUBLE_EQ(bar.shownProgress(), 1.0);
    // A full bar takes the width that the text and a spacing on each of two sides leave over.
    EXPECT_DOUBLE_EQ(bar.barWidth(), bar.width() - bar.textWidth() - 2 * DynamicProgressBar::kSpacing);
    // Without animation the next value is taken at once, so the clock need not be moved.
    bar.setAnimated(false);
    bar.setProgress(-1);
    EXPECT_DOUBLE_EQ(bar.shownProgress(), 0.0);
    // -1 is clamped to 0, but the bar keeps a stub half as wide as it is high and does not vanish.
    EXPECT_DOUBLE_EQ(bar.barWidth(), DynamicProgressBar::kBarHeight / 2);
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

TEST_F(RowMotionTest, SpeedsFadeInWhenTheApplicationStartsMovingData) {
    setFiltering(false);
    status->setTrafficView(TrafficViewType::bandwidthSeparate);
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    // A flow without bytes: the application is known to the model but idle, so the speeds start
    // out faded.
    const UUID flow = enterFlow(10, "imap.example.com", 0, 0);
    present();
    model->rootBundle()->present();
    advance(1.0);
    BundleIndicationsView view(context, at("mail"));
    view.resize(200, 20);
    view.show();
    settle();
    ASSERT_EQ(view.speedOpacity(), 0.0);

    traffic(flow, 50'000, 5'000);
    bool sawBetween = false;
    // 90 steps of 1/60 s make 1.5 s. Going frame by frame lets the loop catch an opacity between 0
    // and 1; a single long step would land on the end and could not tell a fade from a switch.
    for (int frame = 0; frame < 90; ++frame) {
        advance(1.0 / 60);
        const double opacity = view.speedOpacity();
        if (opacity > 0.0 && opacity < 1.0) sawBetween = true;
    }
    EXPECT_TRUE(sawBetween) << "faded in, not switched";
    EXPECT_EQ(view.speedOpacity(), 1.0);
    EXPECT_TRUE(view.download().primary());
    EXPECT_EQ(view.downArrow().firstColor(), downloadArrowColor());
    EXPECT_EQ(view.upArrow().firstColor(), uploadArrowColor());
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

// The first number of a frame is how far the box is still shifted: it falls from 1 to 0 on the way
// in and stays 0 on the way out. The other two follow the shown fraction in both directions.
TEST(RowTransitionsTest, TheBoxSlidesInFromTheLeadingEdgeAndOnlyFadesOut) {
    struct Case {
        const char* name;
        // Insertion and removal are plain functions of the shown fraction, so they can be checked
        // here without a widget or a clock.
        SlotFrame (*frame)(double);
        double shown;
        SlotFrame expected;
    };
    const Case cases[] = {
        {"coming, not yet in", checkBoxInsertion, 0.0, {1.0, 0.0, 0.0}},
        {"coming, half way", checkBoxInsertion, 0.5, {0.5, 0.5, 0.5}},
        {"in", checkBoxInsertion, 1.0, {0.0, 1.0, 1.0}},
        {"going, half faded in its place", checkBoxRemoval, 0.5, {0.0, 0.5, 0.5}},
        {"gone", checkBoxRemoval, 0.0, {0.0, 0.0, 0.0}},
        {"past the end is the end", checkBoxInsertion, 1.2, {0.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame(c.shown), c.expected);
    }
}

// The chevron's spring starts at rest at 0, overshoots, and settles on 1 within the time it is played.
TEST(RowTransitionsTest, TheChevronsSpringOvershootsAndSettlesOnItsSize) {
    EXPECT_EQ(chevronSpring(0.0), 0.0);
    EXPECT_EQ(chevronSpringEasing(0.0), 0.0);
    EXPECT_EQ(chevronSpringEasing(1.0), 1.0) << "ends exactly at full size";
    // Samples the swing every 5 ms. With the damping ratio named below, the exact overshoot is
    // e^(-pi * 0.32 / sqrt(1 - 0.32^2)), about 0.346; the rounded form e^(-pi/3) gives 0.351. The
    // tolerance of 0.01 covers that difference and the sampling.
    double peak = 0;
    for (double t = 0; t <= kChevronSpringSeconds; t += 0.005) peak = std::max(peak, chevronSpring(t));
    // Damping ratio 0.32: the first swing passes the end by e^(-pi/3), about 35 %.
    EXPECT_NEAR(peak, 1.0 + std::exp(-std::numbers::pi / 3), 0.01);
    // The raw spring may still be off by a little when its time is up. The easing function must
    // return exactly 1 there, or the chevron would rest at a slightly wrong size.
    EXPECT_NEAR(chevronSpring(kChevronSpringSeconds), 1.0, 0.005);
    // A frame is scale, then opacity. Coming, the chevron grows from a quarter of its size; going,
    // it keeps scale 1 and only the opacity falls.
    EXPECT_EQ(chevronInsertion(0.0), (ChevronFrame{0.25, 0.0}));
    EXPECT_EQ(chevronInsertion(1.0), (ChevronFrame{1.0, 1.0}));
    EXPECT_EQ(chevronRemoval(0.4), (ChevronFrame{1.0, 0.4}));
}

// For the animations that Qt runs for a row. A test sets such an animation's time itself and so
// looks at the middle and the end without waiting. The mode wanted at the start must be set before
// settledRow is called, as the row appears in it.
class RowTransitionWidgetTest : public test::UsageModelFixture {
protected:
    // A row on screen long enough for its changes to animate.
    std::unique_ptr<RootBundleListRow> settledRow() {
        auto row = std::make_unique<RootBundleListRow>(context, enter("mail", "Mail"));
        row->resize(320, RootBundleListRow::kRowHeight);
        row->move(400, 400);  // away from the pointer
        row->show();
        // The keyboard rests elsewhere: focus inside the row would show its chevron.
        elsewhere.setFocusPolicy(Qt::StrongFocus);
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        elsewhere.setFocus();
        // A row does not animate its changes until this delay has passed since it appeared; the
        // extra 0.1 s puts it clearly beyond.
        advance(RootBundleListRow::kAnimationDelay + 0.1);
        return row;
    }
    // A member and not a local of settledRow, because it must go on holding the focus after that
    // function returns.
    QWidget elsewhere;
    // The box's leading edge inside its slot.
    static int boxX(const RootBundleListRow& row) { return row.checkBox()->geometry().x(); }
};

TEST_F(RowTransitionWidgetTest, TheBoxSlidesInWhenFilteringStartsAndFadesWhenItStops) {
    setFiltering(false);
    auto row = settledRow();
    ASSERT_TRUE(row->animatesChanges());
    SlideInSlot& slot = row->checkBoxSlot();
    ASSERT_FALSE(row->checkBox()->isVisible());
    // The icon's place without a box, compared again at the end to show that no gap remains.
    const int iconBefore = row->icon().x();

    setFiltering(true);
    // The slot uses this one animation in both directions, so the reference also serves for the
    // way out.
    QVariantAnimation& animation = slot.animation();
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation.duration(), static_cast<int>(kDefaultAnimationSeconds * 1000));
    // Jumps to the middle of the slide. The queue is run afterwards so that the layout takes up
    // the new width before positions are read.
    animation.setCurrentTime(animation.duration() / 2);
    test::processAll();
    EXPECT_TRUE(row->checkBox()->isVisible());
    EXPECT_GT(slot.progress(), 0.0);
    EXPECT_LT(slot.progress(), 1.0);
    // 5 is the box's resting place in its slot, as the check at the end of the slide confirms.
    EXPECT_LT(boxX(*row), 5) << "still sliding in from the leading edge";
    EXPECT_GT(slot.contentOpacity(), 0.0);
    EXPECT_LT(slot.contentOpacity(), 1.0);
    const int iconMidway = row->icon().x();
    EXPECT_GT(iconMidway, iconBefore) << "the icon makes way";

    animation.setCurrentTime(animation.duration());
    test::processAll();
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped) << "ran to its end";
    EXPECT_EQ(slot.progress(), 1.0);
    EXPECT_EQ(boxX(*row), 5);
    EXPECT_EQ(slot.contentOpacity(), 1.0);
    // An effect is needed only while the opacity lies between 0 and 1, so it must be taken off at
    // the end.
    EXPECT_EQ(row->checkBox()->graphicsEffect(), nullptr) << "a settled box paints without an effect";
    EXPECT_GT(row->icon().x(), iconMidway);

    // Going: fades where it stands, then leaves no gap.
    setFiltering(false);
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    animation.setCurrentTime(animation.duration() / 2);
    test::processAll();
    EXPECT_TRUE(row->checkBox()->isVisible());
    // Unlike the way in, the box keeps its resting place and only the opacity drops.
    EXPECT_EQ(boxX(*row), 5) << "no slide on the way out";
    EXPECT_LT(slot.contentOpacity(), 1.0);
    animation.setCurrentTime(animation.duration());
    test::processAll();
    EXPECT_FALSE(row->checkBox()->isVisible());
    // Hiding the box alone could leave its space reserved. The slot is hidden as well, and so the
    // icon returns to where it began.
    EXPECT_FALSE(slot.isVisible());
    EXPECT_EQ(row->icon().x(), iconBefore);
}

TEST_F(RowTransitionWidgetTest, TheChevronGrowsOnItsSpringUnderThePointerAndFadesWhenItLeaves) {
    auto row = settledRow();
    ChevronButton& chevron = row->chevron();
    ASSERT_TRUE(chevron.concealed());
    ASSERT_EQ(chevron.shownOpacity(), 0.0);

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(row.get(), &enter);
    QVariantAnimation& animation = chevron.animation();
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(chevron.shownScale(), 0.25) << "from a quarter of its size";
    EXPECT_EQ(chevron.shownOpacity(), 0.0);
    // The animation counts whole milliseconds, so the spring's length in seconds is rounded to the
    // nearest one.
    EXPECT_EQ(animation.duration(), static_cast<int>(std::lround(kChevronSpringSeconds * 1000)));
    // Looks through the swing in 10 ms steps for the largest scale. The loop stops short of the
    // end, which is set separately below.
    double largest = 0;
    for (int ms = 0; ms < animation.duration(); ms += 10) {
        animation.setCurrentTime(ms);
        largest = std::max(largest, chevron.shownScale());
    }
    EXPECT_GT(largest, 1.2) << "the spring overshoots";
    animation.setCurrentTime(animation.duration());
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(chevron.shownScale(), 1.0);
    EXPECT_EQ(chevron.shownOpacity(), 1.0);
    EXPECT_TRUE(row->detailsShown());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row.get(), &leave);
    // The concealed state changes at once, while the drawing is still fading; the two must not be
    // taken for one another.
    ASSERT_TRUE(chevron.concealed());
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    animation.setCurrentTime(animation.duration() / 2);
    EXPECT_EQ(chevron.shownScale(), 1.0) << "fades at full size";
    EXPECT_GT(chevron.shownOpacity(), 0.0);
    EXPECT_LT(chevron.shownOpacity(), 1.0);
    animation.setCurrentTime(animation.duration());
    EXPECT_EQ(chevron.shownOpacity(), 0.0);
    EXPECT_FALSE(row->detailsShown());
}

// With the desktop asking for less motion, the box and the chevron come and go at once.
TEST_F(RowTransitionWidgetTest, ReducedMotionShowsAndHidesAtOnce) {
    // Set before the row is built, so that the row starts with motion reduced even though its
    // animation delay passes.
    UniversalAccess::shared().setReduceMotion(true);
    setFiltering(false);
    auto row = settledRow();
    EXPECT_FALSE(row->animatesChanges());
    setFiltering(true);
    EXPECT_NE(row->checkBoxSlot().animation().state(), QAbstractAnimation::Running);
    EXPECT_TRUE(row->checkBox()->isVisible());
    // The state follows straight from the setting: the box is fully in without the animation's
    // time being moved.
    EXPECT_EQ(row->checkBoxSlot().progress(), 1.0);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(row.get(), &enter);
    EXPECT_NE(row->chevron().animation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(row->chevron().shownScale(), 1.0);
    EXPECT_EQ(row->chevron().shownOpacity(), 1.0);
    // Blocked: the icon greys at once.
    model->setBundleEnabled("mail", false);
    settle();
    // The accessor for the easing is not const while the row returns its icon as const, hence the
    // cast.
    EXPECT_NE(const_cast<AppIconView&>(row->icon()).easing().state(), QAbstractAnimation::Running);
    // Checks what is painted and not only the target, which would be grey at once in either case.
    EXPECT_EQ(row->icon().drawnAppearance(), (IconAppearance{0.0, -0.3, 1.0}));
}

// Reduced motion switched on while a row moves (the box sliding in, the icon easing to grey) ends both where
// they were going at once, and the usage bar jumps from then on; switched off, the row animates again.
TEST_F(RowTransitionWidgetTest, ReducedMotionSwitchedOnWhileTheRowMovesStopsItAtOnce) {
    setFiltering(false);
    auto row = settledRow();
    ASSERT_TRUE(row->animatesChanges());
    ASSERT_TRUE(row->usageBar().animated());
    // Starts two movements of different kinds, the box sliding in and the icon turning grey. The
    // assertions below make sure that both are under way, or there would be nothing to stop.
    setFiltering(true);
    model->setBundleEnabled("mail", false);
    settle();
    QVariantAnimation& slide = row->checkBoxSlot().animation();
    QVariantAnimation& easing = const_cast<AppIconView&>(row->icon()).easing();
    ASSERT_EQ(slide.state(), QAbstractAnimation::Running);
    ASSERT_EQ(easing.state(), QAbstractAnimation::Running);
    ASSERT_LT(row->checkBoxSlot().progress(), 1.0);

    UniversalAccess::shared().setReduceMotion(true);
    // Neither the clock nor the queue is moved after the switch, so the row must have stopped
    // within the call itself.
    EXPECT_NE(slide.state(), QAbstractAnimation::Running);
    EXPECT_EQ(row->checkBoxSlot().progress(), 1.0);
    EXPECT_EQ(boxX(*row), 5);
    EXPECT_NE(easing.state(), QAbstractAnimation::Running);
    EXPECT_EQ(row->icon().drawnAppearance(), (IconAppearance{0.0, -0.3, 1.0}));
    EXPECT_FALSE(row->animatesChanges());
    EXPECT_FALSE(row->usageBar().animated());
    model->setBundleEnabled("mail", true);
    settle();
    // Allowing the application would normally ease the icon back to colour. With motion reduced
    // the full colour must be there without the clock being moved.
    EXPECT_NE(easing.state(), QAbstractAnimation::Running) << "the next change jumps too";
    EXPECT_EQ(row->icon().drawnAppearance(), (IconAppearance{1.0, 0.0, 1.0}));

    UniversalAccess::shared().setReduceMotion(false);
    // The row has been on screen long enough already, so it animates again at once and does not
    // wait out the delay a second time.
    EXPECT_TRUE(row->animatesChanges());
    EXPECT_TRUE(row->usageBar().animated());
    model->setBundleEnabled("mail", false);
    settle();
    EXPECT_EQ(easing.state(), QAbstractAnimation::Running);
}

// Blocked or allowed, the icon eases from its colours to grey and back (ease-in-out, the default
// animation's time); a second change while it eases starts from what is drawn.
TEST_F(RowTransitionWidgetTest, TheIconEasesInAndOutWhenTheApplicationIsBlockedOrAllowed) {
    setFiltering(true);
    auto row = settledRow();
    ASSERT_TRUE(row->animatesChanges());
    model->setBundleEnabled("mail", true);
    // Lets any easing caused by allowing the application finish, so the measurement starts from
    // full colour.
    advance(1.0);
    const IconAppearance allowed{1.0, 0.0, 1.0}, blocked{0.0, -0.3, 1.0};
    ASSERT_EQ(row->icon().drawnAppearance(), allowed);

    model->setBundleEnabled("mail", false);
    settle();
    EXPECT_EQ(row->icon().appearance(), blocked) << "where it is going";
    // Saturation runs from 1 down to 0, so 1 minus its value is the part of the way covered. A
    // steady change would have covered 0.05 / kDefaultAnimationSeconds by now; easing in must have
    // covered less, but more than nothing.
    advance(0.05);
    const double early = row->icon().drawnAppearance().saturation;
    // 0.05 + 0.125 = 0.175 s in all. An ease-in-out curve is symmetrical, so it crosses one half
    // at the middle of its time, and saturation is then near 0.5.
    advance(0.125);
    const double halfway = row->icon().drawnAppearance().saturation;
    EXPECT_GT(1.0 - early, 0.0) << "on its way";
    EXPECT_LT(1.0 - early, 0.05 / kDefaultAnimationSeconds) << "eases in: slower than a steady change at first";
    EXPECT_NEAR(halfway, 0.5, 0.1);
    EXPECT_LT(row->icon().drawnAppearance().brightness, 0.0);

    // Allowed again half way: back from the half-grey icon, not from full grey.
    model->setBundleEnabled("mail", true);
    settle();
    // A single frame after the turn. Starting from what was drawn, saturation is still about where
    // it was half way; starting from the target it would be close to 0 and fail the check below.
    advance(1.0 / 60);
    EXPECT_GT(row->icon().drawnAppearance().saturation, halfway - 0.05);
    // Long enough for the way back to end, and the icon must arrive at its exact colours and not
    // merely near them.
    advance(0.4);
    EXPECT_EQ(row->icon().drawnAppearance(), allowed);
}

}  // namespace
}  // namespace kestovar::ui
