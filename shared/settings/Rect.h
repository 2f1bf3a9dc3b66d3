#pragma once
// A rectangle in screen points: origin x and y, width and height.
namespace kestovar {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

}  // namespace kestovar
