// The edit session over the store: one read, undo, apply in one edit.
#include "ScheduleTestSupport.h"

namespace kestovar::testing {
namespace {

using EditSessionTest = ScheduleStoreTest;

// Edits live in the session under negative provisional ids until apply writes them and swaps those
// ids for row ids. The weekday range from 22:00 to 06:00 alone adds ten periods, five up to 06:00
// and five from 22:00, so the apply has to deal with new rows as well as stored ones.
TEST_F(EditSessionTest, AppliedEditsReachTheStoreAndReopenTheSame) {
    const auto home = seedProfile("Home");
    const auto kept = seed({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(sat, hm(20), hm(21))});
    open();
    EXPECT_FALSE(session->hasChanges());
    source->addRange(RangeDayChoice::weekdays, RangeDayChoice::weekdays, false, std::string("Home"), false, hm(22),
                     hm(6));
    source->setRepeatType(ActivationPeriod::RepeatType::everyDay, indexAt(sat, hm(20)), false);
    source->moveItem(indexAt(mon, hm(9)), mon, hm(10), hm(2));
    // Across the repetition's Friday to Sunday: those three go, the others are relinked.
    EXPECT_EQ(source->addRange(RangeDayChoice::friday, RangeDayChoice::sunday, true, std::nullopt, true, hm(12), hm(8))
                  .added.size(),
              3u);
    EXPECT_TRUE(session->hasChanges());
    // Ids change on apply, so the state is kept as text lines and as groups of lines, which can
    // still be compared after the store is read again.
    const auto edited = scheduleOf(*source);
    const auto groups = groupsOf(*source);

    std::map<std::int64_t, std::int64_t> assigned;
    // An empty result means success; the map then gives the row id that replaced a provisional
    // one.
    ASSERT_FALSE(session->apply(*store, &assigned));
    EXPECT_FALSE(session->hasChanges());
    EXPECT_FALSE(session->canUndo());
    std::set<std::int64_t> madeIds;
    for (const auto& [provisional, rowId] : assigned) {
        EXPECT_LT(provisional, 0);
        madeIds.insert(rowId);
    }
    for (const auto& period : source->activations()) {
        EXPECT_TRUE(madeIds.count(period.rowId) || period.rowId == kept[0] || period.rowId == kept[1])
            << "every period has its row id";
    }
    EXPECT_TRUE(session->period(kept[0]));
    EXPECT_EQ(storedPeriods(), source->activations()) << "the session holds what the store holds";

    // Opening again reads the store afresh, so the checks below look at the written rows and not
    // at the session's memory.
    open();
    EXPECT_EQ(scheduleOf(*source), edited);
    EXPECT_EQ(groupsOf(*source), groups);
    EXPECT_EQ(source->profileOf(source->activations()[indexAt(wed, hm(22))])->rowId, home);
}

// Children refer to their head by parentRowId, and deleting the head's row would cascade to them.
// Tuesday must therefore be the head, and Wednesday point to it, before Monday's row goes.
TEST_F(EditSessionTest, RemovingAHeadKeepsTheRestOfItsGroupInTheStore) {
    const auto group = seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10)),
                                  schedulePeriod(wed, hm(9), hm(10))});
    open();
    source->removeItems({indexAt(mon, hm(9))}, RemovalScope::selected);
    ASSERT_FALSE(session->apply(*store));
    const auto stored = storedPeriods();
    ASSERT_EQ(stored.size(), 2u) << "the schema's cascade did not take the children";
    EXPECT_EQ(stored, source->activations());
    open();
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Tue 09:00-10:00 R", "Wed 09:00-10:00 R"}));
    EXPECT_EQ(session->period(group[2])->parentRowId, group[1]);
}

