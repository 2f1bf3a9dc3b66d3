#pragma once
// Link text: the text and the address are escaped into the label's markup, and
// only web (https) and help (help:) addresses become links; any other address
// leaves the text as plain, unlinked text.
#include <QColor>
#include <QLabel>
#include <QString>
#include <QUrl>

namespace kestovar::ui {

bool isAllowedLinkUrl(const QUrl& url);
// The markup of an underlined link, in `colour` when one is given (empty text: empty markup).
QString hyperlinkMarkup(const QString& text, const QUrl& url, const QColor& colour = {});

class HyperlinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit HyperlinkLabel(QWidget* parent = nullptr);

    void setHyperlink(const QString& text, const QUrl& url, double fontSize);
    // The address shown as a link, empty when the last one was refused.
    QUrl linkUrl() const { return url_; }
    // The link's text as shown, without markup.
    QString linkText() const { return text_; }
    // Follows the link as a click on it does (what a screen reader's press does).
    void activateLink();

protected:
    void changeEvent(QEvent* event) override;

private:
    // Rich text takes its link colour from the application, not from this
    // label's palette: the markup names the palette's colour instead.
    void showMarkup();

    QString text_;
    QUrl url_;
};

}  // namespace kestovar::ui
