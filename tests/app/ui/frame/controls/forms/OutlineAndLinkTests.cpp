// The always-open outline and the link label.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTextDocument>

#include "app/ui/frame/controls/forms/ExpandedOutlineView.h"
#include "app/ui/frame/controls/forms/Hyperlink.h"
#include "tests/app/ui/support/ContrastSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Two groups of five profiles; the first group also holds a sub-group.
std::unique_ptr<QStandardItemModel> twoGroups() {
    auto model = std::make_unique<QStandardItemModel>();
    for (const char* name : {"Automatic", "Manual"}) {
        auto* group = new QStandardItem(name);
        for (int i = 0; i < 5; ++i) group->appendRow(new QStandardItem(QString("%1 %2").arg(name).arg(i)));
        model->appendRow(group);
    }
    auto* nested = new QStandardItem("Nested");
    nested->appendRow(new QStandardItem("Deep"));
    model->item(0)->appendRow(nested);
    return model;
}

bool everyRowOpen(const QTreeView& view, const QModelIndex& parent = {}) {
    const auto* model = view.model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const auto index = model->index(row, 0, parent);
        if (model->hasChildren(index) && (!view.isExpanded(index) || !everyRowOpen(view, index))) return false;
    }
    return true;
}

TEST(ExpandedOutlineViewTest, BothGroupsAndTheirSubGroupsAreOpenAfterEachReset) {
    auto first = twoGroups();
    auto second = twoGroups();
    second->item(1)->setText("Other");
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(first.get());
    ExpandedOutlineView view;
    view.setModel(&proxy);
    view.show();
    test::processAll();
    EXPECT_TRUE(everyRowOpen(view));
    EXPECT_TRUE(view.isExpanded(proxy.index(1, 0)));

    // A new source resets the model: every row opens again, the second group too.
    proxy.setSourceModel(second.get());
    test::processAll();
    EXPECT_TRUE(view.isExpanded(proxy.index(1, 0)));
    EXPECT_TRUE(everyRowOpen(view));

    // A re-sort changes the layout and keeps every row open.
    proxy.sort(0, Qt::DescendingOrder);
    test::processAll();
    EXPECT_EQ(proxy.index(0, 0).data().toString(), "Other");
    EXPECT_TRUE(everyRowOpen(view));
}

TEST(ExpandedOutlineViewTest, RowsAddedLaterAreOpenAndNothingCanClose) {
    auto model = twoGroups();
    ExpandedOutlineView view;
    view.setModel(model.get());
    view.show();
    auto* third = new QStandardItem("Later");
    third->appendRow(new QStandardItem("Child"));
    model->appendRow(third);
    model->item(1)->appendRow(new QStandardItem("Sixth"));
    test::processAll();
    EXPECT_TRUE(everyRowOpen(view));
    EXPECT_FALSE(view.itemsExpandable());
    EXPECT_FALSE(view.rootIsDecorated());
}

// Rows drawn by the style's own delegate: a selected row, nested or not, is plain blue from edge to edge in a
// light and a dark scheme, and its text reads on it even where the scheme's highlighted text is dark.
TEST(ExpandedOutlineViewTest, TheSelectedRowIsFilledPlainBlueWithReadableText) {
    std::vector<test::ContrastAppearance> schemes = test::contrastAppearances();
    QPalette paleAccent = appearancePalette(Appearance::light);
    paleAccent.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
    schemes.push_back({"light with dark highlighted text", paleAccent});
    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        auto model = twoGroups();
        ExpandedOutlineView view;
        view.setHeaderHidden(true);
        view.setPalette(scheme.palette);
        view.setModel(model.get());
        view.resize(260, 400);
        view.show();
        const QModelIndex nested = model->index(2, 0, model->index(0, 0));
        // Selected, not made current: the style tints the current cell with its focus frame, which keyboard
        // users need and which lies over the fill.
        view.selectionModel()->select(nested, QItemSelectionModel::ClearAndSelect);
        test::processAll();
        ASSERT_TRUE(view.selectionModel()->isSelected(nested));

        const QRect selected = view.visualRect(nested);
        ASSERT_GT(selected.left(), 0) << "a nested row is indented";
        const QImage drawn = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor blue(0, 0, 255);
        for (const int x : {0, selected.left() - 1, selected.center().x(), view.viewport()->width() - 1})
            EXPECT_EQ(QColor(drawn.pixel(x, selected.center().y())), blue) << "at x " << x;
        const QRect above = view.visualRect(view.indexAbove(nested));
        EXPECT_NE(QColor(drawn.pixel(view.viewport()->width() - 1, above.center().y())), blue);
        EXPECT_GE(test::drawnContrast(*view.viewport(), selected), 4.5);
    }
}

