#include "app/ui/frame/base/UserToggle.h"

namespace kestovar::ui {
namespace {

// Set on the box while it shows a value of the model's.
constexpr const char* kShowingModel = "kestovarShowingModel";

}  // namespace

QMetaObject::Connection onUserToggle(QAbstractButton* box, QObject* context, std::function<void(bool)> changed) {
    return QObject::connect(box, &QAbstractButton::toggled, context, [box, changed = std::move(changed)](bool on) {
        if (box->property(kShowingModel).toBool()) return;
        changed(on);
    });
}

void showChecked(QAbstractButton* box, bool checked) {
    // Nested calls (a listener that shows the model's answer) keep the outer mark.
    const QVariant before = box->property(kShowingModel);
    box->setProperty(kShowingModel, true);
    box->setChecked(checked);
    box->setProperty(kShowingModel, before);
}

}  // namespace kestovar::ui
