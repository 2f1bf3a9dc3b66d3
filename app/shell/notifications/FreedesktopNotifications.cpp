/*
 * Each post becomes a chain of asynchronous D-Bus calls: GetNameOwner finds the server,
 * GetCapabilities follows when that owner differs from the one last asked, and Notify sends the
 * notice, whose answered id is stored with the owner. Signals coming back are matched against that
 * stored pair, then against a fresh GetNameOwner, before an answer is published. The members are
 * changed without a lock because the callbacks run on this object's thread, so new code that
 * changes them must hop there first, as post() does.
 */
#include "app/shell/notifications/FreedesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include "platform/log/OutsideText.h"

// The "image-data" hint's structure, (iiibiiay).
struct KestovarNotificationImageHint {
    kestovar::NotificationImage image;
};
// Makes the type known to Qt's metatype system, so that it can travel inside a QVariant as
// sendNotify does with it. How it is written to the bus is registered separately, in the
// constructor.
Q_DECLARE_METATYPE(KestovarNotificationImageHint)

QDBusArgument& operator<<(QDBusArgument& argument, const KestovarNotificationImageHint& hint) {
    const auto& i = hint.image;
    argument.beginStructure();
    // The C++ types decide the wire signature: int gives i, bool gives b, QByteArray gives ay.
    // Reordering these members or changing the type of one would no longer produce the structure
    // the server expects.
    argument << i.width << i.height << i.rowstride << i.hasAlpha << i.bitsPerSample << i.channels
             << QByteArray(reinterpret_cast<const char*>(i.data.data()), static_cast<qsizetype>(i.data.size()));
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs a reader as well as a writer, even though this class only sends the
// hint. Both must keep the same member order.
const QDBusArgument& operator>>(const QDBusArgument& argument, KestovarNotificationImageHint& hint) {
    auto& i = hint.image;
    QByteArray data;
    argument.beginStructure();
    argument >> i.width >> i.height >> i.rowstride >> i.hasAlpha >> i.bitsPerSample >> i.channels >> data;
    argument.endStructure();
    i.data.assign(data.begin(), data.end());
    return argument;
}

namespace kestovar {

namespace {

constexpr const char* kFreedesktopInterface = "org.freedesktop.Notifications";

// Asks the bus itself, not the service, so the question starts no server. The reply is the owner's
// unique name, such as ":1.42", or an error when nobody owns the name.
QDBusMessage nameOwnerCall() {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    call << QString::fromLatin1(FreedesktopNotifications::kService);
    return call;
}

// Runs `done` with the finished call on the watcher's thread, then lets the watcher go.
void onFinished(QObject* context, const QDBusPendingCall& call, std::function<void(QDBusPendingCallWatcher&)> done) {
    // The watcher is a child of `context`: if that object is destroyed during the call, the
    // watcher goes with it and `done`, which usually captures the object, does not run.
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         done(*w);
                         // Not a plain delete, because the watcher is still emitting its signal at
                         // this point.
                         w->deleteLater();
                     });
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    // Must precede the first Notify that carries an image, since Qt can marshal a custom type only
    // after its operators are registered.
    qDBusRegisterMetaType<KestovarNotificationImageHint>();
    // No sender filter: every client's signals reach us and are checked here.
    connection_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kFreedesktopInterface),
                        QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint, QString, QDBusMessage)));
    // Qt fills the trailing QDBusMessage with the whole signal, and the slots read the sender's
    // unique name from it. SLOT is looked up as text at run time, so its parameter types must
    // follow the header's declaration.
    connection_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kFreedesktopInterface),
                        QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint, uint, QDBusMessage)));
}

FreedesktopNotifications::~FreedesktopNotifications() {
    connection_.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kFreedesktopInterface),
                           QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString, QDBusMessage)));
    connection_.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kFreedesktopInterface),
                           QStringLiteral("NotificationClosed"), this,
                           SLOT(notificationClosed(uint, uint, QDBusMessage)));
}

void FreedesktopNotifications::post(DesktopNotification notification) {
    if (QThread::currentThread() == thread()) {
        postNow(std::move(notification));
        return;
    }
    // Queued, so the caller does not wait and the members stay on one thread. The lambda is
    // mutable because a const capture could not be moved on into postNow.
    QMetaObject::invokeMethod(
        this, [this, notification = std::move(notification)]() mutable { postNow(std::move(notification)); },
        Qt::QueuedConnection);
}

void FreedesktopNotifications::postNow(DesktopNotification notification) {
    onFinished(this, connection_.asyncCall(nameOwnerCall()),
               [this, notification = std::move(notification)](QDBusPendingCallWatcher& call) {
                   const QDBusPendingReply<QString> owner = call;
                   if (owner.isError()) {
                       // No server: not authorized. Quiet, however often it happens.
                       if (notification.logWhenUnauthorized) log_.debug("Notifications not authorized, skipping…");
                       return;
                   }
                   const QString server = owner.value();
                   // The cached capabilities belong to one unique name. A restarted server gets a
                   // new one and is asked again; the first post also takes the long way, as
                   // capabilitiesOwner_ is still empty. Two posts made before the first answer
                   // both ask, and each sends after its own reply.
                   if (server == capabilitiesOwner_) {
                       sendNotify(server, bodyMarkup_, notification);
                       return;
                   }
                   QDBusMessage capabilities = QDBusMessage::createMethodCall(
                       server, QString::fromLatin1(kPath), QString::fromLatin1(kFreedesktopInterface),
                       QStringLiteral("GetCapabilities"));
                   onFinished(this, connection_.asyncCall(capabilities),
                              [this, server, notification](QDBusPendingCallWatcher& answered) {
                                  const QDBusPendingReply<QStringList> list = answered;
                                  // Recorded even when the call failed: that server is then not
                                  // asked again while it stays the cached owner, and its bodies
                                  // are escaped.
                                  capabilitiesOwner_ = server;
                                  // Unsure: escape, so that outside text can never become markup.
                                  bodyMarkup_ = list.isError() || list.value().contains(QStringLiteral("body-markup"));
                                  sendNotify(server, bodyMarkup_, notification);
                              });
               });
}

