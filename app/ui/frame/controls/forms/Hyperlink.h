#pragma once
// Link text: the text and the address are escaped into the label's markup, and
// only web (https) and help (help:) addresses become links; any other address
// leaves the text as plain, unlinked text.
#include <QLabel>
#include <QString>
#include <QUrl>

namespace kestovar::ui {

bool isAllowedLinkUrl(const QUrl& url);
// The markup of an underlined link in the palette's link colour (empty text: empty markup).
QString hyperlinkMarkup(const QString& text, const QUrl& url);

class HyperlinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit HyperlinkLabel(QWidget* parent = nullptr);

    void setHyperlink(const QString& text, const QUrl& url, double fontSize);
    // The address shown as a link, empty when the last one was refused.
    QUrl linkUrl() const { return url_; }

private:
    QUrl url_;
};

}  // namespace kestovar::ui
