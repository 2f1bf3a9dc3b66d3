/*
 * Fetches one document with Qt's network access and hands its body, or the reason there is none,
 * to a completion. The address is judged first, and a refused one is answered inside the call
 * itself; otherwise the answer comes later from the reply's signals. The handlers for progress and
 * for the end share one completion, which lets only the first result through.
 */
#include "app/shell/updates/HttpsFeedTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include "platform/log/OutsideText.h"

namespace kestovar {

std::optional<std::string> refusedFeedAddress(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // Any local file is writable by someone who is not the maker of the releases.
    if (url.isValid() && url.isLocalFile()) return "a local file is not a release feed, only https is accepted";
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return "it is not an absolute address";
    if (url.scheme() != QLatin1String("https")) return "only https is accepted";
    return std::nullopt;
}

HttpsFeedTransport::HttpsFeedTransport(QList<QSslCertificate> extraAuthorities)
    : network_(std::make_unique<QNetworkAccessManager>()), extraAuthorities_(std::move(extraAuthorities)) {
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    network_->setStrictTransportSecurityEnabled(true);
}

// Defined here because the unique_ptr needs the complete QNetworkAccessManager, which the header
// only declares.
HttpsFeedTransport::~HttpsFeedTransport() = default;

void HttpsFeedTransport::fetch(const std::string& address, Completion done) {
    if (auto refusal = refusedFeedAddress(address)) {
        done(FeedFetch{std::nullopt, "Refused update feed address " + escapedOutsideText(address) + ": " + *refusal});
        return;
    }
    QNetworkRequest request{QUrl(QString::fromStdString(address))};
    // Limits the time without any data moving, not the whole transfer: a slow reply that keeps
    // coming is not cut off.
    request.setTransferTimeout(kStallMilliseconds);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    if (!extraAuthorities_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraAuthorities_);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = network_->get(request);
    auto finished = std::make_shared<bool>(false);
    auto finish = [reply, finished, done = std::move(done)](FeedFetch result) mutable {
        if (*finished) return;
        *finished = true;
        // The deletion waits for the event loop, so a handler may still use the reply after this,
        // as the abort() on an oversized body does.
        reply->deleteLater();
        done(std::move(result));
    };
    auto shared = std::make_shared<decltype(finish)>(std::move(finish));
    // Refuse a body that grows past the cap while it arrives, not only at the end.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, shared](qint64 received, qint64) {
        if (received > kLargestFeed) {
            (*shared)(FeedFetch{std::nullopt, "the document is larger than 1 MiB"});
            // abort() emits `finished` as well; the size problem has been handed over by then, so
            // the cancellation error is dropped.
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, shared] {
        if (reply->error() != QNetworkReply::NoError) {
            (*shared)(FeedFetch{std::nullopt, reply->errorString().toStdString()});
            return;
        }
        if (reply->url().scheme() != QLatin1String("https")) {
            (*shared)(FeedFetch{std::nullopt, "the feed was redirected away from https"});
            return;
        }
        // Asking for one byte past the cap tells a body of exactly 1048576 bytes, which is
        // accepted, from a larger one.
        const QByteArray body = reply->read(kLargestFeed + 1);
        if (body.size() > kLargestFeed) {
            (*shared)(FeedFetch{std::nullopt, "the document is larger than 1 MiB"});
            return;
        }
        (*shared)(FeedFetch{body, {}});
    });
}

}  // namespace kestovar
