/*
 * Keeps the page stack and shows its top through two slots that take turns. push and pop record
 * the operation, change the stack and hand the new top to placeOnTop, while the outgoing page
 * stays in its slot until finishTransition. State that observers read back, such as the operation
 * and the top slot, is set before the slot's view is published.
 */
#include "app/ui/frame/navigation/NavigationModel.h"

namespace kestovar::ui {

void NavigationModel::setRoot(AnyView view, std::string id) {
    viewStack_.push_back({view, std::move(id)});
    stackDepth = static_cast<int>(viewStack_.size());
    placeOnTop(std::move(view));
}

NavigationModel::TopView NavigationModel::frontView() const {
    switch (lastStackOperation_) {
        case StackOperation::push:
            return topView_;
        case StackOperation::pop:
            if (topView_ == TopView::one) return TopView::two;
            if (topView_ == TopView::two) return TopView::one;
            return TopView::none;
        case StackOperation::none:
            break;
    }
    return TopView::none;
}

void NavigationModel::push(AnyView page) {
    if (transitioning.get()) finishTransition();
    // The id is read before page is moved away; a null page gets an empty one.
    std::string id = page ? page->viewId() : std::string();
    transitioning = true;
    lastStackOperation_ = StackOperation::push;
    viewStack_.push_back({page, std::move(id)});
    stackDepth = static_cast<int>(viewStack_.size());
    placeOnTop(std::move(page));
}

void NavigationModel::pop() {
    if (viewStack_.size() < 2) return;
    if (transitioning.get()) finishTransition();
    transitioning = true;
    lastStackOperation_ = StackOperation::pop;
    viewStack_.pop_back();
    stackDepth = static_cast<int>(viewStack_.size());
    // The check for two entries above ensures that a page is left here.
    placeOnTop(viewStack_.back().view);
}

void NavigationModel::reset() {
    viewStack_.clear();
    viewOne = nullptr;
    viewTwo = nullptr;
    topView_ = TopView::none;
    stackDepth = 0;
    publishCurrentPage();
}

void NavigationModel::finishTransition() {
    if (topView_ == TopView::one) {
        // A slot that is already empty is not written, so its observers get no needless update.
        if (viewTwo.get()) viewTwo = nullptr;
    } else if (viewOne.get()) {
        viewOne = nullptr;
    }
    transitioning = false;
}

AnyView NavigationModel::view(TopView slot) const {
    if (slot == TopView::one) return viewOne.get();
    if (slot == TopView::two) return viewTwo.get();
    return nullptr;
}

void NavigationModel::placeOnTop(AnyView view) {
    // From an empty model the root goes to slot one, the first push to two and the next to one
    // again.
    if (topView_ != TopView::one) {
        topView_ = TopView::one;
        viewOne = std::move(view);
    } else {
        topView_ = TopView::two;
        viewTwo = std::move(view);
    }
    publishCurrentPage();
}

void NavigationModel::publishCurrentPage() {
    currentPage = viewStack_.empty() ? std::string() : viewStack_.back().id;
}

}  // namespace kestovar::ui
