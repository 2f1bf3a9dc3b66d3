/*
 * Sizes a combo box by the title it currently shows and gives screen readers a name and a value
 * for it. A change of the current index makes the layout ask for sizeHint() again, which measures
 * the new title, so the button grows and shrinks with the choice. The first button constructed
 * registers an accessibility factory for the whole process. From then on Qt gets its accessible
 * object for such a button here, and that object reads titles and opens the menu through the
 * button itself.
 */
#include "app/ui/frame/controls/menus/ResizablePopUpButton.h"

#include <QAccessibleWidget>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>

namespace kestovar::ui {
namespace {

// Qt's combo box on Linux gives its current title as its name, so a screen reader says "Last 30 days" and
// never what is chosen. A picker named by its caller is heard by that name with the title as its value.
class NamedPopUpButtonAccessible final : public QAccessibleWidget {
public:
    explicit NamedPopUpButtonAccessible(ResizablePopUpButton* button) : QAccessibleWidget(button, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        const auto* button = static_cast<const ResizablePopUpButton*>(widget());
        // The title is the value whether or not the caller set a name; without a name it serves as
        // the name too, so the button is not left nameless.
        if (t == QAccessible::Value) return button->currentText();
        if (t == QAccessible::Name && button->accessibleName().isEmpty()) return button->currentText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()};
    }
    void doAction(const QString& name) override {
        auto* button = static_cast<ResizablePopUpButton*>(widget());
        // An assistive tool can call an action directly, so the disabled state has to be checked
        // here. Both actions open the same menu.
        if (!button->isEnabled()) return;
        if (name == QAccessibleActionInterface::pressAction() || name == QAccessibleActionInterface::showMenuAction())
            button->showPopup();
    }
};

QAccessibleInterface* namedPopUpButtonAccessible(const QString&, QObject* object) {
    auto* button = qobject_cast<ResizablePopUpButton*>(object);
    // A null return tells Qt that this factory has nothing for the object, and it goes on to the
    // other factories.
    return button ? new NamedPopUpButtonAccessible(button) : nullptr;
}

}  // namespace

ResizablePopUpButton::ResizablePopUpButton(QWidget* parent) : QComboBox(parent) {
    // The static initializer runs once per process, so further buttons do not register the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&namedPopUpButtonAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The layout asks again whenever the title changes.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { updateGeometry(); });
}

void ResizablePopUpButton::addItemsWithTitles(const QStringList& titles) {
    for (const auto& title : titles) addItem(title);
}

void ResizablePopUpButton::addItems(const std::vector<Item>& items) {
    auto* standard = qobject_cast<QStandardItemModel*>(model());
    for (const auto& item : items) {
        addItem(item.title);
        // addItem() appends, so the new item is the last row. Only a QStandardItemModel has items
        // to disable; with another model the enabled flag is ignored.
        if (!item.enabled && standard) standard->item(count() - 1)->setEnabled(false);
    }
}

bool ResizablePopUpButton::isItemEnabled(int index) const {
    const auto itemIndex = model()->index(index, modelColumn(), rootModelIndex());
    // An index out of range, such as the -1 of an empty button, gives an invalid model index and
    // so false.
    return itemIndex.isValid() && (model()->flags(itemIndex) & Qt::ItemIsEnabled);
}

QSize ResizablePopUpButton::sizeHint() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics metrics(font());
    QSize content(metrics.horizontalAdvance(currentText()), metrics.height());
    // The icon counts with a gap of 4 pixels: a 16 pixel icon adds 20 to the title's width. The
    // style then adds the frame and the arrow.
    if (!itemIcon(currentIndex()).isNull()) content.rwidth() += iconSize().width() + 4;
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
}

// Equal to the preferred size, so a layout does not squeeze the button below its title.
QSize ResizablePopUpButton::minimumSizeHint() const { return sizeHint(); }

}  // namespace kestovar::ui
