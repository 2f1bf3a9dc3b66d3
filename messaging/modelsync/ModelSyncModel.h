#pragma once
// What the model-sync client needs of the application's tree: somewhere to
// put each decoded update, whether the tree holds a whole model, and word
// that the channel its updates came on is gone. The
// application's presentation tree implements it and is installed at start-up
// (messaging does not know the application's classes).
#include <memory>

#include "platform/reactive/Reactive.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class ModelSyncModel {
public:
    virtual ~ModelSyncModel() = default;
    // Takes one decoded update; may be called from any thread and returns at once.
    virtual void apply(std::shared_ptr<const SerializedUpdate> update) = 0;
    // False until the extension has sent a whole model (current value first, then changes).
    virtual AnyPublisher<bool> modelReady() const = 0;
    // The channel is lost: the tree no longer follows the extension, so modelReady()
    // turns false until a whole model arrives again. May be called from any thread.
    virtual void channelLost() = 0;
};

}  // namespace kestovar
