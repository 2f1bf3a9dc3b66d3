// The data source's edits of one period and its group: moves, resizes, type, profile.
#include "ScheduleTestSupport.h"
#include "app/profiles/ProfileNames.h"

namespace kestovar::testing {
namespace {

using PeriodEditTest = ScheduleStoreTest;

// Starts with Monday, so when the week goes to seedGroup, Monday becomes the head and the other
// days its children.
std::vector<ActivationPeriod> everyDayAt(double start, double end) {
    std::vector<ActivationPeriod> week;
    for (const int day : {mon, tue, wed, thu, fri, sat, sun}) week.push_back(schedulePeriod(day, start, end));
    return week;
}

// The rows run one after another on the same period, so an accepted row sets the start for the
// next: the resizes work on Wed 23:00-24:00 because the last accepted move left it there.
// Reordering rows changes what they test.
TEST_F(PeriodEditTest, ASinglePeriodMovesAndResizesWithinItsDayAndAroundOthers) {
    seed({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(mon, hm(12), hm(13)), schedulePeriod(tue, hm(9), hm(10))});
    open();
    const std::size_t nine = indexAt(mon, hm(9));
    enum Edit { move, top, bottom };
    const struct {
        Edit edit;
        int day;
        double start, duration;  // for a resize: the new edge in start
        std::optional<std::string> expected;  // none: refused
    } cases[] = {
        {move, mon, hm(11), hm(1), "Mon 11:00-12:00"},   // touches 12:00
        {move, mon, hm(11, 15), hm(1), std::nullopt},     // into 12:00-13:00
        {move, tue, hm(9, 30), hm(1), std::nullopt},      // into Tuesday's period
        {move, tue, hm(10), hm(1), "Tue 10:00-11:00"},
        {move, wed, hm(23), hm(1), "Wed 23:00-24:00"},   // ends at 24:00
        {move, wed, hm(23, 15), hm(1), std::nullopt},     // past midnight
        {move, 9, hm(8), hm(1), std::nullopt},            // no such day
        {bottom, 0, hm(24), 0, "Wed 23:00-24:00"},       // already there
        {top, 0, hm(23, 50), 0, std::nullopt},           // ten minutes
        {top, 0, hm(23, 45), 0, "Wed 23:45-24:00"},      // a quarter hour
        {top, 0, hm(22), 0, "Wed 22:00-24:00"},
        {bottom, 0, hm(22, 10), 0, std::nullopt},
        {bottom, 0, hm(23), 0, "Wed 22:00-23:00"},
        {top, 0, -hm(1), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = source->activations();
        IndexSet changed;
        if (c.edit == move) changed = source->moveItem(nine, c.day, c.start, c.duration);
        // Resizes take the edge as given, without rounding. On the grid 23:50 would become 23:45
        // and leave an allowed quarter hour; as given it leaves ten minutes and is refused.
        if (c.edit == top) changed = source->setStartTime(c.start, nine);
        if (c.edit == bottom) changed = source->setEndTime(c.start, nine);
        // An empty set is the sign of a refusal, and a refusal must leave the periods untouched.
        if (!c.expected) {
            EXPECT_TRUE(changed.empty()) << c.day << " " << c.start;
            EXPECT_EQ(source->activations(), before);
            continue;
        }
        // The index comes back for an accepted edit even when nothing differs, as when the end is
        // set to the 24:00 it already has.
        EXPECT_EQ(changed, IndexSet{nine});
        EXPECT_EQ(describePeriod(source->activations()[nine]), *c.expected);
    }
}

// The members of a repetition share their hours, so a move on Wednesday has to pass the check on
// seven days. Thursday's extra period at 11:00 is there to make one of those days fail later.
TEST_F(PeriodEditTest, ARepetitionTakesANewTimeOnEveryDay) {
    seed({schedulePeriod(thu, hm(11), hm(12))});
    seedGroup(everyDayAt(hm(9), hm(9, 15)));
    open();
    const auto changed = source->moveItem(indexAt(wed, hm(9)), wed, hm(10), hm(0, 15));
    EXPECT_EQ(changed.size(), 7u);
    for (const auto& line : scheduleOf(*source)) {
        // Leaves out the lone Thursday period only; the group's own Thursday line starts with
        // 10:00 and is still checked.
        if (line.rfind("Thu 11:00", 0) == 0) continue;
        EXPECT_NE(line.find("10:00-10:15 R"), std::string::npos) << line;
    }
    // Into Thursday's period on one member's day: refused for the whole group.
    const auto before = source->activations();
    // Monday itself has room for 10:00-11:30, but on Thursday the same hours would run into
    // 11:00-12:00.
    EXPECT_TRUE(source->setEndTime(hm(11, 30), indexAt(mon, hm(10))).empty());
    EXPECT_TRUE(source->moveItem(indexAt(mon, hm(10)), mon, hm(11), hm(1)).empty());
    EXPECT_EQ(source->activations(), before);
}

// A move may carry a new time for the whole group and a new day for one member. Both have to be
// checked before either is made; otherwise a refused day could leave the group at the new time.
TEST_F(PeriodEditTest, ADayChangeThatCannotBeMadeIsRefused) {
    // A weekday repetition: Saturday and Sunday are free, Saturday holds another period at 09:30.
    std::vector<ActivationPeriod> weekdays;
    for (const int day : {mon, tue, wed, thu, fri}) weekdays.push_back(schedulePeriod(day, hm(9), hm(10)));
    seedGroup(weekdays);
    seed({schedulePeriod(sat, hm(9, 30), hm(10, 30))});
    open();
    const auto before = source->activations();
    // Onto a day another member holds: two members on one day.
    EXPECT_TRUE(source->moveItem(indexAt(mon, hm(9)), tue, hm(9), hm(1)).empty());
    // Onto a day where the time is taken.
    EXPECT_TRUE(source->moveItem(indexAt(mon, hm(9)), sat, hm(9), hm(1)).empty());
    // A new time and a taken day: neither happens.
    EXPECT_TRUE(source->moveItem(indexAt(mon, hm(9)), tue, hm(8), hm(1)).empty());
    EXPECT_EQ(source->activations(), before);
    EXPECT_FALSE(session->canUndo()) << "refusals leave no undo step";

    // Onto a free day: the member moves and stays in its group.
    const std::size_t monday = indexAt(mon, hm(9));
    // The index stays the same although the day changes: periods keep their place in the list, and
    // scheduleOf puts the lines in day order.
    EXPECT_EQ(source->moveItem(monday, sun, hm(9), hm(1)), IndexSet{monday});
    EXPECT_EQ(describePeriod(source->activations()[monday]), "Sun 09:00-10:00");
    // The count includes the period asked about: Sunday's member and the four from Tuesday to
    // Friday.
    EXPECT_EQ(source->linkedPeriods(source->activations()[monday].rowId).size(), 5u);

    // A new time and a free day: the group takes the time, the member the day.
    const auto changed = source->moveItem(monday, mon, hm(7), hm(1));
    EXPECT_EQ(changed.size(), 5u);
    EXPECT_EQ(scheduleOf(*source),
              (std::vector<std::string>{"Mon 07:00-08:00 R", "Tue 07:00-08:00 R", "Wed 07:00-08:00 R",
                                        "Thu 07:00-08:00 R", "Fri 07:00-08:00 R", "Sat 09:30-10:30"}));
}

// In a range the pieces have different hours, so a resize concerns one piece, while type and
// profile still go to the three of them. The trailing G in the lines marks a range, R a
// repetition.
TEST_F(PeriodEditTest, ARangeMemberKeepsItsOwnTime) {
    seedGroup({schedulePeriod(mon, hm(8), hm(24)), schedulePeriod(tue, 0, hm(24)), schedulePeriod(wed, 0, hm(18))},
              ActivationPeriod::RepeatType::range);
    open();
    const std::size_t wednesday = indexAt(wed, 0);
    EXPECT_EQ(source->setEndTime(hm(20), wednesday), IndexSet{wednesday});
    EXPECT_EQ(source->setStartTime(hm(6), wednesday), IndexSet{wednesday});
    EXPECT_EQ(scheduleOf(*source),
              (std::vector<std::string>{"Mon 08:00-24:00 G", "Tue 00:00-24:00 G", "Wed 06:00-20:00 G"}));
    // Type and profile are the range's.
    EXPECT_EQ(source->setActivationType(ActivationPeriod::ActivationType::forceOff, wednesday).size(), 3u);
    for (const auto& period : source->activations()) {
        EXPECT_EQ(period.activationType, 1);
    }
}

// This group is stored with seedGroup's default repeat type, not as a range, yet its hours differ
// from day to day. The data source has to tell the kind from the periods; taken as a repetition,
// Tuesday's new end would also go to Monday.
TEST_F(PeriodEditTest, OlderRangesStoredAsRepetitionsAreRanges) {
    seedGroup({schedulePeriod(mon, hm(8), hm(24)), schedulePeriod(tue, 0, hm(18))});
    open();
    EXPECT_EQ(source->setEndTime(hm(20), indexAt(tue, 0)).size(), 1u);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 08:00-24:00 G", "Tue 00:00-20:00 G"}));
}

TEST_F(PeriodEditTest, TypeAndProfileGoToTheWholeGroup) {
    const auto home = seedProfile("Home");
    seedGroup(everyDayAt(hm(9), hm(10)));
    seed({schedulePeriod(mon, hm(12), hm(13))});
    open();
    const std::size_t single = indexAt(mon, hm(12));
    const std::size_t member = indexAt(fri, hm(9));

    // Setting the type a group already has returns just the index asked about and records no undo
    // step; a real change returns the seven members.
    EXPECT_EQ(source->setActivationType(ActivationPeriod::ActivationType::forceOn, member), IndexSet{member})
        << "the type it has";
    EXPECT_FALSE(session->canUndo());
    EXPECT_EQ(source->setActivationType(ActivationPeriod::ActivationType::forceOff, member).size(), 7u);
    EXPECT_EQ(source->activations()[single].activationType, 0);

    EXPECT_EQ(source->setProfile("Home", member).size(), 7u);
    for (const auto& period : source->activations()) {
        if (period.startTime == hm(9)) {
            EXPECT_EQ(period.profileRowId, home);
        }
    }
    EXPECT_EQ(source->profileOf(source->activations()[member])->shownName, "Home");
    EXPECT_EQ(source->setProfile("Home", single), IndexSet{single});
    // An unknown name is no refusal: it clears the Home set just before, so the index is returned
    // as for a change.
    EXPECT_EQ(source->setProfile("Gone", single), IndexSet{single});
    EXPECT_FALSE(source->activations()[single].profileRowId) << "a name no profile has is automatic";
    EXPECT_EQ(source->profileOf(source->activations()[single]), nullptr);

    // The default profile by its stored and by its shown name.
    const auto defaultRow = seedProfile(noProfileName);
    // The session reads the profiles when it is opened, so the profile just seeded needs a second
    // opening. That also drops the unsaved edits; the stored periods are the same, so the index in
    // single still fits.
    open();
    for (const std::string name : {std::string(noProfileName), std::string("Default")}) {
        // Clears the profile between the rounds, so the second name has to set it and cannot pass
        // on the first one's result.
        source->setProfile(std::nullopt, single);
        EXPECT_EQ(source->setProfile(name, single), IndexSet{single});
        ASSERT_TRUE(source->profileOf(source->activations()[single])) << name;
        EXPECT_EQ(source->profileOf(source->activations()[single])->rowId, defaultRow);
        EXPECT_EQ(source->profileOf(source->activations()[single])->shownName, "Default");
    }
}

// Five moves fall inside one undo group. A single undo has to return to 09:00, where the drag
// began, and not to 13:00, the step before the last.
TEST_F(PeriodEditTest, ADragOfManyStepsIsOneUndo) {
    seed({schedulePeriod(mon, hm(9), hm(10))});
    open();
    session->beginUndoGroup("Drag");
    for (int hour = 10; hour <= 14; ++hour) {
        EXPECT_EQ(source->moveItem(0, mon, hm(hour), hm(1)).size(), 1u);
    }
    session->endUndoGroup();
    EXPECT_EQ(describePeriod(source->activations()[0]), "Mon 14:00-15:00");
    session->undo();
    EXPECT_EQ(describePeriod(source->activations()[0]), "Mon 09:00-10:00");
    EXPECT_FALSE(session->canUndo());
    EXPECT_FALSE(session->hasChanges());
}

}  // namespace
}  // namespace kestovar::testing
