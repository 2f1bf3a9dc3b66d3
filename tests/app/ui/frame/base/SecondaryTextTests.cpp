// Secondary text and placeholders take their colour from roles every scheme
// sets, not from PlaceholderText, which a dark scheme may leave near-black; a
// colour of its own is moved until it reads; a length grows with a larger
// desktop font and never shrinks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "tests/app/ui/support/ContrastSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

TEST(SecondaryText, ANoteAFieldsPlaceholderAndAPopUpsPlaceholderReadInBothSchemes) {
    for (const auto& appearance : test::contrastAppearances()) {
        SCOPED_TRACE(appearance.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* note = new QLabel(QStringLiteral("No network activity to show"));
        useSecondaryText(note);
        layout->addWidget(note);
        auto* field = new QLineEdit;
        field->setPlaceholderText(QStringLiteral("Search applications"));
        useReadablePlaceholder(field);
        layout->addWidget(field);
        auto* popUp = new QComboBox;
        popUp->setPlaceholderText(QStringLiteral("Choose a sound"));
        popUp->addItem(QStringLiteral("Bell"));
        popUp->setCurrentIndex(-1);
        useReadablePlaceholder(popUp);
        layout->addWidget(popUp);
        window.setPalette(appearance.palette);
        window.show();
        test::processAll();
        EXPECT_GE(test::drawnContrast(*note), 4.5);
        // The field's text area, inside its frame.
        EXPECT_GE(test::drawnContrast(*field, field->rect().adjusted(4, 4, -4, -4)), 4.5);
        EXPECT_GE(contrastRatio(popUp->palette().color(QPalette::PlaceholderText),
                                popUp->palette().color(QPalette::Button)),
                  4.5);
        // Still secondary: lighter than the text beside it.
        EXPECT_LT(contrastRatio(note->palette().color(QPalette::WindowText), window.palette().color(QPalette::Window)),
                  contrastRatio(window.palette().color(QPalette::WindowText), window.palette().color(QPalette::Window)));
    }
}

TEST(SecondaryText, FollowsTheSchemeWhenItChanges) {
    const auto appearances = test::contrastAppearances();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* note = new QLabel(QStringLiteral("Internet access is locked"));
    useSecondaryText(note);
    layout->addWidget(note);
    window.setPalette(appearances[0].palette);
    window.show();
    test::processAll();
    const QColor inLight = note->palette().color(QPalette::WindowText);
    window.setPalette(appearances[1].palette);
    test::processAll();
    EXPECT_NE(note->palette().color(QPalette::WindowText), inLight);
    EXPECT_GE(test::drawnContrast(*note), 4.5);
}

TEST(ReadableOn, AColourKeepsItsHueWhereItReadsAndMovesUntilItDoes) {
    const QColor darkRed(80, 20, 20);
    // Reads already: kept.
    EXPECT_EQ(readableOn(QColor(255, 200, 200), darkRed), QColor(255, 200, 200));
    // Red on dark red: lightened until 4.5.
    const QColor lifted = readableOn(QColor(255, 59, 48), darkRed);
    EXPECT_GE(contrastRatio(lifted, darkRed), 4.5);
    EXPECT_GT(lifted.lightness(), QColor(255, 59, 48).lightness());
    // On a light ground a light colour is darkened.
    const QColor lowered = readableOn(QColor(255, 204, 0), QColor(250, 245, 220));
    EXPECT_GE(contrastRatio(lowered, QColor(250, 245, 220)), 4.5);
    EXPECT_LT(lowered.lightness(), QColor(255, 204, 0).lightness());
}

TEST(PlatformLength, GrowsWithALargerDesktopFontAndNeverShrinks) {
    const QFont previous = QApplication::font();
    const struct {
        double points;
        int length;
    } cases[] = {{8, 44}, {10, 44}, {15, 66}, {20, 88}};
    for (const auto& c : cases) {
        QFont font = previous;
        font.setPointSizeF(c.points);
        QApplication::setFont(font);
        EXPECT_EQ(platformLength(44), c.length) << c.points;
    }
    QApplication::setFont(previous);
}

}  // namespace
}  // namespace kestovar::ui
