#pragma once
// The card both overlays of the list draw: a rounded, faintly tinted panel 16
// points in from the top and bottom and in line with the rows' icons at the sides, lines of text centred in its upper part, and one
// large button at the bottom that Return also presses.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace kestovar::ui {

class OverlayCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 16;
    static constexpr int inset = 16;
    // Left and right: the list's row padding (12) and the 2 points the rows' icon tiles leave around
    // themselves, so that the card's edge lines up with the icons of the rows it covers.
    static constexpr int sideInset = 14;
    static constexpr int textMargin = 96;  // the texts and the button are this much narrower than the card's space
    static constexpr int buttonBottomPadding = 40;

    explicit OverlayCard(QWidget* parent = nullptr);

    // A centred line above the gap, shown as plain text and wrapped to the card.
    QLabel* addLine(const QString& text);
    // Changes a line's text; its height follows the wrapped text.
    void setLineText(QLabel* line, const QString& text);
    // A line of one fixed height (a title), whatever its text.
    void setLineHeight(QLabel* line, int height);
    // The line under the gap, in the secondary colour.
    void setFootnote(const QString& text);
    QLabel* footnote() const { return footnote_; }
    QPushButton* button() const { return button_; }
    void setButtonText(const QString& text);
    void onButton(std::function<void()> action) { action_ = std::move(action); }
    // Where the card is painted inside the widget.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitWidths();
    void showFootnoteColour();
    void nameForScreenReaders();

    QWidget* lines_ = nullptr;
    QLabel* footnote_ = nullptr;
    QPushButton* button_ = nullptr;
    std::function<void()> action_;
};

}  // namespace kestovar::ui
