#pragma once
// A pop-up button tied to a value of any type through a binding and a mapper.
// The caller fills the button once through `configuration`; refresh() shows
// the bound value; every choice writes the bound value, also a repeated one
// (activated, not currentIndexChanged).
#include <QComboBox>
#include <functional>
#include <utility>

#include "app/ui/frame/base/Binding.h"
#include "app/ui/frame/controls/menus/PickerMapper.h"
#include "app/ui/frame/controls/menus/ResizablePopUpButton.h"

namespace kestovar::ui {

template <typename T>
class PopupPicker : public ResizablePopUpButton {
public:
    PopupPicker(Binding<T> selectedItem, PickerMapper<T> mapper,
                const std::function<void(ResizablePopUpButton&)>& configuration, QWidget* parent = nullptr)
        : ResizablePopUpButton(parent), selectedItem_(std::move(selectedItem)), mapper_(std::move(mapper)) {
        if (configuration) configuration(*this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QObject::connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
        refresh();
    }

    // Shows the bound value; call it when the value changed elsewhere.
    void refresh() { setCurrentIndex(pickerIndex(mapper_, selectedItem_.get(), count())); }

private:
    void choose(int index) {
        if (index < 0 || index >= count() || !isItemEnabled(index)) return;
        selectedItem_.set(mapper_.unmap(index));
        refresh();
    }

    Binding<T> selectedItem_;
    PickerMapper<T> mapper_;
};

}  // namespace kestovar::ui
