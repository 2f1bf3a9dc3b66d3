#pragma once
// A page that can be placed on a navigation stack. Free of widgets, so that the
// stack can be kept and tested without a toolkit; the container shows pages
// that also derive from WidgetPage.
#include <memory>
#include <string>

namespace kestovar::ui {

class IdentifiableView {
public:
    virtual ~IdentifiableView() = default;
    // The page's type name ("RootLevelView", "BundleDetailsView", ...); used to identify it only.
    virtual std::string viewId() const = 0;
};

using AnyView = std::shared_ptr<IdentifiableView>;

}  // namespace kestovar::ui
