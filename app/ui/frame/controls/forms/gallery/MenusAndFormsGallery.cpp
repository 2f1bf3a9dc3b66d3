/*
 * Builds one form page of live pop-up, menu, text, outline and status controls, with a labelled
 * row for each kind. makeMenusAndFormsGallery creates the page and hands it as parent to a helper
 * for each group; the helper returns the widget that the form layout then places. No state is kept
 * outside the widgets: the picker values sit in shared pointers captured by the callbacks, so they
 * last as long as the pickers holding those callbacks.
 */
#include "app/ui/frame/controls/forms/gallery/MenusAndFormsGallery.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <memory>

#include "app/ui/frame/controls/forms/AccesibilityHiddenTextField.h"
#include "app/ui/frame/controls/forms/ClickableTextField.h"
#include "app/ui/frame/controls/forms/CustomPointerTextField.h"
#include "app/ui/frame/controls/forms/ExpandedOutlineView.h"
#include "app/ui/frame/controls/forms/FilterBar.h"
#include "app/ui/frame/controls/forms/Hyperlink.h"
#include "app/ui/frame/controls/forms/IntegerOnlyNumberFormatter.h"
#include "app/ui/frame/controls/forms/ProgressIndicator.h"
#include "app/ui/frame/controls/forms/VisualEffectView.h"
#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/frame/controls/menus/MenuSegmentButton.h"
#include "app/ui/frame/controls/menus/MenuWithSeparator.h"
#include "app/ui/frame/controls/menus/PopupPicker.h"
#include "app/ui/frame/controls/menus/ProfilePicker.h"

namespace kestovar::ui {
namespace {

// Adding the widgets to the layout moves them from the page they were created on to the holder,
// which then owns them. The trailing stretch takes the spare width, so the controls stay together
// at the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (auto* widget : widgets) layout->addWidget(widget);
    layout->addStretch(1);
    return holder;
}

QWidget* popUps(QWidget* page) {
    auto* button = new ResizablePopUpButton(page);
    button->addItems({{"Work", true}, {"Work", true}, {"Unavailable", false}});
    auto* disabled = new ResizablePopUpButton(page);
    disabled->addItemsWithTitles({"Disabled"});
    disabled->setEnabled(false);
    return row(page, {button, disabled});
}

QWidget* segments(QWidget* page) {
    // The segment does not own its menu, so the page is made the parent that deletes it.
    auto* menu = new MenuWithSeparator(page);
    // The third title equals separatorMarkerTitle, so the menu gets three choices with a separator
    // before the last one.
    for (const char* title : {"Today", "This week", "_____", "Custom..."}) menu->addItemWithTitle(title);
    auto* plain = new MenuSegmentButton(page);
    plain->setText("Usage");
    plain->setCheckable(true);
    plain->setChecked(true);
    auto* withMenu = new MenuSegmentButton(page);
    withMenu->setText("Period");
    withMenu->setSegmentMenu(menu);
    withMenu->setMinimumWidth(80);
    return row(page, {plain, withMenu});
}

QWidget* pickers(QWidget* page) {
    auto period = std::make_shared<int>(1);
    // The mapper shifts by one because index 0 is the "Report period" heading. The starting value
    // 1 therefore shows index 2, "Week", and choosing "Day" at index 1 stores 0.
    auto* picker = new PopupPicker<int>(
        {[period] { return *period; }, [period](const int& value) { *period = value; }},
        {[](const int& value) { return value + 1; }, [](int index) { return index - 1; }},
        [](ResizablePopUpButton& b) { b.addItems({{"Report period", false}, {"Day", true}, {"Week", true}}); }, page);
    // Both lambdas share this value, so it outlives the function, and the refresh after a choice
    // reads back the id just stored. The starting id 2 shows "Office".
    auto selected = std::make_shared<std::optional<std::int64_t>>(2);
    auto* profiles = new ProfilePicker(
        [selected] { return *selected; },
        [] {
            return PresentationProfileSet{{{1, "Default"}, {2, "Office"}, {3, "Travel"}}, {}};
        },
        [selected](std::int64_t id) { *selected = id; }, page);
    return row(page, {picker, profiles});
}

QWidget* fields(QWidget* page) {
    auto* clickable = new ClickableTextField(page);
    clickable->setText("Alt-click me");
    auto* hidden = new AccesibilityHiddenTextField(page);
    hidden->setText("Not announced");
    auto* pointer = new CustomPointerTextField(page);
    pointer->setText("Acknowledgements");
    pointer->setReadOnly(true);
    auto* days = new QLineEdit(page);
    // QLineEdit does not take ownership of a validator set on it, so the line edit is passed as
    // its owner here.
    auto* validator = new IntegerOnlyNumberFormatter(days);
    validator->setMinimum(1);
    validator->setMaximum(30);
    days->setValidator(validator);
    days->setPlaceholderText("1 to 30 days");
    return row(page, {clickable, hidden, pointer, days});
}

QWidget* outline(QWidget* page) {
    // A view does not own the model it is given, so the model belongs to the page. The items
    // belong to the model once their group is appended.
    auto* model = new QStandardItemModel(page);
    for (const char* group : {"Automatic", "Manual"}) {
        auto* item = new QStandardItem(group);
        for (const char* child : {"Home", "Office"}) item->appendRow(new QStandardItem(child));
        model->appendRow(item);
    }
    auto* view = new ExpandedOutlineView(page);
    view->setHeaderHidden(true);
    view->setModel(model);
    view->setFixedHeight(130);
    return view;
}

QWidget* effect(QWidget* page) {
    auto* background = new VisualEffectView(VisualEffect{VisualEffect::Kind::dark, {}}, page);
    auto* label = new QLabel("On a dark translucent background", background);
    label->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(background);
    layout->addWidget(label);
    return background;
}

}  // namespace

// Every control is created with the page as its parent, so it has an owner before addRow places
// it. With a null parent the caller owns the page.
QWidget* makeMenusAndFormsGallery(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* form = new QFormLayout(page);
    form->addRow("Pop-up buttons", popUps(page));
    form->addRow("Segments", segments(page));
    form->addRow("Pickers", pickers(page));
    // withTooltip returns the pointer it was given, so the button can be made and described in one
    // expression. Its action does nothing when clicked.
    auto* help = withTooltip(new HelpButton([] {}, page), "Opens the help");
    form->addRow("Help", row(page, {help}));
    form->addRow("Text fields", fields(page));
    form->addRow("Outline", outline(page));
    auto* link = new HyperlinkLabel(page);
    link->setHyperlink("Support page", QUrl("https://kestovar.example/support"), 13);
    form->addRow("Link", link);
    auto* busy = new ProgressIndicator({}, page);
    busy->setAnimating(true);
    form->addRow("Busy", busy);
    form->addRow("Filter bar", new FilterBar(page));
    form->addRow("Background", effect(page));
    return page;
}

}  // namespace kestovar::ui
