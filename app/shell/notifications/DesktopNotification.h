#pragma once
// A user notification as the desktop's notification server takes it, the
// answer the user gives to one, and the port that posts them. The controller
// builds every notification completely on the main queue (texts, actions,
// icon) from the state of that moment; the poster only decides whether a
// server is there to show it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/Reactive.h"

namespace kestovar {

// Raw pixels for the "image-data" hint: no file is written for an icon.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    std::vector<std::uint8_t> data;
    bool operator==(const NotificationImage&) const = default;
};

struct NotificationAction {
    std::string key;    // "TURN_OFF_ACTION", ...
    std::string label;  // localized button title
    bool operator==(const NotificationAction&) const = default;
};

enum class NotificationKind { threshold, activation, deactivation, appBlocked, filterError };

struct DesktopNotification {
    NotificationKind kind = NotificationKind::threshold;
    // Our category ("ACTIVATION", "APP_BLOCK", ...), which decides the actions.
    std::string categoryIdentifier;
    std::string title;
    // Plain text: the poster escapes it for servers that read bodies as markup.
    std::string body;
    std::vector<NotificationAction> actions;
    // The server's category hint ("network", "network.error").
    std::string category;
    // Absent: the notification makes no sound.
    std::optional<std::string> soundName;
    std::optional<NotificationImage> image;
    // The application an "Allow" answer is for.
    std::optional<std::string> bundle;
    // Whether a missing server is worth a debug line.
    bool logWhenUnauthorized = false;
    bool operator==(const DesktopNotification&) const = default;
};

// An action the user chose on one of our notifications, with that notification
// as we posted it (never as the answer describes it).
struct NotificationResponse {
    std::string actionKey;
    DesktopNotification notification;
};

class NotificationPoster {
public:
    virtual ~NotificationPoster() = default;
    // Posts when a notification server is there ("authorized"); otherwise drops it.
    virtual void post(DesktopNotification notification) = 0;
    // Answers to notifications this poster posted, from the server that shows them.
    virtual AnyPublisher<NotificationResponse> responses() const = 0;
};

}  // namespace kestovar
