#pragma once
// The page stack of the popover (and of the onboarding window) with its two
// display slots. A push or pop places the new top page into the slot that is not
// on top, so the outgoing page stays drawn until the container's end step
// empties its slot. Main thread only.
#include <string>
#include <vector>

#include "app/ui/frame/navigation/IdentifiableView.h"
#include "platform/reactive/Published.h"

namespace kestovar::ui {

class NavigationModel {
public:
    enum class StackOperation { none = 0, push = 1, pop = 2 };
    enum class TopView { none = 0, one = 1, two = 2 };

    struct StackEntry {
        AnyView view;
        std::string id;
    };

    NavigationModel() = default;
    NavigationModel(const NavigationModel&) = delete;
    NavigationModel& operator=(const NavigationModel&) = delete;

    // Appends the root page without an operation, so the container does not animate it.
    void setRoot(AnyView view, std::string id);
    // The slot drawn in front during a transition: the incoming one on a push,
    // the outgoing one on a pop.
    TopView frontView() const;
    void push(AnyView page);
    // With fewer than two entries nothing changes.
    void pop();
    // Empties the stack and both slots; the last operation is kept.
    void reset();
    // The end step of a transition: empties the slot that is not on top and ends
    // `transitioning`. A push or pop that arrives while a step is pending runs it
    // first, so the new page always enters an empty slot.
    void finishTransition();

    const std::vector<StackEntry>& viewStack() const { return viewStack_; }
    TopView topView() const { return topView_; }
    StackOperation lastStackOperation() const { return lastStackOperation_; }
    // The view of the slot (none for TopView::none).
    AnyView view(TopView slot) const;

    Published<AnyView> viewOne;
    Published<AnyView> viewTwo;
    Published<int> stackDepth{0};
    Published<bool> transitioning{false};
    // The id of the top page; empty while the stack is empty.
    Published<std::string> currentPage;

private:
    void placeOnTop(AnyView view);
    void publishCurrentPage();

    std::vector<StackEntry> viewStack_;
    TopView topView_ = TopView::none;
    StackOperation lastStackOperation_ = StackOperation::none;
};

}  // namespace kestovar::ui
