#pragma once
// The application's classes for the bundles, processes and rules of the tree.
// They carry what the application adds to the shared nodes; the tree's shape
// is kept by the shared child maintenance.
#include <memory>
#include <string>

#include "shared/model/AppBundle.h"
#include "shared/model/AppProcess.h"
#include "shared/model/Rule.h"

namespace kestovar {

class PresentationAppTreeModel;

class PresentationBundle : public AppBundle {
public:
    using AppBundle::AppBundle;

    // A known application restored from the store until the extension reports it.
    bool placeholder() const { return placeholder_; }
    void setPlaceholder(bool value) { placeholder_ = value; }

    // The tree this bundle was entered into (weak).
    std::shared_ptr<PresentationAppTreeModel> model() const { return model_.lock(); }
    void setModel(std::weak_ptr<PresentationAppTreeModel> model) { model_ = std::move(model); }

private:
    bool placeholder_ = false;
    std::weak_ptr<PresentationAppTreeModel> model_;
};

// The root of the application's tree: "kestovar.group.rootBundle" under "__RootBundle".
class PresentationRootBundle : public PresentationBundle {
public:
    static constexpr const char* kIdentifier = "kestovar.group.rootBundle";
    static constexpr const char* kUniqueKey = "__RootBundle";

    PresentationRootBundle(std::string identifier = kIdentifier, std::string uniqueKey = kUniqueKey)
        : PresentationBundle(identifier, std::move(uniqueKey), identifier, "", "", false, true) {}
};

class PresentationProcess : public AppProcess {
public:
    using AppProcess::AppProcess;

    std::shared_ptr<PresentationAppTreeModel> model() const { return model_.lock(); }
    void setModel(std::weak_ptr<PresentationAppTreeModel> model) { model_ = std::move(model); }

private:
    std::weak_ptr<PresentationAppTreeModel> model_;
};

class PresentationRule : public Rule {
public:
    using Rule::Rule;
};

}  // namespace kestovar
