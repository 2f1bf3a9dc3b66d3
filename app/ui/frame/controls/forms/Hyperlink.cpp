/*
 * Shows a text as an underlined link in a QLabel and presents it to screen readers as one.
 * setHyperlink() keeps an address only if isAllowedLinkUrl() accepts it; from then on an empty
 * url_ means "no link" to the cursor, the markup and the accessible object. The markup is rebuilt
 * from text_ and url_ when either is set and when the palette changes. A screen reader's press
 * arrives through doAction() at activateLink().
 */
#include "app/ui/frame/controls/forms/Hyperlink.h"

#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QEvent>

#include "app/ui/frame/base/PlatformFont.h"

namespace kestovar::ui {

bool isAllowedLinkUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // The scheme alone is not enough: "https:page" has no host and "help:" has no path, so both
    // are refused.
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("help") && !url.path().isEmpty();
}

QString hyperlinkMarkup(const QString& text, const QUrl& url, const QColor& colour) {
    if (text.isEmpty()) return {};
    const QString shown = text.toHtmlEscaped();
    if (!isAllowedLinkUrl(url)) return shown;
    const QString address = QString::fromUtf8(url.toEncoded()).toHtmlEscaped();
    const QString colourStyle = colour.isValid() ? QStringLiteral(" color: %1;").arg(colour.name()) : QString();
    // The three-argument arg() fills all places in one pass. Chained calls would take a "%20" in
    // the address, or a "%1" in the text, for a place to fill.
    return QStringLiteral("<a href=\"%1\" style=\"text-decoration: underline;%2\">%3</a>")
        .arg(address, colourStyle, shown);
}

namespace {

// A rich-text label is static text to a screen reader, its link out of reach of a press: a label that
// holds a link is a link, named by its text, pressed as a click follows it.
class HyperlinkAccessible final : public QAccessibleWidget {
public:
    explicit HyperlinkAccessible(HyperlinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}
    // Worked out on each call, because a later setHyperlink() can give the label a link or take it
    // away.
    QAccessible::Role role() const override {
        return link()->linkUrl().isEmpty() ? QAccessible::StaticText : QAccessible::Link;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && link()->accessibleName().isEmpty()) return link()->linkText();
        if (t == QAccessible::Value) return link()->linkUrl().toString();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        if (link()->linkUrl().isEmpty()) return {};
        return {QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction() && link()->isEnabled()) link()->activateLink();
    }

private:
    HyperlinkLabel* link() const { return static_cast<HyperlinkLabel*>(widget()); }
};

QAccessibleInterface* hyperlinkAccessible(const QString&, QObject* object) {
    auto* label = qobject_cast<HyperlinkLabel*>(object);
    // Null for other objects lets Qt go on to its other factories.
    return label ? new HyperlinkAccessible(label) : nullptr;
}

}  // namespace

HyperlinkLabel::HyperlinkLabel(QWidget* parent) : QLabel(parent) {
    // A function-local static, so the factory is installed once, with the first label, however
    // many follow.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&hyperlinkAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(true);
}

void HyperlinkLabel::setHyperlink(const QString& text, const QUrl& url, double fontSize) {
    // A refused address also clears the previous one, so an old link cannot stay under a new text.
    url_ = isAllowedLinkUrl(url) ? url : QUrl();
    QFont linkFont = font();
    // The size is the design's, in proportion to the platform font like every other text.
    if (fontSize > 0) linkFont.setPointSizeF(platformPointSize(fontSize));
    setFont(linkFont);
    setCursor(url_.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    text_ = text;
    showMarkup();
}

void HyperlinkLabel::activateLink() {
    if (url_.isEmpty()) return;
    emit linkActivated(QString::fromUtf8(url_.toEncoded()));
    if (openExternalLinks()) QDesktopServices::openUrl(url_);
}

void HyperlinkLabel::showMarkup() { setText(hyperlinkMarkup(text_, url_, palette().color(QPalette::Link))); }

void HyperlinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The markup holds the colour as a fixed name, so a new palette shows only after it is
    // rebuilt.
    if (event->type() == QEvent::PaletteChange) showMarkup();
}

}  // namespace kestovar::ui
