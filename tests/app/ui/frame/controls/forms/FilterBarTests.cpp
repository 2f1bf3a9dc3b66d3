// The filter bar: what typing sends, when searching starts and ends, and who
// owns whom.
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/frame/controls/forms/FilterBar.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// The tests type into a shown filter bar and count the signals that come out. The fixture holds
// the owner widget by value and the bar as its child, so the owner's destructor deletes the bar
// and no test may do so. The owner is declared before the bar because the bar's initialiser needs
// it already built.
class FilterBarTest : public ::testing::Test {
protected:
    FilterBarTest() : bar(new FilterBar(&owner)) { owner.show(); }
    QWidget owner;
    FilterBar* bar;
};

TEST_F(FilterBarTest, TypingSendsTheFilterTextAndClearingEndsTheSearch) {
    QSignalSpy texts(bar, &FilterBar::filterTextChanged);
    QSignalSpy ended(bar, &FilterBar::filterBarDidEndSearching);
    EXPECT_EQ(owner.focusWidget(), bar->searchField()) << "the field takes focus when the bar shows";
    QTest::keyClicks(bar->searchField(), " Ab ");
    EXPECT_TRUE(bar->isSearching());
    // One signal for each of the four keystrokes, the blanks included; the last carries "ab",
    // trimmed and in lower case.
    ASSERT_EQ(texts.count(), 4);
    EXPECT_EQ(texts.at(3).at(0).toString(), "ab");
    // Selecting everything first makes the single Backspace empty the field in one edit, which is
    // what ends the search.
    bar->searchField()->selectAll();
    QTest::keyClick(bar->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(texts.last().at(0).toString(), "");
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(bar->isSearching());
}

TEST_F(FilterBarTest, TextSetOutsideASearchSendsNothing) {
    QSignalSpy texts(bar, &FilterBar::filterTextChanged);
    // The text is set by code with no typing before it, so no search has begun.
    bar->searchField()->setText("Mail");
    EXPECT_EQ(texts.count(), 0);
    EXPECT_FALSE(bar->isSearching());
}

TEST_F(FilterBarTest, EscapeAndDoneFinishTheBar) {
    QSignalSpy done(bar, &FilterBar::filterBarDone);
    QTest::keyClick(bar->searchField(), Qt::Key_Escape);
    bar->findChild<QPushButton*>()->click();
    EXPECT_EQ(done.count(), 2);
}

TEST(FilterBarOwnershipTest, TheOwnerReleasesTheBarAndTheBarNeverKeepsItsListener) {
    auto* owner = new QWidget;
    QPointer<FilterBar> bar = new FilterBar(owner);
    auto* listener = new QObject;
    QPointer<QObject> listenerAlive = listener;
    int heard = 0;
    // Passing the listener as context ties the connection to its lifetime: Qt drops it when the
    // listener is deleted, so the lambda is not called for "b" below.
    QObject::connect(bar, &FilterBar::filterTextChanged, listener, [&] { ++heard; });
    owner->show();
    QTest::keyClicks(bar->searchField(), "a");
    EXPECT_EQ(heard, 1);

    // The listener goes first: the bar carries on and tells no one.
    delete listener;
    QTest::keyClicks(bar->searchField(), "b");
    EXPECT_EQ(heard, 1);

    // The owner goes: the bar goes with it.
    delete owner;
    EXPECT_TRUE(bar.isNull());
    EXPECT_TRUE(listenerAlive.isNull());
}

}  // namespace
}  // namespace kestovar::ui
