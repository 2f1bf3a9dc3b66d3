/*
 * Serves the scripting interface on the session bus. A call enters through handleMessage, is
 * queued to this object's thread, waits there for the bus to name the caller's user, and only then
 * reaches answer(), which splits property access from methods. Methods go to the intent handlers
 * and report problems as response codes; properties go straight to the remote controller and
 * report problems as D-Bus errors. Activation changes take the other direction, through
 * ActivationSignals to postActivation. start() has to succeed before calls arrive or signals
 * leave.
 */
#include "app/shell/bus/KestovarBusObject.h"

#include <QDBusVariant>
#include <QMetaType>
#include <QStringList>

#include "app/shell/bus/BusIntrospection.h"
#include "app/shell/bus/CallerCheck.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

namespace {

const QString kBusPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBusDeclinedError = QStringLiteral("local.kestovar.Kestovar.Error.Declined");
const QString kBusNotStartedError = QStringLiteral("local.kestovar.Kestovar.Error.NotStarted");
const QString kBusUnknownPropertyError = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
const QString kBusReadOnlyPropertyError = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");

// Used twice: for the names ConfirmIntent accepts, and to tell a getter called with arguments from
// an unknown method. A new intent has to be added here as well as in answerMethod.
const QStringList kBusIntentMethods = {QStringLiteral("SetFilterState"), QStringLiteral("GetFilterState"),
                                    QStringLiteral("SetProfileType"), QStringLiteral("GetProfileType"),
                                    QStringLiteral("GetAvailableProfiles"), QStringLiteral("SetProfile"),
                                    QStringLiteral("GetProfile")};

QStringList busStringList(const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& name : names) list << QString::fromStdString(name);
    return list;
}

QDBusMessage busReply(const QDBusMessage& call, QVariantList values) {
    return call.createReply(std::move(values));
}

// The cast to int makes the code travel as D-Bus type "i"; the enum itself is not a type the bus
// can carry.
QDBusMessage busCodeReply(const QDBusMessage& call, IntentResponseCode code) {
    return busReply(call, {static_cast<int>(code)});
}

QDBusMessage busInvalidArguments(const QDBusMessage& call) {
    return call.createErrorReply(QDBusError::InvalidArgs,
                                 QStringLiteral("%1 does not take (%2)").arg(call.member(), call.signature()));
}

// A property write has no response code to return, so its outcome is told by the kind of reply: an
// empty one when accepted, otherwise an error name per outcome with the controller's reason as
// text.
QDBusMessage busWriteReply(const QDBusMessage& call, const RemoteWriteResult& result) {
    const auto reason = QString::fromStdString(result.reason);
    switch (result.outcome) {
        case RemoteWriteResult::Outcome::accepted: return call.createReply();
        case RemoteWriteResult::Outcome::declined: return call.createErrorReply(kBusDeclinedError, reason);
        case RemoteWriteResult::Outcome::refused: return call.createErrorReply(QDBusError::InvalidArgs, reason);
        case RemoteWriteResult::Outcome::notStarted: return call.createErrorReply(kBusNotStartedError, reason);
    }
    return call.createErrorReply(QDBusError::Failed, reason);
}

}  // namespace

// The order of the members matters: activationSignals_ is declared before clock_, so it copies the
// clock before clock_ moves from the same parameter. Declared the other way round, it would
// receive a null clock.
KestovarBusObject::KestovarBusObject(QDBusConnection connection, std::weak_ptr<RemoteControlProtocol> remote,
                                     std::shared_ptr<Clock> clock, uid_t user, QObject* parent)
    : QDBusVirtualObject(parent),
      connection_(std::move(connection)),
      remote_(remote),
      intents_(remote),
      activationSignals_(clock, [this](bool on) { postActivation(on); }),
      user_(user),
      clock_(std::move(clock)) {}

// Undoes only what start() achieved, in reverse: the name goes first, so that nobody finds the
// name without the object behind it.
KestovarBusObject::~KestovarBusObject() {
    if (ownsName_) connection_.unregisterService(QString::fromLatin1(serviceName));
    if (registered_) connection_.unregisterObject(QString::fromLatin1(objectPath));
}

