#pragma once
// Kestovar on the user's session bus, for scripts and intents: the scripting
// properties, the intents as methods answering their response codes, and the
// Activated / Deactivated signals with ResendActivation
// (local.kestovar.Kestovar.xml describes them). Every call is checked first:
// one whose sender does not run as our user is refused, whatever the bus's
// own policy lets through. Property reads and writes are checked too, which is
// why this is a virtual object: Qt tells an adaptor's property accessors
// nothing of the caller.
//
// Lives on the main thread; calls are answered there, each after the bus said
// who the caller is.
#include <sys/types.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <memory>

#include "app/activation/ActivationStatus.h"
#include "app/shell/RemoteControl.h"
#include "app/shell/bus/ActivationSignals.h"
#include "app/shell/bus/IntentHandlers.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/log/RefusalRateLimit.h"

namespace kestovar {

class KestovarBusObject final : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "local.kestovar.Kestovar";
    static constexpr const char* objectPath = "/local/kestovar/Kestovar";
    static constexpr const char* interfaceName = "local.kestovar.Kestovar";

    // `remote` is held weakly (intents answer failureRequiringAppLaunch once it
    // is gone; properties give their fallbacks); `user` is whom we answer.
    KestovarBusObject(QDBusConnection connection, std::weak_ptr<RemoteControlProtocol> remote,
                      std::shared_ptr<Clock> clock = Clock::current(), uid_t user = ::geteuid(),
                      QObject* parent = nullptr);
    ~KestovarBusObject() override;

    // Serves the object and takes the name; false (logged) when either failed,
    // and then nothing is served.
    bool start();

    // Each published activation status: signals a change of the filter or the profile.
    void activationStatusChanged(const ActivationStatus& status);

    // The interface as local.kestovar.Kestovar.xml describes it.
    static QString interfaceXml();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void answerAllowed(const QDBusMessage& message);
    QDBusMessage answer(const QDBusMessage& message);
    QDBusMessage answerProperties(const QDBusMessage& message);
    QDBusMessage answerMethod(const QDBusMessage& message);
    QDBusMessage setProperty(const QDBusMessage& message, const QString& name, const QVariant& value);
    QVariant property(const QString& name) const;
    void postActivation(bool on);
    void logRefusal(const QDBusMessage& message, qint64 uid);

    QDBusConnection connection_;
    std::weak_ptr<RemoteControlProtocol> remote_;
    IntentHandlers intents_;
    ActivationSignals activationSignals_;
    uid_t user_;
    std::shared_ptr<Clock> clock_;
    // Another user's caller may call in a loop: one line a second, with the count of the others.
    RefusalRateLimit refusalLog_{std::chrono::seconds(1)};
    bool registered_ = false;
    bool ownsName_ = false;
    Logger log_{"SessionBus"};
};

}  // namespace kestovar
