/*
 * Maps the state of the update check to what the About window shows, keeping nothing between
 * calls. Each case sets only what differs from the view's defaults, which are a hidden button and
 * a closed progress slot.
 */
#include "app/shell/about/AboutUpdateStatus.h"

#include "platform/bundle/Localized.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar {

AboutUpdateView aboutUpdateView(AboutUpdateState state, const std::optional<UpdateInformation>& update) {
    AboutUpdateView view;
    switch (state) {
    case AboutUpdateState::checking:
        view.text = localized("Checking for updates…", "Checking for updates status text in about dialog");
        view.progressWidth = kAboutProgressWidth;
        view.progressSpacing = kAboutProgressSpacing;
        break;
    case AboutUpdateState::updateAvailable: {
        ByteCountFormatter bytes;
        bytes.allowsNonnumericFormatting = false;  // "0 bytes", not "Zero KB"
        // The version is passed first and the size second, in the order of the English
        // placeholders. Called without an update, it still yields a text, with an empty version
        // and a size of 0.
        view.text = fillLocalizedFormat(
            localized("A newer version is available: %@ (%@)", "New version info in about dialog with length"),
            {update ? update->displayVersion : std::string(), bytes.string(update ? update->size : 0)});
        view.updateButtonShown = true;
        break;
    }
    case AboutUpdateState::upToDate:
        view.text = localized("Up to date", "Up to date info in about dialog");
        break;
    case AboutUpdateState::checkFailed:
        view.text = localized("An error occurred while checking for updates, please try again later",
                              "Generic error text for update in about dialog");
        break;
    }
    return view;
}

}  // namespace kestovar