// The object is registered before the name is taken, so a client that sees the name appear can
// call at once. registered_ also gates the signals in postActivation.
bool KestovarBusObject::start() {
    if (!connection_.isConnected()) {
        log_.error("No session bus: scripts cannot reach Kestovar ({})",
                   connection_.lastError().message().toStdString());
        return false;
    }
    registered_ = connection_.registerVirtualObject(QString::fromLatin1(objectPath), this);
    if (!registered_) {
        log_.error("Cannot serve {} on the session bus", objectPath);
        return false;
    }
    // Fails when another program already owns the name, for instance a second copy of the
    // application. The object is then withdrawn again, so that a failed start leaves nothing
    // behind.
    ownsName_ = connection_.registerService(QString::fromLatin1(serviceName));
    if (!ownsName_) {
        log_.error("Cannot own {} on the session bus: {}", serviceName,
                   connection_.lastError().message().toStdString());
        connection_.unregisterObject(QString::fromLatin1(objectPath));
        registered_ = false;
        return false;
    }
    return true;
}

void KestovarBusObject::activationStatusChanged(const ActivationStatus& status) {
    activationSignals_.activationStatusChanged(status);
}

// Cuts the first interface element, closing tag included, out of the whole introspection document.
// With begin at 100, the closing tag at 500 and its 12 characters, mid() takes 412 characters from
// 100.
QString KestovarBusObject::interfaceXml() {
    const QString document = QString::fromUtf8(kBusIntrospectionXml);
    const auto begin = document.indexOf(QStringLiteral("<interface "));
    const QString closing = QStringLiteral("</interface>");
    const auto end = document.indexOf(closing, begin);
    // Both positions are needed: without an opening tag begin is -1, yet the second search may
    // still find a closing one. The result is then empty.
    if (begin < 0 || end < 0) return {};
    return document.mid(begin, end + closing.size() - begin);
}

QString KestovarBusObject::introspect(const QString&) const { return interfaceXml(); }

// Returning true tells Qt that the call is taken care of, although the reply is sent later;
// returning false leaves it to Qt to answer.
bool KestovarBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // D-Bus lets a caller leave out the interface, so an empty one is accepted and later handled
    // as a method of ours.
    const QString interface = message.interface();
    // The bus answers introspection itself (from introspect()) and peers' pings.
    if (interface != QLatin1String(interfaceName) && interface != kBusPropertiesInterface && !interface.isEmpty())
        return false;
    // Queued so that a call is answered on this object's thread, however it was delivered.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            // The message is captured by value because both steps run after handleMessage has
            // returned. `this` is the context of the queued call and of the check, so neither runs
            // once the object is destroyed.
            checkCallerUser(connection_, message.service(), user_, this, [this, message](bool allowed, qint64 uid) {
                if (allowed) {
                    answerAllowed(message);
                    return;
                }
                logRefusal(message, uid);
                // A caller that asked for no reply gets no error either, but its refusal still
                // goes through logRefusal.
                if (message.isReplyRequired())
                    connection_.send(message.createErrorReply(
                        QDBusError::AccessDenied, QStringLiteral("Kestovar answers only the user who runs it")));
            });
        },
        Qt::QueuedConnection);
    return true;
}

// Limits only the log line; the caller gets its error whether or not a line is written. No value
// from refusedAt means no line this time, otherwise it is the count for the note at the end. The
// names come from the refused caller's message, hence outside() around them.
void KestovarBusObject::logRefusal(const QDBusMessage& message, qint64 uid) {
    const auto unlogged = refusalLog_.refusedAt(clock_->uptime());
    if (!unlogged) return;
    log_.error("Refused {}.{} from {} (uid {}): not our user{}", outside(message.interface().toStdString()),
               outside(message.member().toStdString()), outside(message.service().toStdString()), uid,
               RefusalRateLimit::unloggedNote(*unlogged));
}

// The answer is worked out even when no reply is wanted, because working it out is what carries
// out a write.
void KestovarBusObject::answerAllowed(const QDBusMessage& message) {
    QDBusMessage reply = answer(message);
    if (message.isReplyRequired()) connection_.send(reply);
}

