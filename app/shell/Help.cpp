/*
 * Turns the bundle's book name and an anchor into an encoded file URL and passes it to an opener;
 * without a usable name the opener is not called.
 */
#include "app/shell/Help.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/bundle/Bundle.h"
#include "platform/log/Log.h"

namespace kestovar {

std::optional<std::string> Help::helpURL(const Bundle& bundle, const std::string& anchor) {
    const auto name = bundle.objectForInfoDictionaryKey("CFBundleHelpBookName");
    const auto text = name ? name->stringValue() : std::nullopt;
    // A plain folder name only: the book lies in Resources, nowhere else.
    if (!text || text->empty() || text->find('/') != std::string::npos || *text == "." || *text == "..")
        return std::nullopt;
    const auto page = bundle.resourcePath() / *text / "index.html";
    // The path and the anchor are set separately so that a '#' in the folder name is encoded as
    // part of the path and does not start the fragment. A folder "My Help" with the anchor "A"
    // ends in "My%20Help/index.html#A".
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    url.setFragment(QString::fromStdString(anchor));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

void Help::openHelp(const std::string& anchor) {
    openHelp(anchor, Bundle::main(), [](const std::string& url) {
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
            Logger("Help").error("Could not open the help page {}", url);
    });
}

void Help::openHelp(const std::string& anchor, const Bundle& bundle,
                    const std::function<void(const std::string& url)>& open) {
    if (auto url = helpURL(bundle, anchor)) open(*url);
}

}  // namespace kestovar
