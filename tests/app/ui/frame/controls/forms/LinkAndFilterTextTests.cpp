// Which addresses become links, how link text is escaped, and the filter text.
#include <gtest/gtest.h>

#include <QTextDocument>
#include <QTextBlock>

#include "app/ui/frame/controls/forms/FilterBar.h"
#include "app/ui/frame/controls/forms/Hyperlink.h"

namespace kestovar::ui {
namespace {

// These tests check the rules for links and filter text as plain functions, without showing a
// widget. An address must have an accepted scheme, in either case, and something after it:
// "https:" and "help:" alone are refused. The markup tests mostly pass the result through a real
// rich-text document, so they compare what a reader would see and follow rather than the escaping
// itself.
TEST(LinkAddressTest, OnlyWebAndHelpAddressesAreLinked) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : {Case{"https://kestovar.example/support", true}, Case{"HTTPS://kestovar.example", true},
                          Case{"help:kestovar/preferences", true}, Case{"http://kestovar.example", false},
                          Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                          Case{"data:text/html,<b>x</b>", false}, Case{"https:", false}, Case{"help:", false},
                          Case{"", false}, Case{"ftp://kestovar.example", false}})
        EXPECT_EQ(isAllowedLinkUrl(QUrl(c.url)), c.allowed) << c.url;
}

// The text and the link target that the markup displays.
std::pair<QString, QString> rendered(const QString& markup) {
    QTextDocument document;
    document.setHtml(markup);
    QString href;
    // Walks the fragments of the first block only, which is enough for one-line markup; without an
    // anchor the target stays empty.
    for (auto it = document.begin().begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor()) href = it.fragment().charFormat().anchorHref();
    return {document.toPlainText(), href};
}

TEST(LinkMarkupTest, TextAndAddressCannotBreakOutOfTheLink) {
    const auto [text, href] = rendered(hyperlinkMarkup("<b>x</b> & \"y\"", QUrl("https://a.example/p?q=\"><i>z</i>")));
    EXPECT_EQ(text, "<b>x</b> & \"y\"");
    // The quote and angle brackets arrive percent-encoded, so none of them can close the attribute
    // or open a tag.
    EXPECT_EQ(href, "https://a.example/p?q=%22%3E%3Ci%3Ez%3C/i%3E");
}

TEST(LinkMarkupTest, TheWholeTextIsTheLink) {
    const QString markup = hyperlinkMarkup("Release notes", QUrl("https://a.example/notes"));
    EXPECT_TRUE(markup.startsWith("<a href=\"https://a.example/notes\""));
    EXPECT_TRUE(markup.endsWith(">Release notes</a>"));
    // Empty text yields no markup at all, not an anchor with nothing to click.
    EXPECT_EQ(hyperlinkMarkup("", QUrl("https://a.example")), "");
}

TEST(LinkMarkupTest, ARefusedAddressLeavesPlainText) {
    const auto [text, href] = rendered(hyperlinkMarkup("<i>Click</i>", QUrl("javascript:alert(1)")));
    EXPECT_EQ(text, "<i>Click</i>");
    EXPECT_EQ(href, "");
}

TEST(FilterTextTest, LowerCaseAndOnlyBlanksTrimmed) {
    struct Case {
        QString typed, filter;
    };
    // Only spaces at the ends go: "\tTab " loses its trailing space but keeps the tab.
    // Lower-casing also covers letters beyond ASCII.
    for (const auto& c : {Case{"  MiXed Case  ", "mixed case"}, Case{"\tTab ", "\ttab"}, Case{"\nLine", "\nline"},
                          Case{"   ", ""}, Case{"", ""}, Case{"ÄPFEL", "äpfel"}})
        EXPECT_EQ(filterText(c.typed), c.filter) << c.typed.toStdString();
}

}  // namespace
}  // namespace kestovar::ui
