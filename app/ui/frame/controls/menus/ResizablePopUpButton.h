#pragma once
// The pickers' pop-up button: as wide as its current title needs (not as its
// widest item), equal titles kept as separate items, items that can be disabled.
#include <QComboBox>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace kestovar::ui {

class ResizablePopUpButton : public QComboBox {
    Q_OBJECT
public:
    struct Item {
        QString title;
        bool enabled = true;
    };

    explicit ResizablePopUpButton(QWidget* parent = nullptr);

    // One item per title, in order, equal titles included.
    void addItemsWithTitles(const QStringList& titles);
    // One item per element, enabled or not as the element says.
    void addItems(const std::vector<Item>& items);
    bool isItemEnabled(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace kestovar::ui
