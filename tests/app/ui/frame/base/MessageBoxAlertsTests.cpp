// Alerts as real message boxes, offscreen: the answer is the index of the
// clicked button in the alert's order, Escape answers the second of two, and
// texts from outside are shown as they are, never as markup.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/ui/frame/base/MessageBoxAlerts.h"

namespace kestovar::ui {
namespace {

const AlertSpec kAlert{AlertStyle::critical, "<b>Kestovar</b> cannot start", "Try again", {"Quit", "Later", "Help"}};

// Runs `act` on the message box once it is up.
int runWith(const std::function<void(QMessageBox&)>& act, const AlertSpec& alert = kAlert) {
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
    return MessageBoxAlerts().runModal(alert);
}

QAbstractButton* titled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title) return button;
    return nullptr;
}

TEST(MessageBoxAlertsTest, TheAnswerIsTheClickedButtonsPlaceInTheAlert) {
    const struct {
        const char* title;
        int answer;
    } cases[] = {{"Quit", 0}, {"Later", 1}, {"Help", 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(runWith([&](QMessageBox& box) { titled(box, c.title)->click(); }), c.answer) << c.title;
    }
}

TEST(MessageBoxAlertsTest, EscapeAnswersTheOtherButtonOfTwoAndTheFirstIsTheDefault) {
    bool firstIsDefault = false;
    EXPECT_EQ(runWith(
                  [&](QMessageBox& box) {
                      firstIsDefault = static_cast<QAbstractButton*>(box.defaultButton()) == titled(box, "Quit");
                      QTest::keyClick(&box, Qt::Key_Escape);
                  },
                  {AlertStyle::warning, "Install not complete", "", {"Quit", "Continue install"}}),
              1);
    EXPECT_TRUE(firstIsDefault);
}

TEST(MessageBoxAlertsTest, TextsArePlainAndTheStyleGivesTheIcon) {
    const auto box = makeMessageBox(kAlert);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "<b>Kestovar</b> cannot start");
    EXPECT_EQ(box->informativeText(), "Try again");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(makeMessageBox({AlertStyle::warning, "m", "", {}})->buttons().size(), 1) << "no buttons: one OK";
}

}  // namespace
}  // namespace kestovar::ui
