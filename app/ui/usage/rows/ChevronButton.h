#pragma once
// The flat chevron buttons of the rows and pages: forward opens details, back pops a page.
#include <QToolButton>

namespace kestovar::ui {

enum class ChevronDirection { forward, back };

QToolButton* makeChevronButton(ChevronDirection direction, QWidget* parent);

}  // namespace kestovar::ui
