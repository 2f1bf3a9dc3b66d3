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

bool unavailable(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

// Runs a job to its end on this thread's event loop.
bool finish(QKeychain::Job& job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(jobTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    return finished;
}

}  // namespace

KeychainSecretKeyStore::KeychainSecretKeyStore(std::string service, std::string account,
                                               std::optional<std::filesystem::path> fallbackFile)
    : service_(std::move(service)), account_(std::move(account)), fallbackFile_(std::move(fallbackFile)) {}

bool KeychainSecretKeyStore::reachable() {
    const auto* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread()) return false;
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

SecretKeyOutcome KeychainSecretKeyStore::loadOrCreate() {
    SecretKeyOutcome outcome;
    const QString service = QString::fromStdString(service_);
    const QString account = QString::fromStdString(account_);
    {
        QKeychain::ReadPasswordJob read(service);
        read.setAutoDelete(false);
        read.setKey(account);
        if (!finish(read)) {
            outcome.error = "The secret service did not answer";
            outcome.serviceUnavailable = true;
            return outcome;
        }
        if (read.error() == QKeychain::NoError) {
            const QByteArray data = read.binaryData();
            SecretKey key{};
            if (data.size() != static_cast<qsizetype>(key.size())) {
                outcome.error = "The secret service holds no usable key";
                return outcome;
            }
            std::copy(data.begin(), data.end(), key.begin());
            outcome.key = key;
            return outcome;
        }
        if (read.error() != QKeychain::EntryNotFound) {
            outcome.error = read.errorString().toStdString();
            outcome.serviceUnavailable = unavailable(read.error());
            return outcome;
        }
    }
    // No key in the service yet: one kept in the file earlier moves in, else a new one.
    std::string fileError;
    std::optional<SecretKey> moved;
    if (fallbackFile_) moved = FileSecretKeyStore::read(*fallbackFile_, &fileError);
    const SecretKey key = moved ? *moved : randomSecretKey();
    QKeychain::WritePasswordJob write(service);
    write.setAutoDelete(false);
    write.setKey(account);
    write.setBinaryData(QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size())));
    if (!finish(write) || write.error() != QKeychain::NoError) {
        outcome.error = write.error() == QKeychain::NoError ? "The secret service did not answer"
                                                            : write.errorString().toStdString();
        outcome.serviceUnavailable = write.error() == QKeychain::NoError || unavailable(write.error());
        return outcome;
    }
    if (moved) {
        std::error_code ignored;
        std::filesystem::remove(*fallbackFile_, ignored);
    }
    outcome.key = key;
    outcome.created = !moved;
    return outcome;
}

}  // namespace kestovar
