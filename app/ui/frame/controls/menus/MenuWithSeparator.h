#pragma once
// A menu built from titles in which the marker title "_____" stands for a
// separator, so that a list of titles can carry its separators.
#include <QMenu>
#include <QString>

namespace kestovar::ui {

inline const QString separatorMarkerTitle = QStringLiteral("_____");

class MenuWithSeparator : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;

    // Appends an item, or a separator for the marker title.
    QAction* addItemWithTitle(const QString& title);
    // Inserts before the item at `index` (appends past the end).
    QAction* insertItemWithTitle(const QString& title, int index);
};

}  // namespace kestovar::ui
