#pragma once
// Blocked-access sounds from the desktop's sound theme, through libcanberra.
#include <memory>
#include <string>

#include "app/shell/notifications/BlockedAccessFeedback.h"
#include "platform/log/Log.h"

struct ca_context;

namespace kestovar {

class CanberraSound final : public BlockedAccessSound {
public:
    CanberraSound();
    ~CanberraSound() override;
    CanberraSound(const CanberraSound&) = delete;
    CanberraSound& operator=(const CanberraSound&) = delete;

    // Plays the theme's sound of that name ("bell", "dialog-warning", ...), without waiting for it.
    void play(const std::string& name) override;

private:
    Logger log_{"NotificationsController"};
    ca_context* context_ = nullptr;
};

}  // namespace kestovar
