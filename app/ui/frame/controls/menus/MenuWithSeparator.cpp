/*
 * Builds menu items from plain titles, with makeItem deciding for both ways of adding whether a
 * title becomes a separator.
 */
#include "app/ui/frame/controls/menus/MenuWithSeparator.h"

namespace kestovar::ui {
namespace {

QAction* makeItem(QMenu* menu, const QString& title) {
    auto* action = new QAction(title, menu);
    action->setSeparator(title == separatorMarkerTitle);
    return action;
}

}  // namespace

QAction* MenuWithSeparator::addItemWithTitle(const QString& title) {
    auto* action = makeItem(this, title);
    addAction(action);
    return action;
}

QAction* MenuWithSeparator::insertItemWithTitle(const QString& title, int index) {
    const auto existing = actions();
    auto* action = makeItem(this, title);
    // A null position makes insertAction append. With three items, index 1 inserts before the
    // second, while 3 and -1 both append.
    insertAction(index >= 0 && index < existing.size() ? existing.at(index) : nullptr, action);
    return action;
}

}  // namespace kestovar::ui
