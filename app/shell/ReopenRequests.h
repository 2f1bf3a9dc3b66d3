#pragma once
// Starting the application again while it runs reopens the running copy: the
// second copy asks it over the user's session bus (org.freedesktop.Application
// Activate, at /local/kestovar/Kestovar/Application under the name the
// running copy owns) and ends. The running copy answers only connections of
// its own user; others get AccessDenied and change nothing.
#include <sys/types.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QVariantMap>
#include <functional>

#include "platform/log/Log.h"

namespace kestovar {

class ReopenRequests final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static constexpr const char* serviceName = "local.kestovar.Kestovar";
    static constexpr const char* objectPath = "/local/kestovar/Kestovar/Application";
    static constexpr const char* interfaceName = "org.freedesktop.Application";

    // `reopen` runs on this object's thread for each accepted request.
    ReopenRequests(QDBusConnection connection, std::function<void()> reopen, uid_t user = ::geteuid(),
                   QObject* parent = nullptr);
    ~ReopenRequests() override;

    // Serves the object (the name is the session-bus object's); false, logged, when it cannot.
    bool serve();

    // From a second copy: asks the running one to reopen; true when it answered.
    static bool askRunningCopy(const QDBusConnection& connection, int timeoutMilliseconds = 2000);

public slots:
    void Activate(const QVariantMap& platformData);

private:
    QDBusConnection connection_;
    std::function<void()> reopen_;
    uid_t user_;
    bool served_ = false;
    Logger log_{"AppDelegate"};
};

}  // namespace kestovar
