/*
 * Asks the bus daemon for the uid behind a sender name and passes the comparison with the expected
 * user to a callback, without blocking for the reply.
 */
#include "app/shell/bus/CallerCheck.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kestovar {

void checkCallerUser(const QDBusConnection& connection, const QString& sender, uid_t user, QObject* context,
                     std::function<void(bool allowed, qint64 uid)> done) {
    if (sender.isEmpty()) {  // a peer connection without a bus: nobody to ask
        // Runs before checkCallerUser returns, unlike the answers that come through the watcher.
        done(false, -1);
        return;
    }
    auto ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("GetConnectionUnixUser"));
    ask << sender;
    // The context is both parent and receiver: destroying it deletes the watcher and ends the
    // connection, so done cannot run afterwards.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, user, done = std::move(done)] {
                         // Deferred, because the watcher is still emitting finished and its reply
                         // is read below.
                         watcher->deleteLater();
                         const QDBusPendingReply<uint> reply = *watcher;
                         if (reply.isError()) {
                             done(false, -1);
                             return;
                         }
                         const uint uid = reply.value();
                         done(uid == user, uid);
                     });
}

}  // namespace kestovar
