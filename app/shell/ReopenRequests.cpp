/*
 * Serves one object on the session bus whose Activate slot runs the reopen callback, and holds the
 * calling side that a second copy uses. The running copy must call serve before a request can
 * reach it.
 */
#include "app/shell/ReopenRequests.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace kestovar {

ReopenRequests::ReopenRequests(QDBusConnection connection, std::function<void()> reopen, uid_t user, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), reopen_(std::move(reopen)), user_(user) {}

// Registration fails when the path is already taken, so only a path this object registered itself
// is given up.
ReopenRequests::~ReopenRequests() {
    if (served_) connection_.unregisterObject(QString::fromLatin1(objectPath));
}

bool ReopenRequests::serve() {
    // ExportAllSlots makes a further public slot callable over the bus too.
    served_ = connection_.isConnected() &&
              connection_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAllSlots);
    if (!served_) log_.error("Cannot serve {} on the session bus: a second start will not reopen this one", objectPath);
    return served_;
}

// Relies on message(), which is valid only while a bus call is being handled, so it must not be
// called directly.
void ReopenRequests::Activate(const QVariantMap&) {
    const QDBusMessage request = message();
    // Asked of the bus, which knows who is behind a connection; a caller it cannot name is refused too.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(request.service());
    if (!uid.isValid() || uid.value() != user_) {
        log_.error("Refused a reopen request from {} (uid {}): not our user", request.service().toStdString(),
                   uid.isValid() ? std::to_string(uid.value()) : std::string("unknown"));
        // Replaces the normal reply, so askRunningCopy gets false.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Kestovar answers only the user who runs it"));
        return;
    }
    log_.info("Reopened by another start");
    if (reopen_) reopen_();
}

bool ReopenRequests::askRunningCopy(const QDBusConnection& connection, int timeoutMilliseconds) {
    if (!connection.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName), QStringLiteral("Activate"));
    // The slot takes a map, so an empty one is sent to match its signature.
    call << QVariantMap();
    // Blocks the calling thread until a reply, an error or the timeout.
    const QDBusMessage answer = connection.call(call, QDBus::Block, timeoutMilliseconds);
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace kestovar
