#pragma once
// The X11 connection Qt's xcb platform uses, when the program runs on it. The
// X11 parts of this folder ask their questions over it and read its events
// through Qt's native event filters.
#include <cstdint>

struct xcb_connection_t;

namespace kestovar::ui::x11 {

// Null when the platform is not xcb.
xcb_connection_t* connection();
// The root window of the default screen, and that screen's number.
std::uint32_t rootWindow();
int screenNumber();
// The atom of `name`, created if the server does not know it; 0 without a connection.
std::uint32_t atom(const char* name);
// The owner of a selection; 0 when it has none.
std::uint32_t selectionOwner(std::uint32_t selection);

}  // namespace kestovar::ui::x11
