#pragma once
// The page shown in the demo's popover until the real views take its place.
#include <QWidget>

namespace kestovar::ui::demo {

QWidget* makePlaceholderPage();

}  // namespace kestovar::ui::demo
