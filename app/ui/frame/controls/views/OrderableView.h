#pragma once
// A view with a stacking order among its siblings, set by its owner.
#include <QWidget>
#include <vector>

namespace kestovar::ui {

class OrderableView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int zOrder READ zOrder WRITE setZOrder)
public:
    explicit OrderableView(QWidget* parent = nullptr);

    int zOrder() const { return zOrder_; }
    void setZOrder(int order) { zOrder_ = order; }

    // Stacks the views so that a higher zOrder lies above a lower one; views of
    // equal order keep their order in the list.
    static void stackByZOrder(std::vector<OrderableView*> views);

private:
    int zOrder_ = 0;
};

}  // namespace kestovar::ui
