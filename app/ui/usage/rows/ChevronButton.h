#pragma once
// The flat chevron buttons of the rows and pages: forward opens details, back pops a page.
#include <QToolButton>

namespace kestovar::ui {

enum class ChevronDirection { forward, back };

class ChevronButton final : public QToolButton {
    Q_OBJECT
public:
    ChevronButton(ChevronDirection direction, QWidget* parent);

    // A concealed chevron draws nothing but stays in its place and in the Tab
    // order: a list row shows it only under the pointer, yet the keyboard must
    // still reach it (taking the focus reveals it through its row).
    void setConcealed(bool concealed);
    bool concealed() const { return concealed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Return and Enter press it as Space does; Right opens what a forward chevron points at.
    void keyPressEvent(QKeyEvent* event) override;

private:
    ChevronDirection direction_;
    bool concealed_ = false;
};

QToolButton* makeChevronButton(ChevronDirection direction, QWidget* parent);

}  // namespace kestovar::ui
