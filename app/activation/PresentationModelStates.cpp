#include "app/activation/PresentationModelStates.h"

#include "app/model/PresentationAppTreeModel.h"

namespace kestovar {

namespace {

// The model's queue is the main queue in the application, which is where the
// controller runs: then the work runs in place.
template <typename F>
auto onModelQueue(PresentationAppTreeModel& model, F&& work) {
    if (model.queue->isCurrent()) return work();
    return model.queue->syncResult(std::forward<F>(work));
}

}  // namespace

PresentationModelStates::PresentationModelStates(std::shared_ptr<PresentationAppTreeModel> model)
    : model_(std::move(model)) {}

ApplicationStates PresentationModelStates::collectApplicationStates() {
    return onModelQueue(*model_, [&] {
        const auto live = model_->collectExtendedAppStates();
        return ApplicationStates(live.begin(), live.end());
    });
}

void PresentationModelStates::applyApplicationStates(const ApplicationStates& states) {
    onModelQueue(*model_, [&] {
        model_->setParkedStates(std::unordered_map<std::string, ExtendedAppState>(states.begin(), states.end()));
    });
}

}  // namespace kestovar
