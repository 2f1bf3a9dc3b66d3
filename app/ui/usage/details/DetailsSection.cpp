/*
 * Lays a title band over a column of rows and, on each setEntries(), matches the new entries
 * against the rows it holds. Rows with the same key and item are kept, others are made or deleted,
 * and the layout is redone only when a row was made or the order changed.
 */
#include "app/ui/usage/details/DetailsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/usage/rows/ElidedLabel.h"

namespace kestovar::ui {
namespace {

// The band behind a section's title, spanning the page.
class SectionHeaderBand final : public QWidget {
public:
    explicit SectionHeaderBand(const QString& title, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 3, 0, 3);
        label_ = new QLabel(title, this);
        label_->setTextFormat(Qt::PlainText);
        label_->setFont(platformFont(10));
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
        label_->setPalette(palette);
        layout->addWidget(label_);
        layout->addStretch(1);
    }
    QString title() const { return label_->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // White at 0.3 lightens a light window; over a dark one that much white
        // washes out the secondary title, so a dark window gets a faint band.
        const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
        painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, dark ? 0.08 : 0.3));
    }

private:
    QLabel* label_;
};

}  // namespace

DetailsSection::DetailsSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new SectionHeaderBand(title, this);
    header_->setAccessibleName(title);
    layout->addWidget(header_);
    // An untitled section (a page's only list) has no band.
    header_->setVisible(!title.isEmpty());
    auto* rowsBox = new QWidget(this);
    rowsLayout_ = new QVBoxLayout(rowsBox);
    rowsLayout_->setContentsMargins(8, 0, 8, 0);
    rowsLayout_->setSpacing(0);
    layout->addWidget(rowsBox);
    // Hidden until setEntries() brings at least one row.
    setVisible(false);
}

// header_ is declared as a plain QWidget because the band class is local here; the constructor
// sets it to nothing else.
QString DetailsSection::title() const { return static_cast<SectionHeaderBand*>(header_)->title(); }

// With rows A and B held and entries B and C given, B moves over to the new map, C is made, and A
// stays behind in kept_ and is deleted.
void DetailsSection::setEntries(const std::vector<Entry>& entries) {
    std::map<std::string, Kept> next;
    std::vector<std::string> order;
    bool made = false;
    for (const auto& entry : entries) {
        // For a key listed twice the first entry counts, and the second one's factory is not
        // called.
        if (next.count(entry.key)) continue;
        auto found = kept_.find(entry.key);
        if (found != kept_.end() && found->second.item == entry.item) {
            next.emplace(entry.key, found->second);
            kept_.erase(found);
        } else {
            next.emplace(entry.key, Kept{entry.item, entry.make()});
            made = true;
        }
        order.push_back(entry.key);
    }
    // What is left either lost its key or has a new item under it. Deleting a row also takes it
    // out of the layout.
    for (auto& [key, gone] : kept_) delete gone.row;
    kept_ = std::move(next);
    if (made || order != order_) {
        // addWidget() appends, so taking all rows out first and adding them in turn gives the new
        // order. For a row just made the removal does nothing.
        for (const auto& key : order) rowsLayout_->removeWidget(kept_.at(key).row);
        for (const auto& key : order) rowsLayout_->addWidget(kept_.at(key).row);
        order_ = std::move(order);
    }
    setVisible(!order_.empty());
}

std::vector<QWidget*> DetailsSection::rows() const {
    std::vector<QWidget*> rows;
    // Goes by order_, since the map would give the rows sorted by key.
    for (const auto& key : order_) rows.push_back(kept_.at(key).row);
    return rows;
}

}  // namespace kestovar::ui
