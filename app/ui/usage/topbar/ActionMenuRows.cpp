/*
 * Fixes the order of the action menu's rows and turns the configured support site into the address
 * to open. supportUrl reads the stored text and passes it to supportUrlFor, which checks it
 * without touching settings or the log and reports a refusal through its flag.
 */
#include "app/ui/usage/topbar/ActionMenuRows.h"

#include <QString>
#include <QUrl>

#include "platform/log/Log.h"

namespace kestovar::ui {
namespace {

// Both the key's default and the fallback after a refusal; the fallback is not checked again, so
// keep it a bare https site.
constexpr const char* kDefaultSupportSite = "https://kestovar.local";

}  // namespace

std::vector<ActionMenuRow> actionMenuRows(bool globalFilter, TrafficCounterType reportPeriod) {
    using Row = ActionMenuRow;
    std::vector<Row> rows{Row::about, Row::settings, Row::separator, Row::sortBy, Row::view};
    // Must come before the tail is appended, so that the row lands right after view.
    if (!globalFilter && reportPeriod == TrafficCounterType::liveMonitor) rows.push_back(Row::resetCounter);
    rows.insert(rows.end(), {Row::privateMode, Row::separator, Row::help, Row::support, Row::separator, Row::quit});
    return rows;
}

const Key<std::string>& supportSiteKey() {
    static const Key<std::string> key("SupportSiteURL", kDefaultSupportSite);
    return key;
}

std::string supportUrlFor(std::string_view configuredSite, bool* refused) {
    const QUrl site(QString::fromUtf8(configuredSite.data(), static_cast<qsizetype>(configuredSite.size())),
                    QUrl::StrictMode);
    // Only the site is configuration: the page is always this path over https.
    const bool plainHttpsSite = site.isValid() && site.scheme() == QLatin1String("https") && !site.host().isEmpty() &&
                                site.userInfo().isEmpty() && (site.path().isEmpty() || site.path() == QLatin1String("/")) &&
                                !site.hasQuery() && !site.hasFragment();
    if (refused) *refused = !plainHttpsSite;
    // The copy keeps an explicit port, which the check lets through. An empty path and "/" give
    // the same page.
    QUrl page = plainHttpsSite ? site : QUrl(QString::fromLatin1(kDefaultSupportSite));
    page.setPath(QStringLiteral("/support"));
    return page.toString(QUrl::FullyEncoded).toStdString();
}

std::string supportUrl() {
    const std::string configured = supportSiteKey().read();
    bool refused = false;
    std::string url = supportUrlFor(configured, &refused);
    if (refused) {
        static const Logger log("ActionMenu");
        // Quoted with escapes: a configured text may hold anything, line breaks included.
        log.error("Support site {:?} refused: not a plain https address; opening {}", configured, url);
    }
    return url;
}

}  // namespace kestovar::ui