// An insertion, a move and a removal are pending, and the move is the one that must fail. The
// other two have to be undone in the store with it, whatever order they are written in.
TEST_F(EditSessionTest, AFailedApplyLeavesSessionAndStoreAsTheyWere) {
    const auto ids = seed({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10))});
    open();
    source->insertPeriod(wed, false, hm(12), hm(1));
    source->moveItem(indexAt(mon, hm(9)), mon, hm(11), hm(1));
    source->removeItems({indexAt(tue, hm(9))}, RemovalScope::selected);
    // The moved period goes behind the session's back.
    ASSERT_FALSE(store->edit([&](StoreSession& s) { ActivationPeriod::remove(ids[0], s); }));
    // Taken after the outside removal, which is to stay: only the apply's own writes must vanish.
    const auto storeBefore = storedPeriods();
    const auto sessionBefore = source->activations();

    const auto error = session->apply(*store);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("no longer exists"), std::string::npos) << error->description;
    EXPECT_EQ(storedPeriods(), storeBefore) << "nothing of the apply stays";
    EXPECT_EQ(source->activations(), sessionBefore);
    EXPECT_TRUE(session->hasChanges());
    EXPECT_TRUE(session->canUndo());
    EXPECT_LT(source->activations()[indexAt(wed, hm(12))].rowId, 0) << "still not in the store";
}

// Home is given to a stored period and to a new one, then its row is deleted outside the session.
// The apply has to clear both references and also drop Home from the profiles the session read
// when it was opened.
TEST_F(EditSessionTest, AProfileRemovedMeanwhileLeavesItsPeriodsAutomatic) {
    const auto home = seedProfile("Home");
    seedProfile("Work");
    seed({schedulePeriod(mon, hm(9), hm(10))});
    open();
    source->setProfile("Home", 0);
    source->insertPeriod(tue, false, hm(9), hm(1));
    source->setProfile("Home", 1);
    source->insertPeriod(wed, false, hm(9), hm(1));
    source->setProfile("Work", 2);
    ASSERT_FALSE(store->edit([&](StoreSession& s) { Profile::findRow(home, s)->remove(s); }));

    ASSERT_FALSE(session->apply(*store));
    const auto stored = storedPeriods();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_FALSE(stored[0].profileRowId);
    EXPECT_FALSE(stored[1].profileRowId);
    EXPECT_TRUE(stored[2].profileRowId) << "Work is still there";
    EXPECT_EQ(stored, source->activations());
    EXPECT_FALSE(session->profileNamed("Home"));
    EXPECT_TRUE(session->profileNamed("Work"));
}

TEST_F(EditSessionTest, UndoRedoAndRevert) {
    seed({schedulePeriod(mon, hm(9), hm(10))});
    open();
    int notices = 0;
    session->onChange([&] { ++notices; });
    const auto made = source->insertPeriod(tue, false, hm(9), hm(1));
    ASSERT_TRUE(made);
    const auto id = source->activations()[*made].rowId;
    source->removePeriods({id});
    EXPECT_EQ(notices, 2);
    // The answer comes from comparing with what was read, not from counting steps: two steps can
    // be undone here, yet the schedule equals the stored one.
    EXPECT_FALSE(session->hasChanges()) << "made and removed again";
    EXPECT_EQ(session->undoActionName(), "Remove Periods");
    session->undo();
    EXPECT_EQ(source->indexOf(id), 1u) << "an undone removal brings the period back under its id";
    EXPECT_EQ(session->redoActionName(), "Remove Periods");
    session->undo();
    EXPECT_FALSE(session->canUndo());
    session->redo();
    EXPECT_TRUE(session->hasChanges());
    // Insertion, removal, two undos and one redo give one notice each, five together.
    EXPECT_EQ(notices, 5);
    // The removal can still be redone at this point; reverting has to drop that step along with
    // the edits.
    session->revert();
    EXPECT_FALSE(session->hasChanges());
    EXPECT_FALSE(session->canRedo());
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 09:00-10:00"}));
}

}  // namespace
}  // namespace kestovar::testing
