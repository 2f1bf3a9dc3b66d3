/*
 * Lays out two figures in a grid, upload above download, each with its arrow in the second column.
 * The constructor builds both lines through one lambda and ends by showing zero bytes; later calls
 * to setBytes only replace the two texts.
 */
#include "app/ui/usage/rows/TrafficColumn.h"

#include <QGridLayout>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/base/TextDirection.h"
#include "app/ui/usage/rows/BandwidthIndicators.h"
#include "app/ui/usage/rows/RowLogic.h"

namespace kestovar::ui {

TrafficColumn::TrafficColumn(bool hints, QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    grid->setHorizontalSpacing(4);
    // Hands back only the label, since its text changes later; the arrow needs no further access
    // and lives as a child of the column.
    auto line = [&](int row, ArrowGlyph::Kind kind) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(platformFont(9));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* arrow = new ArrowGlyph(kind, this);
        arrow->setFixedSize(8, 8);
        arrow->setColors(palette().color(QPalette::WindowText));
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(arrow, row, 1, Qt::AlignVCenter);
        return label;
    };
    upload_ = line(0, ArrowGlyph::Kind::up);
    download_ = line(1, ArrowGlyph::Kind::down);
    if (hints) {
        upload_->setAccessibleDescription(tr("Total upload"));
        download_->setAccessibleDescription(tr("Total download"));
    }
    // With Minimum the size hint is the least width a layout may give, so long names beside it
    // cannot squeeze the figures.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    setBytes(0, 0);
}

void TrafficColumn::setBytes(std::int64_t upload, std::int64_t download) {
    setLeftToRightText(upload_, QString::fromStdString(formattedBytes(upload)));
    setLeftToRightText(download_, QString::fromStdString(formattedBytes(download)));
}

}  // namespace kestovar::ui
