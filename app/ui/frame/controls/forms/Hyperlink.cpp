#include "app/ui/frame/controls/forms/Hyperlink.h"

#include <QEvent>

#include "app/ui/frame/base/PlatformFont.h"

namespace kestovar::ui {

bool isAllowedLinkUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("help") && !url.path().isEmpty();
}

QString hyperlinkMarkup(const QString& text, const QUrl& url, const QColor& colour) {
    if (text.isEmpty()) return {};
    const QString shown = text.toHtmlEscaped();
    if (!isAllowedLinkUrl(url)) return shown;
    const QString address = QString::fromUtf8(url.toEncoded()).toHtmlEscaped();
    const QString colourStyle = colour.isValid() ? QStringLiteral(" color: %1;").arg(colour.name()) : QString();
    return QStringLiteral("<a href=\"%1\" style=\"text-decoration: underline;%2\">%3</a>")
        .arg(address, colourStyle, shown);
}

HyperlinkLabel::HyperlinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(true);
}

void HyperlinkLabel::setHyperlink(const QString& text, const QUrl& url, double fontSize) {
    url_ = isAllowedLinkUrl(url) ? url : QUrl();
    QFont linkFont = font();
    // The size is the design's, in proportion to the platform font like every other text.
    if (fontSize > 0) linkFont.setPointSizeF(platformPointSize(fontSize));
    setFont(linkFont);
    setCursor(url_.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    text_ = text;
    showMarkup();
}

void HyperlinkLabel::showMarkup() { setText(hyperlinkMarkup(text_, url_, palette().color(QPalette::Link))); }

void HyperlinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) showMarkup();
}

}  // namespace kestovar::ui
