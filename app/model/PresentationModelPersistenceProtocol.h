#pragma once
// The store of known applications as the tree model uses it: recording a new
// bundle, saving the tree before a full refresh and loading the known
// applications again as placeholders.
#include <memory>

namespace kestovar {

class PresentationBundle;
class PresentationAppTreeModel;

class PresentationModelPersistenceProtocol {
public:
    virtual ~PresentationModelPersistenceProtocol() = default;
    // Runs on the store's own queue, later; reads only `bundle`.
    virtual void storeBundle(std::shared_ptr<PresentationBundle> bundle) = 0;
    // On the model queue.
    virtual void save(PresentationAppTreeModel& model) = 0;
    // On the model queue; enters each known application through insertPlaceholder.
    virtual void load(PresentationAppTreeModel& model) = 0;
};

}  // namespace kestovar
