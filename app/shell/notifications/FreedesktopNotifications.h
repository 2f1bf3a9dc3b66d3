#pragma once
// Notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). "Authorized" means that
// a server owns the name: each post asks for the owner and sends to it, so a
// missing server costs one quiet call, never an error or an activation.
//
// Answers are trusted only from the server that showed the notification: an
// ActionInvoked or NotificationClosed counts when it names an id we posted, comes
// from the connection that took it, and that connection still owns the name.
// Any other client of the bus can send these signals.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <memory>

#include "app/shell/notifications/DesktopNotification.h"
#include "platform/log/Log.h"

namespace kestovar {

class FreedesktopNotifications final : public QObject, public NotificationPoster {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    // Ids kept for answers; a server that never reports closing cannot grow the map beyond this.
    static constexpr std::size_t kMaxRemembered = 256;

    // Lives on the thread that makes it; post() may be called from any thread.
    explicit FreedesktopNotifications(QDBusConnection connection, QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    void post(DesktopNotification notification) override;
    AnyPublisher<NotificationResponse> responses() const override { return responses_; }

    // Whether a server shows notifications now, and the bus's error when it could not be asked;
    // answered on this object's thread. Nothing is remembered: every post asks again.
    void requestAuthorization(std::function<void(bool granted, std::optional<std::string> error)> answer);

    // Notifications the server still shows, as far as we know.
    std::size_t rememberedCount() const { return posted_.size(); }

private slots:
    void actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    struct Posted {
        QString owner;  // unique name of the server that took it
        DesktopNotification notification;
    };
    void postNow(DesktopNotification notification);
    void sendNotify(const QString& owner, bool bodyMarkup, const DesktopNotification& notification);
    // Calls `then` with the sender when it owns the service now.
    void whenOwner(const QString& sender, std::function<void()> then);
    void remember(std::uint32_t id, Posted posted);

    QDBusConnection connection_;
    Logger log_{"NotificationsController"};
    std::map<std::uint32_t, Posted> posted_;
    // Whether the server last asked reads bodies as markup.
    QString capabilitiesOwner_;
    bool bodyMarkup_ = false;
    PassthroughSubject<NotificationResponse> responses_;
};

}  // namespace kestovar
