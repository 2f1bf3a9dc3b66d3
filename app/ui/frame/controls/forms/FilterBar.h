#pragma once
// The filter bar: a search field whose text, lower-cased and trimmed of
// blanks, filters a list. It reports through signals to whoever connects; it
// belongs to its parent widget and holds no reference back, so neither keeps
// the other alive.
#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace kestovar::ui {

// The filter text of a typed text: lower case, blanks (only " ") trimmed at both ends.
QString filterText(const QString& typed);

class FilterBar : public QWidget {
    Q_OBJECT
public:
    explicit FilterBar(QWidget* parent = nullptr);

    QLineEdit* searchField() const { return searchField_; }
    bool isSearching() const { return searching_; }

signals:
    void filterTextChanged(const QString& text);
    void filterBarDidEndSearching();
    // Done button or Escape.
    void filterBarDone();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void edited(const QString& text);

    QLineEdit* searchField_;
    bool searching_ = false;
};

}  // namespace kestovar::ui
