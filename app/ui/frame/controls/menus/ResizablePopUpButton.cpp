#include "app/ui/frame/controls/menus/ResizablePopUpButton.h"

#include <QStandardItemModel>
#include <QStyleOptionComboBox>

namespace kestovar::ui {

ResizablePopUpButton::ResizablePopUpButton(QWidget* parent) : QComboBox(parent) {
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
        if (!item.enabled && standard) standard->item(count() - 1)->setEnabled(false);
    }
}

bool ResizablePopUpButton::isItemEnabled(int index) const {
    const auto itemIndex = model()->index(index, modelColumn(), rootModelIndex());
    return itemIndex.isValid() && (model()->flags(itemIndex) & Qt::ItemIsEnabled);
}

QSize ResizablePopUpButton::sizeHint() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics metrics(font());
    QSize content(metrics.horizontalAdvance(currentText()), metrics.height());
    if (!itemIcon(currentIndex()).isNull()) content.rwidth() += iconSize().width() + 4;
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
}

QSize ResizablePopUpButton::minimumSizeHint() const { return sizeHint(); }

}  // namespace kestovar::ui
