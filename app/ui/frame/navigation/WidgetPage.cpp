#include "app/ui/frame/navigation/WidgetPage.h"

namespace kestovar::ui {

WidgetPage::WidgetPage(std::string viewId, QWidget* widget) : viewId_(std::move(viewId)), widget_(widget) {}

WidgetPage::~WidgetPage() {
    // Still shown by a container: deleting it also takes it out of its slot.
    delete widget_.data();
}

}  // namespace kestovar::ui
