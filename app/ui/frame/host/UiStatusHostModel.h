/*
 * Forwards the HostStatusModel interface to one shared UiStatusModel and keeps no state besides
 * that pointer, so the host and other holders of the model work on the same values.
 */
#pragma once
// The UI status model as the popover's host sees it.
#include <memory>

#include "app/ui/frame/host/HostStatusModel.h"
#include "app/ui/frame/status/UiStatusModel.h"

namespace kestovar::ui {

class UiStatusHostModel final : public HostStatusModel {
public:
    explicit UiStatusHostModel(std::shared_ptr<UiStatusModel> model) : model_(std::move(model)) {}

    void setPresented(bool presented) override { model_->setPresented(presented); }
    void setPresentationModelPresented(bool presented) override {
        // The presentation model may be null, and the call then has no effect.
        if (const auto& presentation = model_->presentationModel()) presentation->setPresented(presented);
    }
    Published<bool>& searchBarDisplayed() override { return model_->searchBarDisplayedValue(); }
    Published<std::string>& searchText() override { return model_->searchTextValue(); }
    bool handleKeyDown(const KeyPress& key) override {
        // Only the characters without modifiers and the command flag are passed on; the result is
        // the model's own.
        return model_->handleKeyDown(key.charactersIgnoringModifiers, key.command);
    }
    void hideSearchBar() override { model_->hideSearchBar(); }

    const std::shared_ptr<UiStatusModel>& model() const { return model_; }

private:
    std::shared_ptr<UiStatusModel> model_;
};

}  // namespace kestovar::ui
