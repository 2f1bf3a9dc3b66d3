#pragma once
// A UI status model as the host sees it: the search state as published values,
// the search shortcut, and a log of the visibility it was told.
#include <string>
#include <vector>

#include "app/ui/frame/host/HostStatusModel.h"

namespace kestovar::ui::test {

class FakeHostStatusModel final : public HostStatusModel {
public:
    void setPresented(bool presented) override { log.push_back(presented ? "presented" : "not presented"); }
    void setPresentationModelPresented(bool presented) override {
        log.push_back(presented ? "presentation presented" : "presentation not presented");
    }
    Published<bool>& searchBarDisplayed() override { return displayed; }
    Published<std::string>& searchText() override { return text; }
    // The shortcut: "f" with the command key, consumed even when the bar is already shown.
    bool handleKeyDown(const KeyPress& key) override {
        keys.push_back(key);
        if (key.charactersIgnoringModifiers.empty() || key.charactersIgnoringModifiers[0] != 'f' || !key.command)
            return false;
        if (!displayed.get()) displayed = true;
        return true;
    }
    void hideSearchBar() override {
        log.push_back("hideSearchBar");
        displayed = false;
    }

    Published<bool> displayed{false};
    Published<std::string> text;
    std::vector<std::string> log;
    std::vector<KeyPress> keys;
};

}  // namespace kestovar::ui::test