TEST(HyperlinkLabelTest, MarkupInTheTextShowsLiterally) {
    HyperlinkLabel label;
    label.setHyperlink("<b>x</b>", QUrl("https://kestovar.example/support"), 13);
    label.show();
    QTextDocument shown;
    shown.setHtml(label.text());
    EXPECT_EQ(shown.toPlainText(), "<b>x</b>");
    EXPECT_EQ(label.linkUrl(), QUrl("https://kestovar.example/support"));
    EXPECT_DOUBLE_EQ(label.font().pointSizeF(), QApplication::font().pointSizeF()) << "13 points of the design: the body size";
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

// The colour the label's link text is drawn in: the pixel least blended with the background.
QColor drawnLinkColour(HyperlinkLabel& label) {
    label.adjustSize();
    const QImage image = label.grab().toImage();
    const QColor background = label.palette().color(QPalette::Window);
    const auto distance = [&](const QColor& c) {
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
               std::abs(c.blue() - background.blue());
    };
    QColor drawn = background;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor pixel = image.pixelColor(x, y); distance(pixel) > distance(drawn)) drawn = pixel;
    return drawn;
}

TEST(HyperlinkLabelTest, TheLinkTakesThePalettesLinkColourAlsoWhenItChanges) {
    QWidget window;
    auto* label = new HyperlinkLabel(&window);
    label->setHyperlink("Release notes", QUrl("https://kestovar.example/notes"), 13);
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Link, QColor(255, 140, 0));
    window.setPalette(dark);
    EXPECT_EQ(drawnLinkColour(*label), QColor(255, 140, 0));
    dark.setColor(QPalette::Link, QColor(0, 200, 0));
    window.setPalette(dark);
    EXPECT_EQ(drawnLinkColour(*label), QColor(0, 200, 0));
}

// Sizes are the design's, against a 13-point system font: a link as large as body text is as large as the
// rest here.
TEST(HyperlinkLabelTest, TheLinksSizeIsInProportionToThePlatformFont) {
    const QFont previous = QApplication::font();
    for (double platformPoints : {9.0, 10.0, 13.0}) {
        QFont font = previous;
        font.setPointSizeF(platformPoints);
        QApplication::setFont(font);
        HyperlinkLabel body, small;
        body.setHyperlink("Support page", QUrl("https://kestovar.example/support"), 13);
        small.setHyperlink("Support page", QUrl("https://kestovar.example/support"), 11);
        EXPECT_DOUBLE_EQ(body.font().pointSizeF(), platformPoints);
        EXPECT_NEAR(small.font().pointSizeF(), platformPoints * 11 / 13, 0.01);
    }
    QApplication::setFont(previous);
}

TEST(HyperlinkLabelTest, AScreenReaderFindsALinkNamedByItsTextThatItCanFollow) {
    HyperlinkLabel label;
    // Followed here rather than by the desktop: a test never starts a browser.
    label.setOpenExternalLinks(false);
    std::vector<QString> opened;
    QObject::connect(&label, &QLabel::linkActivated, [&](const QString& url) { opened.push_back(url); });
    label.setHyperlink("Release <notes>", QUrl("https://kestovar.example/notes"), 13);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Link);
    EXPECT_EQ(access->text(QAccessible::Name), "Release <notes>");
    ASSERT_NE(access->actionInterface(), nullptr);
    ASSERT_EQ(access->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://kestovar.example/notes");

    // A refused address leaves text, with nothing to press.
    label.setHyperlink("Elsewhere", QUrl("file:///etc/passwd"), 13);
    EXPECT_EQ(access->role(), QAccessible::StaticText);
    EXPECT_TRUE(access->actionInterface()->actionNames().isEmpty());
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened.size(), 1u);
}

TEST(HyperlinkLabelTest, ARefusedAddressShowsTheTextWithoutALink) {
    HyperlinkLabel label;
    label.setHyperlink("Open", QUrl("file:///etc/passwd"), 0);
    EXPECT_FALSE(label.text().contains("href"));
    EXPECT_TRUE(label.linkUrl().isEmpty());
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace kestovar::ui
