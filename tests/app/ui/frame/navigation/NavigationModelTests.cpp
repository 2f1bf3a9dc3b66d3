// The page stack without widgets: slot placement, the edge cases of pop and
// reset, and a push or pop that arrives before the previous end step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/frame/navigation/NavigationModel.h"

namespace kestovar::ui {
namespace {

using TopView = NavigationModel::TopView;
using Op = NavigationModel::StackOperation;

// Drives the page stack model directly and compares its state as a whole after an operation. Page
// stands in for a real view, idOf reduces a slot to an id, and Snapshot gathers slots, depth,
// flags and current page into one value, so an unwanted change in any of them fails the check. No
// container runs here, so the tests call finishTransition themselves where they want the end step.
// A push or pop on a filled stack puts the page into the other slot, and both slots stay filled
// until that step.
class Page final : public IdentifiableView {
public:
    explicit Page(std::string id) : id_(std::move(id)) {}
    std::string viewId() const override { return id_; }

private:
    std::string id_;
};

AnyView page(const std::string& id) { return std::make_shared<Page>(id); }
// An empty slot reads as "-", which keeps it apart from a page whose id is an empty string.
std::string idOf(const AnyView& v) { return v ? v->viewId() : "-"; }

struct Snapshot {
    TopView top;
    std::string one;
    std::string two;
    int depth;
    bool transitioning;
    Op last;
    std::string current;
    // The defaulted comparison covers each member, so a field added to Snapshot is compared
    // without further work, but snapshot() has to fill it.
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const NavigationModel& m) {
    return {m.topView(),         idOf(m.viewOne.get()),        idOf(m.viewTwo.get()),    m.stackDepth.get(),
            m.transitioning.get(), m.lastStackOperation(), m.currentPage.get()};
}

// GoogleTest finds this operator in the type's namespace and uses it to print both sides of a
// failed comparison; the enums appear as numbers.
std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    return os << "top=" << int(s.top) << " one=" << s.one << " two=" << s.two << " depth=" << s.depth
              << " transitioning=" << s.transitioning << " last=" << int(s.last) << " current=" << s.current;
}

TEST(NavigationModelTest, StartsEmpty) {
    NavigationModel m;
    EXPECT_EQ(snapshot(m), (Snapshot{TopView::none, "-", "-", 0, false, Op::none, ""}));
    EXPECT_EQ(m.frontView(), TopView::none);
}

// Each step runs on the model the previous steps left; the end step is the container's.
TEST(NavigationModelTest, StepsPlaceTheTopPageIntoTheOtherSlot) {
    NavigationModel m;
    struct Step {
        const char* what;
        std::function<void()> run;
        Snapshot expected;
        TopView front;
    };
    // The front slot is the entering one after a push but the leaving one after a pop. Popping
    // from depth 3 makes slot two the top while slot one, still sliding away, stays in front. The
    // end step empties a slot without changing the front, as the last operation is unchanged.
    const std::vector<Step> steps = {
        {"root", [&] { m.setRoot(page("RootLevelView"), "RootLevelView"); },
         {TopView::one, "RootLevelView", "-", 1, false, Op::none, "RootLevelView"}, TopView::none},
        {"push", [&] { m.push(page("BundleDetailsView")); },
         {TopView::two, "RootLevelView", "BundleDetailsView", 2, true, Op::push, "BundleDetailsView"}, TopView::two},
        {"end step", [&] { m.finishTransition(); },
         {TopView::two, "-", "BundleDetailsView", 2, false, Op::push, "BundleDetailsView"}, TopView::two},
        {"push again", [&] { m.push(page("ProcessDetailsView")); },
         {TopView::one, "ProcessDetailsView", "BundleDetailsView", 3, true, Op::push, "ProcessDetailsView"},
         TopView::one},
        {"end step", [&] { m.finishTransition(); },
         {TopView::one, "ProcessDetailsView", "-", 3, false, Op::push, "ProcessDetailsView"}, TopView::one},
        {"pop", [&] { m.pop(); },
         {TopView::two, "ProcessDetailsView", "BundleDetailsView", 2, true, Op::pop, "BundleDetailsView"},
         TopView::one},
        {"end step", [&] { m.finishTransition(); },
         {TopView::two, "-", "BundleDetailsView", 2, false, Op::pop, "BundleDetailsView"}, TopView::one},
        {"pop to root", [&] { m.pop(); },
         {TopView::one, "RootLevelView", "BundleDetailsView", 1, true, Op::pop, "RootLevelView"}, TopView::two},
        {"end step", [&] { m.finishTransition(); },
         {TopView::one, "RootLevelView", "-", 1, false, Op::pop, "RootLevelView"}, TopView::two},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(snapshot(m), step.expected) << step.what;
        EXPECT_EQ(m.frontView(), step.front) << step.what;
    }
    // Stops the test if the size is wrong, because the next line indexes the first entry.
    ASSERT_EQ(m.viewStack().size(), 1u);
    EXPECT_EQ(m.viewStack()[0].id, "RootLevelView");
}

TEST(NavigationModelTest, PopOnTheRootAloneChangesNothing) {
    NavigationModel m;
    m.setRoot(page("RootLevelView"), "RootLevelView");
    m.pop();
    // The last operation is still none: a refused pop neither records itself nor starts a
    // transition that would wait for an end step.
    EXPECT_EQ(snapshot(m), (Snapshot{TopView::one, "RootLevelView", "-", 1, false, Op::none, "RootLevelView"}));

    NavigationModel empty;
    empty.pop();
    EXPECT_EQ(snapshot(empty), (Snapshot{TopView::none, "-", "-", 0, false, Op::none, ""}));
}

TEST(NavigationModelTest, ResetEmptiesBothSlotsAndKeepsTheLastOperation) {
    NavigationModel m;
    std::vector<std::string> order;
    std::vector<Cancellable> subs;
    m.setRoot(page("OnboardingWelcome"), "OnboardingWelcome");
    m.push(page("WhatsNew"));
    m.finishTransition();
    m.viewOne.publisher().sink([&](const AnyView&) { order.push_back("viewOne"); }).store(subs);
    m.viewTwo.publisher().sink([&](const AnyView&) { order.push_back("viewTwo"); }).store(subs);
    m.stackDepth.publisher().sink([&](int) { order.push_back("stackDepth"); }).store(subs);
    // Each sink ran once on subscribing, so those entries are dropped to leave only what reset
    // publishes.
    order.clear();

    m.reset();
    // Both slots are emptied before the depth is published, so a subscriber to the depth already
    // finds them empty.
    EXPECT_EQ(order, (std::vector<std::string>{"viewOne", "viewTwo", "stackDepth"}));
    EXPECT_EQ(snapshot(m), (Snapshot{TopView::none, "-", "-", 0, false, Op::push, ""}));
    EXPECT_TRUE(m.viewStack().empty());

    // The next page goes into slot one, over an empty slot two.
    m.push(page("InstallExtension"));
    // With no top slot to alternate from, the push starts again at slot one. It still counts as a
    // transition, although no page is leaving.
    EXPECT_EQ(snapshot(m), (Snapshot{TopView::one, "InstallExtension", "-", 1, true, Op::push, "InstallExtension"}));
}

// A push or pop before the previous end step must still enter an empty slot;
// otherwise the page replaces the outgoing one where the old slide left it and
// no entrance runs (the popup shows the root half a width off, next to a blank).
TEST(NavigationModelTest, AnOperationBeforeTheEndStepFinishesThePendingStepFirst) {
    struct Case {
        const char* what;
        bool secondIsPop;
        TopView enteredSlot;
        Snapshot expected;
    };
    const std::vector<Case> cases = {
        {"push then pop", true, TopView::one,
         {TopView::one, "RootLevelView", "BundleDetailsView", 1, true, Op::pop, "RootLevelView"}},
        {"push then push", false, TopView::one,
         {TopView::one, "ProcessDetailsView", "BundleDetailsView", 3, true, Op::push, "ProcessDetailsView"}},
    };
    for (const Case& c : cases) {
        NavigationModel m;
        m.setRoot(page("RootLevelView"), "RootLevelView");
        // The end step is deliberately not run: slot one still holds the root and slot two the
        // details page when the second operation arrives.
        m.push(page("BundleDetailsView"));
        std::vector<std::string> entered;
        std::vector<Cancellable> subs;
        // Both cases enter slot one, the slot the pending end step has yet to empty.
        auto& slot = c.enteredSlot == TopView::one ? m.viewOne : m.viewTwo;
        slot.publisher().sink([&](const AnyView& v) { entered.push_back(idOf(v)); }).store(subs);
        entered.clear();

        if (c.secondIsPop)
            m.pop();
        else
            m.push(page("ProcessDetailsView"));
        // The slot was emptied before the new page came in: the container sees an entrance.
        ASSERT_GE(entered.size(), 2u) << c.what;
        // For push then pop, the last two values published by slot one are "-" and then
        // "RootLevelView". Putting the root over itself without the "-" would give the container
        // no entrance to animate.
        EXPECT_EQ(entered[entered.size() - 2], "-") << c.what;
        EXPECT_EQ(snapshot(m), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace kestovar::ui
