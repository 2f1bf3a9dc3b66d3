/*
 * Reads an RSS release feed in one forward pass and picks the item with the highest version above
 * the running one. Each item is first gathered as plain optional texts, and only one that beats
 * the best so far is turned into an update. The same version comparison serves both tests, against
 * the running build and against the best so far. Unknown elements are skipped whole, and an XML
 * error met on the way discards whatever had been found.
 */
#include "app/shell/updates/ReleaseFeed.h"

#include <QUrl>
#include <QXmlStreamReader>
#include <cctype>
#include <vector>

namespace kestovar {

namespace {

constexpr int kMostFeedItems = 1000;
constexpr qsizetype kLongestFeedText = 16 * 1024;

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> releaseVersionParts(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string_view::npos ? text.size() : dot;
        parts.push_back(text.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// True for an empty part as well, which compareReleaseParts then reads as "0".
bool allReleaseDigits(std::string_view part) {
    for (char c : part)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Numbers are compared without converting them, so their length cannot overflow anything: once
// leading zeros are gone the longer one is larger ("10" over "9"), and equal lengths compare as
// text. If either part holds a non-digit, both compare as text, so "1" comes before "1b".
int compareReleaseParts(std::string_view a, std::string_view b) {
    if (allReleaseDigits(a) && allReleaseDigits(b)) {
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        if (a.empty()) a = "0";
        if (b.empty()) b = "0";
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    }
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

struct FeedItemText {
    std::optional<std::string> title, date, description, notes, version, displayVersion;
    std::int64_t length = 0;
};

std::optional<std::string> feedText(QXmlStreamReader& reader) {
    // Reads up to the element's own end tag, taking in the text of nested markup, so the caller's
    // loop continues with the next sibling.
    const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    if (reader.hasError() || text.isEmpty()) return std::nullopt;
    return text.left(kLongestFeedText).toStdString();
}

std::optional<FeedItemText> readFeedItem(QXmlStreamReader& reader) {
    FeedItemText item;
    // Every branch has to consume its element to the end, or the loop would take a nested end tag
    // for the end of the item. name() leaves out a namespace prefix, so "x:version" matches
    // "version". When an element is repeated the last one counts, even if it is empty.
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == QLatin1String("title")) item.title = feedText(reader);
        else if (name == QLatin1String("pubDate")) item.date = feedText(reader);
        else if (name == QLatin1String("description")) item.description = feedText(reader);
        else if (name == QLatin1String("releaseNotesLink")) item.notes = feedText(reader);
        else if (name == QLatin1String("version")) item.version = feedText(reader);
        else if (name == QLatin1String("shortVersionString")) item.displayVersion = feedText(reader);
        else if (name == QLatin1String("enclosure")) {
            bool ok = false;
            const qlonglong length = reader.attributes().value(QLatin1String("length")).toLongLong(&ok);
            // A missing, unreadable or negative length becomes 0.
            item.length = ok && length > 0 ? length : 0;
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError()) return std::nullopt;
    return item;
}

// The item must have a version, which is dereferenced unchecked; newestReleaseAbove skips items
// without one before it calls this.
UpdateInformation updateFromFeedItem(const FeedItemText& item) {
    UpdateInformation update;
    update.title = item.title.value_or("---");
    update.dateString = item.date;
    update.itemDescription = item.description;
    // The About window opens this address: only a web page over https is kept.
    if (item.notes) {
        const QUrl url(QString::fromStdString(*item.notes), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            update.releaseNotesURL = item.notes;
    }
    update.version = *item.version;
    update.displayVersion = item.displayVersion.value_or(*item.version);
    update.size = item.length;
    return update;
}

}  // namespace

int compareReleaseVersions(std::string_view a, std::string_view b) {
    const auto left = releaseVersionParts(a);
    const auto right = releaseVersionParts(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is filled up with zeros, so "2" equals "2.0" and comes before
        // "2.0.1".
        const std::string_view x = i < left.size() ? left[i] : std::string_view("0");
        const std::string_view y = i < right.size() ? right[i] : std::string_view("0");
        if (const int order = compareReleaseParts(x, y); order != 0) return order;
    }
    return 0;
}

ReleaseFeedResult newestReleaseAbove(const QByteArray& feed, std::string_view runningVersion) {
    QXmlStreamReader reader(feed);
    std::optional<UpdateInformation> newest;
    int items = 0;
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("rss"))
        return {std::nullopt, "the release feed is not an RSS document"};
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("channel")) {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("item")) {
                reader.skipCurrentElement();
                continue;
            }
            // Items that are later skipped count too; the 1001st refuses the whole feed, even if a
            // newer release was already found.
            if (++items > kMostFeedItems) return {std::nullopt, "the release feed has too many items"};
            const auto item = readFeedItem(reader);
            // The reader is in its error state now, so the outer loop ends as well and the check
            // after it reports the problem.
            if (!item) break;
            if (!item->version) continue;  // nothing to compare
            if (compareReleaseVersions(*item->version, runningVersion) <= 0) continue;
            // On a tie the earlier item stays. With 1.9 running, the items 1.8, 1.10 and 1.10.0
            // leave 1.10: the first is too old and the last is equal to the one held.
            if (!newest || compareReleaseVersions(*item->version, newest->version) > 0)
                newest = updateFromFeedItem(*item);
        }
    }
    if (reader.hasError())
        return {std::nullopt, "the release feed does not read: " + reader.errorString().toStdString()};
    return {newest, std::nullopt};
}

}  // namespace kestovar