QDBusMessage KestovarBusObject::answer(const QDBusMessage& message) {
    if (message.interface() == kBusPropertiesInterface) return answerProperties(message);
    // Calls without an interface end up here too, so a "Get" sent that way is an unknown method,
    // not a property read.
    return answerMethod(message);
}

QDBusMessage KestovarBusObject::answerProperties(const QDBusMessage& message) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    // Matching name and signature together is what makes the args.at() calls below valid: "ssv"
    // guarantees three arguments, the last of them a variant.
    const bool known = (member == QLatin1String("Get") && signature == QLatin1String("ss")) ||
                       (member == QLatin1String("GetAll") && signature == QLatin1String("s")) ||
                       (member == QLatin1String("Set") && signature == QLatin1String("ssv"));
    if (!known) {
        // A known name with the wrong arguments is told apart from a method that does not exist.
        if (member == QLatin1String("Get") || member == QLatin1String("GetAll") || member == QLatin1String("Set"))
            return busInvalidArguments(message);
        return message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method %1").arg(member));
    }
    const QString interface = args.at(0).toString();
    if (!interface.isEmpty() && interface != QLatin1String(interfaceName))
        return message.createErrorReply(QDBusError::UnknownInterface,
                                        QStringLiteral("No such interface %1").arg(interface));
    if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        // GetAll lists its names itself: a property added to property() but not here can be read
        // singly yet is missing from GetAll.
        for (const char* name : {"FilterStatus", "ProfileType", "AvailableProfiles", "Profile"})
            all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
        return busReply(message, {all});
    }
    const QString name = args.at(1).toString();
    // The value arrives wrapped in a QDBusVariant; it is unwrapped so that setProperty can check
    // the type inside.
    if (member == QLatin1String("Set")) return setProperty(message, name, args.at(2).value<QDBusVariant>().variant());
    const QVariant value = property(name);
    // An invalid QVariant can only mean an unknown name, since property() gives known ones a value
    // even without a controller, if only an empty string or list.
    if (!value.isValid())
        return message.createErrorReply(kBusUnknownPropertyError, QStringLiteral("No such property %1").arg(name));
    // Get returns the D-Bus type "v". Without the wrapper the reply would carry the bare type,
    // such as "u", and not match that signature.
    return busReply(message, {QVariant::fromValue(QDBusVariant(value))});
}

QVariant KestovarBusObject::property(const QString& name) const {
    // Without the remote controller: the fallbacks scripting has always had.
    auto remote = remote_.lock();
    // The codes are made uint explicitly so that they go out as "u", the type setProperty demands
    // back.
    if (name == QLatin1String("FilterStatus"))
        return QVariant::fromValue<uint>(remote ? remote->filterStatus() : FilterStateCode::off);
    if (name == QLatin1String("ProfileType"))
        return QVariant::fromValue<uint>(remote ? remote->profileType() : ProfileTypeCode::none);
    if (name == QLatin1String("AvailableProfiles"))
        return QVariant::fromValue(busStringList(remote ? remote->availableProfiles() : std::vector<std::string>{}));
    if (name == QLatin1String("Profile"))
        return QVariant::fromValue(QString::fromStdString(remote ? remote->profile() : std::string()));
    return {};
}

// Checks the name and the type before looking for the controller, so a malformed write gets the
// same error whether or not the controller is there. The intents do it the other way round.
QDBusMessage KestovarBusObject::setProperty(const QDBusMessage& message, const QString& name, const QVariant& value) {
    const bool isCode = name == QLatin1String("FilterStatus") || name == QLatin1String("ProfileType");
    if (name == QLatin1String("AvailableProfiles"))
        return message.createErrorReply(kBusReadOnlyPropertyError, QStringLiteral("AvailableProfiles is read only"));
    if (!isCode && name != QLatin1String("Profile"))
        return message.createErrorReply(kBusUnknownPropertyError, QStringLiteral("No such property %1").arg(name));
    const int expected = isCode ? QMetaType::UInt : QMetaType::QString;
    // The type must match exactly, with no conversion: FilterStatus sent as a signed "i" is
    // refused even if the number would fit.
    if (value.metaType().id() != expected)
        return message.createErrorReply(QDBusError::InvalidArgs,
                                        QStringLiteral("%1 takes %2").arg(name, QLatin1String(isCode ? "u" : "s")));
    auto remote = remote_.lock();
    if (!remote) return busWriteReply(message, RemoteWriteResult::notStarted());
    if (name == QLatin1String("FilterStatus")) return busWriteReply(message, remote->setFilterStatus(value.toUInt()));
    if (name == QLatin1String("ProfileType")) return busWriteReply(message, remote->setProfileType(value.toUInt()));
    // Only Profile is left at this point; every other name has returned above.
    return busWriteReply(message, remote->setProfile(value.toString().toStdString()));
}

