/*
 * Builds the schedule editor's warning boxes in two parts: text builders that fill a
 * ScheduleAlertTexts, mostly with localized strings, and showScheduleAlert, which turns such a
 * struct into an open box. The order of the buttons list links the two, since a button's index
 * fixes its role, whether Enter or Escape picks it, and the number handed to the callback.
 * Reordering or inserting a button in a builder therefore changes what the code that reads the
 * answer receives.
 */
#include "app/ui/schedule/dialogs/ScheduleAlerts.h"

#include <QLabel>
#include <QPushButton>

#include "app/ui/schedule/dialogs/ScheduleText.h"

namespace kestovar::ui {

// Returns as soon as the box is open; the answer arrives later through `answered`, so whatever
// that callback refers to must live until then. The returned pointer is valid only until the box
// is answered or its parent is destroyed.
QMessageBox* showScheduleAlert(QWidget* parent, const ScheduleAlertTexts& texts, std::function<void(int)> answered) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(texts.message);
    box->setInformativeText(texts.informativeText);
    // A reason from the store may hold anything: shown as it stands.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        // The label is found by the object name Qt gives it. Qt creates it in setInformativeText,
        // so this search has to come after that call.
        if (label->objectName() == QLatin1String("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
    }
    std::vector<QAbstractButton*> order;
    for (std::size_t i = 0; i < texts.buttons.size(); ++i) {
        // A lone button is not treated as a cancelling one: it gets the accepting role and becomes
        // both the default and the escape button below.
        const bool last = i + 1 == texts.buttons.size() && texts.buttons.size() > 1;
        order.push_back(box->addButton(texts.buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!order.empty()) {
        box->setDefaultButton(static_cast<QPushButton*>(order.front()));
        box->setEscapeButton(order.back());
    }
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, order, answered = std::move(answered)] {
        // Starts from the last button's number, so a box finished with no recorded click counts as
        // that button: with three buttons, 1000 + 3 - 1 = 1002. A click on the second one replaces
        // it with 1001. The index follows the list, not the order on screen, which Qt arranges by
        // role and platform.
        int answer = firstAlertButton + static_cast<int>(order.size()) - 1;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (box->clickedButton() == order[i]) answer = firstAlertButton + static_cast<int>(i);
        }
        // Deferred, because this runs inside the box's own signal and a direct delete would
        // destroy the sender while it is still emitting.
        box->deleteLater();
        if (answered) answered(answer);
    });
    box->open();
    return box;
}

ScheduleAlertTexts forceOffWhileAlwaysOnTexts() {
    return {scheduleText("Force off will override the 'Keep Kestovar switched on at all times' setting",
                         "Force off in always-on mode warning"),
            scheduleText("Kestovar will be forcibly switched off during the defined period if you continue",
                         "Force off in always-on mode info"),
            {scheduleText("Continue", "Force off continue"), scheduleText("Cancel", "Force off cancel")}};
}

ScheduleAlertTexts removeIntersectionsTexts() {
    return {scheduleText("Do you want to remove intersecting activations?",
                         "Remove intersecting activations activation preferences dialog message"),
            scheduleText("Scheduled activations periods intersect with the desired recurrence, continuing will "
                         "remove them",
                         "Remove intersecting activations activation preferences dialog informative text"),
            {scheduleText("Continue", "Remove intersecting activations activation preferences dialog continue button"),
             scheduleText("Cancel", "Remove intersection activations activation preferences dialog cancel button")}};
}

// Pressing Ok and pressing Escape both answer 1000, so the answer carries no choice.
ScheduleAlertTexts scheduleFullTexts() {
    return {scheduleText("Your activation schedule is full", "activation schedule full activation preferences dialog message"),
            scheduleText("Delete one or more scheduled activations before trying to create a new one",
                         "activation schedule full activation preferences dialog informative text"),
            {scheduleText("Ok", "activation schedule full activation preferences dialog button")}};
}

// Cancel is 1002 here and 1001 means Selected, unlike the two-button questions, where 1001 is the
// cancelling answer.
ScheduleAlertTexts removeRepetitionsTexts() {
    return {scheduleText("Remove all repetitions?", "Remove repeated activations activation preferences dialog message"),
            scheduleText("Some of the selected activations are recurring, do you want to remove all instances or "
                         "only the selected ones?",
                         "Remove repeated activations activation preferences dialog informative text"),
            {scheduleText("All", "Remove intersecting activations activation preferences dialog all button"),
             scheduleText("Selected", "Remove repeated activations activation preferences diaog selected button"),
             scheduleText("Cancel", "Remove intersection activations activation preferences dialog cancel button")}};
}

ScheduleAlertTexts removeAllTexts() {
    return {scheduleText("Remove all activations?", "Remove all activations activation preferences dialog message"),
            scheduleText("This will remove all currently scheduled activations.",
                         "Remove all activations activation preferences dialog informative text"),
            {scheduleText("OK", "Remove intersecting activations activation preferences dialog OK button"),
             scheduleText("Cancel", "Remove intersection activations activation preferences dialog cancel button")}};
}

ScheduleAlertTexts unlinkTexts() {
    return {scheduleText("Unlink from other activations?", "Unlink activation preferences dialog message"),
            scheduleText("This will detach the selected activation from the recurring set. Do you want to continue?",
                         "Unlink preferences dialog informative text"),
            {scheduleText("Continue", "Unlink activation preferences dialog continue button"),
             scheduleText("Cancel", "Unlink activation preferences dialog cancel button")}};
}

// Both arguments are passed on as given; only the button's text is looked up here.
ScheduleAlertTexts scheduleFailureTexts(const QString& message, const QString& reason) {
    return {message, reason, {scheduleText("OK", "Schedule failure dialog button")}};
}

}  // namespace kestovar::ui
