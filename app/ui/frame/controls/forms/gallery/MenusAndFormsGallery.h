#pragma once
// A page with one of each pop-up and form control, working, for the gallery.
#include <QWidget>

namespace kestovar::ui {

QWidget* makeMenusAndFormsGallery(QWidget* parent);

}  // namespace kestovar::ui
