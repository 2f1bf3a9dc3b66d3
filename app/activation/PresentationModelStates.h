#pragma once
// The presentation model as the activation controller's states target. The
// tree is touched on the model's own queue; the caller waits for it.
#include <memory>

#include "app/activation/ProfileStatesTarget.h"

namespace kestovar {

class PresentationAppTreeModel;

class PresentationModelStates final : public ProfileStatesTarget {
public:
    explicit PresentationModelStates(std::shared_ptr<PresentationAppTreeModel> model);
    ApplicationStates collectApplicationStates() override;
    void applyApplicationStates(const ApplicationStates& states) override;

private:
    std::shared_ptr<PresentationAppTreeModel> model_;
};

}  // namespace kestovar
