/*
 * Keeps the key as an entry of the desktop's secret service through QtKeychain. Each read or write
 * starts an asynchronous job, waits for it in an event loop of its own and sorts the result into
 * found, absent, unavailable or failed. The wait needs the application's thread, which reachable()
 * checks beforehand.
 */
#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/domains/SecretKeyStore.h"

namespace kestovar {
namespace {

// A secret service asks the user at most once; a service that hangs must not hold the application.
constexpr int jobTimeoutMs = 30000;

// These errors speak of the service as a whole; others, such as access denied by the user, are
// reported as failed.
bool unavailable(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

// Runs a job to its end on this thread's event loop.
bool finish(QKeychain::Job& job) {
    // Other events of this thread are handled while the loop runs, so application code can be
    // entered again during the wait.
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // The loop is the timer's context, so a timer still pending when the job ends does not call
    // into a destroyed loop.
    QTimer::singleShot(jobTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    // A job may finish inside start(); the quit() would then come before exec() and be lost, and
    // the loop would wait out the full 30 seconds.
    if (!finished) loop.exec();
    return finished;
}

// The key's entry through QtKeychain.
class KeychainEntry final : public SecretServiceEntry {
public:
    KeychainEntry(std::string service, std::string account)
        : service_(QString::fromStdString(service)), account_(QString::fromStdString(account)) {}

    Outcome read() override {
        QKeychain::ReadPasswordJob job(service_);
        // The job lives on the stack, so QtKeychain must not delete it when it finishes.
        job.setAutoDelete(false);
        job.setKey(account_);
        if (!finish(job)) return Outcome{Status::unavailable, {}, "The secret service did not answer"};
        if (job.error() == QKeychain::NoError) {
            const QByteArray data = job.binaryData();
            // Copied by range, since a key may contain zero bytes that would end a C string.
            return Outcome{Status::found, std::string(data.begin(), data.end()), {}};
        }
        if (job.error() == QKeychain::EntryNotFound) return Outcome{Status::absent, {}, {}};
        return Outcome{unavailable(job.error()) ? Status::unavailable : Status::failed, {},
                       job.errorString().toStdString()};
    }

    Outcome write(const SecretKey& key) override {
        QKeychain::WritePasswordJob job(service_);
        job.setAutoDelete(false);
        job.setKey(account_);
        job.setBinaryData(QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size())));
        if (!finish(job)) return Outcome{Status::unavailable, {}, "The secret service did not answer"};
        // For a write, found means stored; the value stays empty.
        if (job.error() == QKeychain::NoError) return Outcome{Status::found, {}, {}};
        return Outcome{unavailable(job.error()) ? Status::unavailable : Status::failed, {},
                       job.errorString().toStdString()};
    }

private:
    QString service_;
    QString account_;
};

}  // namespace

KeychainSecretKeyStore::KeychainSecretKeyStore(std::string service, std::string account,
                                               std::optional<std::filesystem::path> keyFile)
    : ServiceSecretKeyStore(std::make_shared<KeychainEntry>(std::move(service), std::move(account)),
                            std::move(keyFile)) {}

bool KeychainSecretKeyStore::reachable() {
    const auto* app = QCoreApplication::instance();
    // Without an application object, or on another thread, finish() could not run its loop as it
    // needs to.
    if (!app || app->thread() != QThread::currentThread()) return false;
    // A session bus address or the bus socket in the runtime folder is enough. This shows only
    // that there may be a bus, not that a secret service answers on it.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace kestovar
