// The special text fields and the integer validator in a real field.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/frame/controls/forms/AccesibilityHiddenTextField.h"
#include "app/ui/frame/controls/forms/ClickableTextField.h"
#include "app/ui/frame/controls/forms/CustomPointerTextField.h"
#include "app/ui/frame/controls/forms/IntegerOnlyNumberFormatter.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Sends real Qt mouse and key events to shown line-edit variants, then checks what a user or an
// accessibility client would observe. The integer tests share a fixture that installs the
// validator on a field and counts its beeps, so a test sets just the bounds it needs before
// typing. Text, caret position and acceptability are read back from the field, which covers the
// validator and the line edit working together.
TEST(ClickableTextFieldTest, AltWithAnyModifiersTriggersOtherClicksEdit) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool triggers;
    };
    for (const auto& c : {Case{Qt::AltModifier, true}, Case{Qt::AltModifier | Qt::ShiftModifier, true},
                          Case{Qt::AltModifier | Qt::ControlModifier, true}, Case{Qt::NoModifier, false},
                          Case{Qt::ShiftModifier, false}}) {
        ClickableTextField field;
        field.setText("Acknowledgements");
        field.show();
        field.setCursorPosition(0);
        QSignalSpy clicks(&field, &ClickableTextField::altClicked);
        // The click lands near the right edge while the caret is parked at 0, so a click handled
        // by the base class has to move the caret and one that is consumed leaves it.
        QTest::mouseClick(&field, Qt::LeftButton, c.modifiers, QPoint(field.width() - 4, field.height() / 2));
        EXPECT_EQ(clicks.count(), c.triggers ? 1 : 0) << int(c.modifiers);
        // The base class moves the caret on a plain click; a triggering click never reaches it.
        EXPECT_EQ(field.cursorPosition() == 0, c.triggers) << int(c.modifiers);
    }
}

TEST(AccesibilityHiddenTextFieldTest, AccessibilityClientsSeeNothing) {
    QWidget window;
    auto* hidden = new AccesibilityHiddenTextField(&window);
    hidden->setText("secret decoration");
    hidden->setAccessibleName("Decoration");
    // A plain field in the same window serves as the control: its visible state shows that the
    // hidden field's invisible flag does not come from the window.
    auto* ordinary = new QLineEdit(&window);
    window.show();
    auto* hiddenInterface = QAccessible::queryAccessibleInterface(hidden);
    auto* ordinaryInterface = QAccessible::queryAccessibleInterface(ordinary);
    // Both pointers are dereferenced below, so a missing interface must end the test here.
    ASSERT_NE(hiddenInterface, nullptr);
    ASSERT_NE(ordinaryInterface, nullptr);
    EXPECT_TRUE(hiddenInterface->state().invisible);
    EXPECT_FALSE(hiddenInterface->state().focusable);
    EXPECT_EQ(hiddenInterface->text(QAccessible::Name), "");
    EXPECT_EQ(hiddenInterface->text(QAccessible::Value), "");
    EXPECT_FALSE(ordinaryInterface->state().invisible);
}

TEST(CustomPointerTextFieldTest, ThePointerFollowsEditabilityOverTheWholeField) {
    CustomPointerTextField field;
    field.resize(60, 20);
    field.show();
    EXPECT_EQ(field.cursor().shape(), Qt::IBeamCursor);
    field.setReadOnly(true);
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    // The shape belongs to the widget, so a resized field shows it everywhere.
    field.resize(300, 40);
    test::processAll();
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    field.setReadOnly(false);
    EXPECT_EQ(field.cursor().shape(), Qt::IBeamCursor);
}

class IntegerFieldTest : public ::testing::Test {
protected:
    IntegerFieldTest() {
        validator->setBeep([this] { ++beeps; });
        field.setValidator(validator);
        field.show();
        field.setFocus();
    }
    QLineEdit field;
    // Declared after the field because members are initialized in declaration order and this
    // initializer uses the field.
    IntegerOnlyNumberFormatter* validator = new IntegerOnlyNumberFormatter(&field);
    int beeps = 0;
};

TEST_F(IntegerFieldTest, ANumberAboveTheMinimumCanBeTypedThroughSmallerOnes) {
    validator->setMinimum(7);
    QSignalSpy commits(&field, &QLineEdit::returnPressed);
    QTest::keyClicks(&field, "1");
    EXPECT_EQ(field.text(), "1");
    // "1" is below 7 but can still grow into 10, so the text stays while the input counts as
    // unfinished. QLineEdit holds back returnPressed until its validator accepts the text.
    EXPECT_FALSE(field.hasAcceptableInput());
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(commits.count(), 0) << "a number below the minimum is not committed";
    QTest::keyClicks(&field, "0");
    EXPECT_EQ(field.text(), "10");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(commits.count(), 1);
    EXPECT_EQ(validator->committedValue(field.text()), 10);
    EXPECT_EQ(beeps, 0);
}

TEST_F(IntegerFieldTest, LettersBeepAndNegativesStopAtAPositiveMinimum) {
    validator->setMinimum(7);
    QTest::keyClicks(&field, "-");
    // With a minimum of 7 no negative number can qualify, so the minus sign is refused at once,
    // and silently. The letter typed below is refused too, but with one beep.
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(beeps, 0);
    QTest::keyClicks(&field, "8x");
    EXPECT_EQ(field.text(), "8");
    EXPECT_EQ(beeps, 1);
}

TEST_F(IntegerFieldTest, NegativesCanBeTypedWhereTheyAreAllowed) {
    validator->setMinimum(-100);
    validator->setMaximum(-10);
    // The text passes through "-1", which lies above the maximum of -10. It has to be let through,
    // because one more digit brings it into range as -12.
    QTest::keyClicks(&field, "-12");
    EXPECT_EQ(field.text(), "-12");
    EXPECT_TRUE(field.hasAcceptableInput());
    EXPECT_EQ(validator->committedValue(field.text()), -12);
}

TEST_F(IntegerFieldTest, TheMaximumStopsFurtherDigits) {
    validator->setMaximum(30);
    // "3" fits, "31" exceeds 30 and is refused, and then "35" is refused as well, so "3" remains.
    // The later "0" gives 30, which shows that the maximum itself is allowed.
    QTest::keyClicks(&field, "315");
    EXPECT_EQ(field.text(), "3");
    QTest::keyClicks(&field, "0");
    EXPECT_EQ(field.text(), "30");
    EXPECT_TRUE(field.hasAcceptableInput());
}

}  // namespace
}  // namespace kestovar::ui
