#pragma once
// A view filled with one colour. Until a colour is set it shows the palette's
// frame colour, so it follows light and dark appearance.
#include <QColor>
#include <QWidget>
#include <optional>

namespace kestovar::ui {

class ColoredView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
public:
    explicit ColoredView(QWidget* parent = nullptr);

    QColor backgroundColor() const;
    void setBackgroundColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> color_;
};

}  // namespace kestovar::ui
