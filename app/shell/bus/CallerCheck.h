#pragma once
// Which user a caller on the bus runs as, asked of the bus itself
// (org.freedesktop.DBus.GetConnectionUnixUser of the caller's unique name),
// so that a session bus opened to other users lets none of them control us.
#include <sys/types.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace kestovar {

// `done` runs on `context`'s thread with true when `sender` runs as `user`,
// false when it does not or the bus cannot tell (a caller gone already); never
// when `context` is destroyed first.
void checkCallerUser(const QDBusConnection& connection, const QString& sender, uid_t user, QObject* context,
                     std::function<void(bool allowed, qint64 uid)> done);

}  // namespace kestovar
