/*
 * Builds a column of widgets from a list of step elements, and rebuilds it only when the list
 * differs from the one on show. Kind selects the widget, while style selects the font of a text
 * and the space above an element. The relaunch choice is kept in the view and not in its checkbox,
 * so it survives rebuilds that destroy the checkbox.
 */
#include "app/onboarding/ui/InformationTextView.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/onboarding/ui/OnboardingStyle.h"

namespace kestovar::onboarding {
namespace {

QWidget* textFor(const StepElement& element) {
    const QString text = qtext(element.text);
    switch (element.style) {
        case StepTextStyle::plain:
            return label(text, TextStyle::headline);
        case StepTextStyle::small:
            return label(text, TextStyle::small);
        case StepTextStyle::padded:
            return label(text, TextStyle::headline);
        case StepTextStyle::bold:
            return label(text, TextStyle::headline, true);
        case StepTextStyle::body:
            return label(text, TextStyle::body);
    }
    return label(text, TextStyle::headline);
}

// This looks at style alone, so it also works for elements that are not text: a relaunch switch
// with the padded style gets the extra space too.
bool paddedAbove(const StepElement& element) {
    return element.style == StepTextStyle::small || element.style == StepTextStyle::padded;
}

}  // namespace

InformationTextView::InformationTextView(std::function<void(const std::string& anchor)> openHelp, QWidget* parent)
    : QWidget(parent), openHelp_(std::move(openHelp)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
}

// The flag is stored even when no switch is on show, and the next switch built starts from it. If
// setChecked() does run, the toggled handler merely writes the same value back.
void InformationTextView::setRelaunchAfterReboot(bool relaunch) {
    relaunchAfterReboot_ = relaunch;
    if (relaunchSwitch_ && relaunchSwitch_->isChecked() != relaunch) relaunchSwitch_->setChecked(relaunch);
}

void InformationTextView::clear() {
    // The checkbox is about to go with the other widgets, so the pointer is dropped first and
    // relaunchSwitch() cannot return a dying widget.
    relaunchSwitch_ = nullptr;
    while (QLayoutItem* item = layout_->takeAt(0)) {
        // Gone from sight at once; deleted later, as a click on it may be what rebuilds the view.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which must be deleted here. That does not delete
        // its widget, hence the separate deleteLater() above; spacings and stretches have no
        // widget.
        delete item;
    }
}

void InformationTextView::show(const std::vector<StepElement>& elements) {
    // Unchanged elements keep their widgets, and with them the keyboard focus. The count lets a
    // first call through even with an empty list, which equals the initial elements_.
    if (elements == elements_ && layout_->count() > 0) return;
    clear();
    elements_ = elements;
    for (const StepElement& element : elements) {
        if (paddedAbove(element)) layout_->addSpacing(OnboardingSpacing::paragraph);
        switch (element.kind) {
            case StepElementKind::text:
                layout_->addWidget(textFor(element));
                break;
            case StepElementKind::activityIndicator: {
                auto* busy = new QProgressBar;
                busy->setObjectName(QStringLiteral("activityIndicator"));
                busy->setRange(0, 0);
                busy->setTextVisible(false);
                busy->setMaximumWidth(160);
                layout_->addWidget(busy, 0, Qt::AlignHCenter);
                break;
            }
            case StepElementKind::settingsLink: {
                auto* link = new QPushButton(qtext(element.text));
                link->setObjectName(QStringLiteral("settingsLink"));
                link->setFlat(true);
                link->setCursor(Qt::PointingHandCursor);
                link->setStyleSheet(QStringLiteral("color: palette(link);"));
                connect(link, &QPushButton::clicked, this, [this] {
                    if (openHelp_) openHelp_(kExtensionApprovalHelpAnchor);
                });
                layout_->addWidget(link, 0, Qt::AlignHCenter);
                break;
            }
            case StepElementKind::flexibleSpace:
                layout_->addStretch(1);
                break;
            case StepElementKind::relaunchSwitch: {
                relaunchSwitch_ = new QCheckBox(qtext(element.text));
                relaunchSwitch_->setChecked(relaunchAfterReboot_);
                // Clicks are written to the view's flag at once, which is where the install page
                // reads the choice when quitting.
                connect(relaunchSwitch_, &QCheckBox::toggled, this, [this](bool on) { relaunchAfterReboot_ = on; });
                layout_->addWidget(relaunchSwitch_, 0, Qt::AlignHCenter);
                break;
            }
        }
    }
}

}  // namespace kestovar::onboarding
