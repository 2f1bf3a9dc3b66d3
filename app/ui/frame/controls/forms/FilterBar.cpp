/*
 * Turns the user's edits of a search field into filter signals. Each edit goes through edited(),
 * which records in searching_ whether a search is under way, emits the normalised text, and ends
 * the search once the field is empty. Escape and the Done button just emit filterBarDone; they
 * neither clear the text nor hide the bar.
 */
#include "app/ui/frame/controls/forms/FilterBar.h"
#include "app/ui/frame/base/AppearancePalette.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace kestovar::ui {

QString filterText(const QString& typed) {
    const QString lower = typed.toLower();
    qsizetype first = 0;
    qsizetype last = lower.size();
    while (first < last && lower.at(first) == QLatin1Char(' ')) ++first;
    while (last > first && lower.at(last - 1) == QLatin1Char(' ')) --last;
    // "  Ab " leaves first at 2 and last at 4, giving "ab"; nothing but blanks makes them meet,
    // giving an empty string.
    return lower.mid(first, last - first);
}

FilterBar::FilterBar(QWidget* parent) : QWidget(parent), searchField_(new QLineEdit(this)) {
    searchField_->setPlaceholderText(tr("Search"));
    useReadablePlaceholder(searchField_);
    searchField_->setClearButtonEnabled(true);
    auto* done = new QPushButton(tr("Done"), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(searchField_, 1);
    layout->addWidget(done);
    // Only the user's edits (the clear button included) search; text set by code does not.
    connect(searchField_, &QLineEdit::textEdited, this, &FilterBar::edited);
    connect(done, &QPushButton::clicked, this, &FilterBar::filterBarDone);
}

void FilterBar::edited(const QString& text) {
    if (!searching_ && !text.isEmpty()) searching_ = true;
    if (!searching_) return;
    emit filterTextChanged(filterText(text));
    // Tests the raw text: a lone blank emits an empty filter but keeps the search open.
    if (text.isEmpty()) {
        searching_ = false;
        emit filterBarDidEndSearching();
    }
}

void FilterBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    searchField_->setFocus(Qt::OtherFocusReason);
}

void FilterBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        emit filterBarDone();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kestovar::ui
