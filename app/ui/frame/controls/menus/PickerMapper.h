#pragma once
// How a picker turns its value into a menu index and back. Both directions
// count every item the menu holds, headers and disabled items included.
#include <functional>

namespace kestovar::ui {

template <typename T>
struct PickerMapper {
    std::function<int(const T&)> map;
    std::function<T(int)> unmap;
};

// The index to select for a value: the mapper's, or -1 (no selection) when it
// falls outside a menu of `count` items.
template <typename T>
int pickerIndex(const PickerMapper<T>& mapper, const T& value, int count) {
    const int index = mapper.map(value);
    return index >= 0 && index < count ? index : -1;
}

}  // namespace kestovar::ui
