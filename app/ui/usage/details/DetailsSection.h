#pragma once
// One titled section of a details page: a header band over rows that are kept
// by key, so a refresh moves and reuses rows instead of rebuilding them. An
// empty section hides whole: no header, no gap.
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QVBoxLayout;

namespace kestovar::ui {

class DetailsSection : public QWidget {
public:
    DetailsSection(const QString& title, QWidget* parent = nullptr);

    struct Entry {
        std::string key;
        // Identity of the item behind the row: a new item under the same key makes a new row.
        const void* item;
        std::function<QWidget*()> make;
    };
    // Shows exactly these rows, in this order.
    void setEntries(const std::vector<Entry>& entries);
    std::vector<QWidget*> rows() const;
    QString title() const;

private:
    struct Kept {
        const void* item;
        QWidget* row;
    };
    QWidget* header_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, Kept> kept_;
    std::vector<std::string> order_;
};

}  // namespace kestovar::ui