void FreedesktopNotifications::requestAuthorization(
    std::function<void(bool granted, std::optional<std::string> error)> answer) {
    // Runs directly on the object's thread and is queued from any other. An owned name answers
    // (true, none), an unowned one (false, none), and another failure, such as a timeout, (false,
    // message).
    QMetaObject::invokeMethod(
        this,
        [this, answer = std::move(answer)] {
            onFinished(this, connection_.asyncCall(nameOwnerCall()), [answer](QDBusPendingCallWatcher& call) {
                const QDBusPendingReply<QString> owner = call;
                if (!owner.isError()) return answer(true, std::nullopt);
                // No owner is a plain refusal; anything else is worth telling.
                const bool noOwner =
                    owner.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
                answer(false, noOwner ? std::nullopt : std::optional<std::string>(owner.error().message().toStdString()));
            });
        },
        Qt::AutoConnection);
}

void FreedesktopNotifications::sendNotify(const QString& owner, bool bodyMarkup,
                                          const DesktopNotification& notification) {
    // The protocol takes actions as one flat list of alternating keys and labels, for example
    // "TURN_OFF_ACTION", "Turn Off". The key is what ActionInvoked later returns.
    QStringList actions;
    for (const auto& action : notification.actions)
        actions << QString::fromStdString(action.key) << QString::fromStdString(action.label);
    QVariantMap hints;
    // Lets the desktop show the application's own name and icon beside the notice.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("local.kestovar.Kestovar"));
    if (!notification.category.empty()) hints.insert(QStringLiteral("category"), QString::fromStdString(notification.category));
    // Silence has to be requested: without suppress-sound a server may play a sound of its own.
    if (notification.soundName)
        hints.insert(QStringLiteral("sound-name"), QString::fromStdString(*notification.soundName));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (notification.image)
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(KestovarNotificationImageHint{*notification.image}));
    const QString body = QString::fromStdString(notification.body);

    // Sent to the owner itself: the id it answers belongs to that connection.
    QDBusMessage call = QDBusMessage::createMethodCall(owner, QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kFreedesktopInterface), QStringLiteral("Notify"));
    // QtDBus marshals by C++ type, so the 0 must stay unsigned. As the id to replace, 0 means a
    // new notification, and -1 leaves the expiry to the server. Only the body is escaped, "R&D"
    // becoming "R&amp;D", because the title is plain text in the protocol.
    call << QStringLiteral("Kestovar") << 0u << QStringLiteral("local.kestovar.Kestovar") << QString::fromStdString(notification.title)
         << (bodyMarkup ? body.toHtmlEscaped() : body) << actions << hints << -1;
    onFinished(this, connection_.asyncCall(call), [this, owner, notification](QDBusPendingCallWatcher& answered) {
        const QDBusPendingReply<uint> id = answered;
        if (id.isError()) {
            log_.error("Error adding notification request: {}", outside(id.error().message().toStdString()));
            return;
        }
        remember(id.value(), Posted{owner, notification});
    });
}

void FreedesktopNotifications::remember(std::uint32_t id, Posted posted) {
    // A reused id overwrites its old entry. Beyond the limit the lowest id goes first, the map
    // being ordered: with ids 1 to 257 stored, id 1 is dropped, and a later action on it is
    // ignored.
    posted_[id] = std::move(posted);
    while (posted_.size() > kMaxRemembered) posted_.erase(posted_.begin());
}

// `then` runs only after a round trip on the bus, when posted_ may have changed. Callers must
// capture copies or look entries up again, and never keep an iterator.
void FreedesktopNotifications::whenOwner(const QString& sender, std::function<void()> then) {
    onFinished(this, connection_.asyncCall(nameOwnerCall()),
               [this, sender, then = std::move(then)](QDBusPendingCallWatcher& call) {
                   const QDBusPendingReply<QString> owner = call;
                   if (!owner.isError() && owner.value() == sender) {
                       then();
                       return;
                   }
                   log_.info("Ignoring notification answer from {}: it no longer serves notifications",
                             outside(sender.toStdString()));
               });
}

void FreedesktopNotifications::actionInvoked(uint id, const QString& actionKey, const QDBusMessage& message) {
    const auto found = posted_.find(id);
    // The id alone is not enough, since each server numbers its own notifications. The sender must
    // also be the connection that answered our Notify.
    if (found == posted_.end() || found->second.owner != message.service()) {
        // Every application's notifications answer on the same signal: most are not ours.
        log_.debug("Ignoring notification action {} for id {} from {}", outside(actionKey.toStdString()), id,
                   outside(message.service().toStdString()));
        return;
    }
    // Key and notification are copied because a NotificationClosed for the same id may erase the
    // entry before the owner check returns.
    whenOwner(message.service(), [this, key = actionKey.toStdString(), notification = found->second.notification] {
        responses_.send(NotificationResponse{key, notification});
    });
}

void FreedesktopNotifications::notificationClosed(uint id, uint, const QDBusMessage& message) {
    const auto found = posted_.find(id);
    if (found == posted_.end() || found->second.owner != message.service()) return;
    whenOwner(message.service(), [this, id, owner = message.service()] {
        // Found afresh, as the entry may have been evicted or its id taken by another server's
        // notification in the meantime.
        const auto still = posted_.find(id);
        if (still != posted_.end() && still->second.owner == owner) posted_.erase(still);
    });
}

}  // namespace kestovar