// Each branch that reads an argument checks the signature first, because args.at(0) on an empty
// list is out of bounds.
QDBusMessage KestovarBusObject::answerMethod(const QDBusMessage& message) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    const auto takes = [&](const char* expected) { return signature == QLatin1String(expected); };

    if (member == QLatin1String("ConfirmIntent")) {
        if (!takes("s")) return busInvalidArguments(message);
        const QString intent = args.at(0).toString();
        if (!kBusIntentMethods.contains(intent)) {
            // The caller's own text, bounded and escaped, so that the answer names what was asked.
            const auto shown = QString::fromStdString(escapedOutsideText(intent.toStdString(), 64));
            return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No intent named \"%1\" (one of %2)")
                                                                         .arg(shown, kBusIntentMethods.join(u", ")));
        }
        // Confirming does not involve the controller, so a known intent is ready even while
        // carrying it out would fail.
        return busCodeReply(message, IntentHandlers::confirm());
    }
    if (member == QLatin1String("SetFilterState")) {
        if (!takes("i")) return busInvalidArguments(message);
        // A wrong value is not a D-Bus error here: with the controller ready, 9 gets a normal
        // reply carrying 5, failure. Only a wrong argument type gets an error.
        return busCodeReply(message, intents_.setFilterState(args.at(0).toInt()));
    }
    if (member == QLatin1String("SetProfileType")) {
        if (!takes("i")) return busInvalidArguments(message);
        return busCodeReply(message, intents_.setProfileType(args.at(0).toInt()));
    }
    if (member == QLatin1String("SetProfile")) {
        if (!takes("s")) return busInvalidArguments(message);
        return busCodeReply(message, intents_.setProfile(args.at(0).toString().toStdString()));
    }
    if (member == QLatin1String("ResendActivation")) {
        if (!takes("")) return busInvalidArguments(message);
        // The result is ignored: a request dropped by the 10 s limit gets the same empty reply, so
        // the caller cannot tell from it whether a signal was sent.
        activationSignals_.resendRequested();
        return message.createReply();
    }
    // The setters have returned above, so the intents left are the getters, which take nothing.
    // Other names pass through to the unknown-method error at the end.
    if (!takes("") && (kBusIntentMethods.contains(member))) return busInvalidArguments(message);
    if (member == QLatin1String("GetFilterState")) {
        const auto answer = intents_.getFilterState();
        // Both values are sent even on failure, which keeps the reply's signature the same: with
        // no controller the caller reads 6 and 0.
        return busReply(message, {static_cast<int>(answer.code), static_cast<int>(answer.value)});
    }
    if (member == QLatin1String("GetProfileType")) {
        const auto answer = intents_.getProfileType();
        return busReply(message, {static_cast<int>(answer.code), static_cast<int>(answer.value)});
    }
    if (member == QLatin1String("GetAvailableProfiles")) {
        const auto answer = intents_.availableProfiles();
        return busReply(message, {static_cast<int>(answer.code), busStringList(answer.value)});
    }
    if (member == QLatin1String("GetProfile")) {
        const auto answer = intents_.getProfile();
        return busReply(message, {static_cast<int>(answer.code), QString::fromStdString(answer.value)});
    }
    return message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method %1").arg(member));
}

void KestovarBusObject::postActivation(bool on) {
    // Statuses may arrive before start() or after it failed. Nothing is sent then, but
    // ActivationSignals has already stored the state, so a later resend tells the current one.
    if (!registered_) return;
    connection_.send(QDBusMessage::createSignal(QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                                                on ? QStringLiteral("Activated") : QStringLiteral("Deactivated")));
}

}  // namespace kestovar
