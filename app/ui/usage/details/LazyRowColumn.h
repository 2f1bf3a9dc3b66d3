#pragma once
// A column of equal rows, kept by key like a details section, whose rows are
// made only as they come into view: a process with thousands of flows opens at
// once, with the rows on screen and a margin around them. The column is as tall
// as all its rows would be, so the scroll bar tells the whole length; a row once
// made is kept (and moved when the order changes) until its key leaves the list.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/usage/details/LazyRowWindow.h"

namespace kestovar::ui {

class LazyRowColumn final : public QWidget {
    Q_OBJECT
public:
    explicit LazyRowColumn(QWidget* parent = nullptr);
    ~LazyRowColumn() override;

    struct Entry {
        std::string key;
        // Identity of the item behind the row: a new item under the same key makes a new row.
        const void* item;
        std::function<QWidget*()> make;
    };
    // Lists exactly these entries, in this order; rows are made for the ones in view.
    void setEntries(std::vector<Entry> entries);
    // The scroll area the column lies in: its scrolling and size decide which rows are in view.
    void followScrollArea(QScrollArea* scroll);

    int count() const { return static_cast<int>(entries_.size()); }
    // The rows made so far, in the list's order, and how many were made in all (rows made again count).
    std::vector<QWidget*> rows() const;
    int rowsMade() const { return made_; }
    // The row at a place in the list, null while it is not made.
    QWidget* rowAt(int index) const;
    // The height of one row: the first row's preferred height within its bounds.
    int rowHeight() const { return rowHeight_; }
    // The rows the view needs now.
    RowWindow window() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeRow(int index);
    void fill();
    void place(QWidget* row, int index) const;

    struct Kept {
        const void* item;
        QWidget* row;
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, int> indexOf_;
    std::unordered_map<std::string, Kept> kept_;
    QPointer<QScrollArea> scroll_;
    QPointer<QWidget> viewport_;  // scroll_'s, watched for resizes
    int rowHeight_ = 0;
    int made_ = 0;
};

}  // namespace kestovar::ui
