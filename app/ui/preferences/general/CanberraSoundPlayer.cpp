/*
 * Opens one libcanberra context for the player's lifetime and plays theme sounds through it. Every
 * sound uses the same playback id, which lets a new one cancel its predecessor. If the context
 * cannot be opened, the object still exists, but play refuses each request.
 */
#include "app/ui/preferences/general/CanberraSoundPlayer.h"

#include <canberra.h>

#include "app/ui/preferences/general/ThemeSounds.h"
#include "platform/log/Log.h"

namespace kestovar::ui {
namespace {

const Logger& canberraLog() {
    static const Logger logger("GeneralPreferences");
    return logger;
}

}  // namespace

struct CanberraSoundPlayer::Context {
    ca_context* handle = nullptr;
};

CanberraSoundPlayer::CanberraSoundPlayer() : context_(new Context) {
    if (const int error = ca_context_create(&context_->handle); error != CA_SUCCESS) {
        canberraLog().error("Unable to open the sound context: {}", ca_strerror(error));
        // A null handle marks the failed state that play and the destructor test.
        context_->handle = nullptr;
        return;
    }
    ca_context_change_props(context_->handle, CA_PROP_APPLICATION_NAME, "Kestovar", CA_PROP_APPLICATION_ID,
                            "local.kestovar.Kestovar", nullptr);
}

CanberraSoundPlayer::~CanberraSoundPlayer() {
    if (context_->handle) ca_context_destroy(context_->handle);
    delete context_;
}

bool CanberraSoundPlayer::play(const ThemeSound& sound) {
    if (!context_->handle || sound.name.isEmpty()) return false;
    // The UTF-8 copies are named locals because the play call receives bare pointers into them.
    const QByteArray name = sound.name.toUtf8();
    const QByteArray path = sound.path.toUtf8();
    // The chosen sound stops the one before it.
    ca_context_cancel(context_->handle, 1);
    // With no path, the name is looked up as an event id; with one, the file is played and the
    // name only describes it.
    const int error = path.isEmpty()
                          ? ca_context_play(context_->handle, 1, CA_PROP_EVENT_ID, name.constData(),
                                            CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr)
                          : ca_context_play(context_->handle, 1, CA_PROP_MEDIA_FILENAME, path.constData(),
                                            CA_PROP_EVENT_DESCRIPTION, name.constData(),
                                            CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
    if (error != CA_SUCCESS) {
        canberraLog().error("Unable to play sound {}: {}", name.toStdString(), ca_strerror(error));
        return false;
    }
    return true;
}

}  // namespace kestovar::ui
