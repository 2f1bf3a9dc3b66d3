#pragma once
// A notification server for tests: owns org.freedesktop.Notifications on a
// bus, records every Notify call and sends ActionInvoked and NotificationClosed
// as a desktop's server would.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace kestovar::notifications_test {

class TestNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        QString appIcon;
        uint id = 0;
    };

    explicit TestNotificationServer(QDBusConnection connection,
                                    QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body"),
                                                                QStringLiteral("body-markup")})
        : connection_(std::move(connection)), capabilities_(std::move(capabilities)) {}
    ~TestNotificationServer() override { stop(); }

    // Serves the object and takes the name; false when either failed.
    bool start() {
        if (!connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                        QDBusConnection::ExportAllSlots))
            return false;
        return connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    void stop() {
        connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QString uniqueName() const { return connection_.baseService(); }

    void sendActionInvoked(uint id, const QString& key) { send(signal("ActionInvoked") << id << key); }
    void sendClosed(uint id, uint reason) { send(signal("NotificationClosed") << id << reason); }

    // The same signals from any connection of the bus.
    static void sendActionInvoked(QDBusConnection& from, uint id, const QString& key) {
        from.send(signal("ActionInvoked") << id << key);
        // A round trip to the bus: the signal has been routed before anything sent after this.
        from.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    }

    std::vector<Call> calls;

public slots:
    uint Notify(const QString& appName, uint, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        calls.push_back(Call{appName, summary, body, actions, hints, appIcon, nextId_});
        return nextId_++;
    }
    QStringList GetCapabilities() { return capabilities_; }
    void CloseNotification(uint id) { sendClosed(id, 3); }

private:
    static QDBusMessage signal(const char* member) {
        return QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(member));
    }
    void send(const QDBusMessage& message) {
        connection_.send(message);
        connection_.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    }

    QDBusConnection connection_;
    QStringList capabilities_;
    uint nextId_ = 7;
};

}  // namespace kestovar::notifications_test
