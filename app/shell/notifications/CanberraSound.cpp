#include "app/shell/notifications/CanberraSound.h"

#include <canberra.h>

namespace kestovar {

CanberraSound::CanberraSound() {
    if (ca_context_create(&context_) != CA_SUCCESS) {
        context_ = nullptr;
        return;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Kestovar", CA_PROP_APPLICATION_ID,
                            "local.kestovar.Kestovar", nullptr);
}

CanberraSound::~CanberraSound() {
    if (context_) ca_context_destroy(context_);
}

void CanberraSound::play(const std::string& name) {
    if (!context_ || name.empty()) return;
    // The name goes in as a property value, never through a shell or a path.
    const int result =
        ca_context_play(context_, 0, CA_PROP_EVENT_ID, name.c_str(), CA_PROP_EVENT_DESCRIPTION, "Blocked access", nullptr);
    if (result != CA_SUCCESS) log_.info("Unable to play sound {}: {}", name, ca_strerror(result));
}

}  // namespace kestovar
