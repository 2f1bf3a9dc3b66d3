#pragma once
// What the popover's host needs of the UI status model: visibility for itself
// and for the presentation model it holds, the search bar's state and the
// search shortcut. The UI status model provides it.
#include <string>

#include "platform/reactive/Published.h"

namespace kestovar::ui {

// A key as the status model's shortcut handling sees it. The Control key plays
// the part of the command key.
struct KeyPress {
    std::string charactersIgnoringModifiers;  // lower case unless Shift is down; empty for keys without text
    bool command = false;
    bool shift = false;
    bool option = false;
};

class HostStatusModel {
public:
    virtual ~HostStatusModel() = default;

    // The popover content is on screen (true) or gone (false).
    virtual void setPresented(bool presented) = 0;
    // The same for the presentation model, which refreshes the visible list only while presented.
    virtual void setPresentationModelPresented(bool presented) = 0;

    virtual Published<bool>& searchBarDisplayed() = 0;
    virtual Published<std::string>& searchText() = 0;
    // Consumes the search shortcut (returns true); every other key is left alone.
    virtual bool handleKeyDown(const KeyPress& key) = 0;
    virtual void hideSearchBar() = 0;
};

}  // namespace kestovar::ui
