#pragma once
// Chooses an item as a user does: opens the pop-up list, moves to the item
// and presses Return, so the combo box sends `activated` itself.
#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {

inline void chooseInPopup(QComboBox& box, int index) {
    box.showPopup();
    processAll();
    auto* view = box.view();
    view->setCurrentIndex(box.model()->index(index, box.modelColumn(), box.rootModelIndex()));
    QTest::keyClick(view, Qt::Key_Return);
    processAll();
}

}  // namespace kestovar::ui::test
