/*
 * Answers small questions over the xcb connection that Qt owns, which callers must not close. Off
 * the xcb platform there is no connection, and the lookups that need one answer 0. Atom and owner
 * lookups wait for the server's reply, so each costs a round trip.
 */
#include "app/ui/frame/desktop/X11Connection.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace kestovar::ui::x11 {

xcb_connection_t* connection() {
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

int screenNumber() {
    // Qt opens the display named by DISPLAY: its screen number follows the dot.
    const char* display = std::getenv("DISPLAY");
    const char* dot = display ? std::strrchr(display, '.') : nullptr;
    const char* colon = display ? std::strrchr(display, ':') : nullptr;
    // ":0.1" gives 1 and ":0" gives 0. In "my.host:0" the dot stands before the colon and belongs
    // to the host name, so the result is 0.
    return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

std::uint32_t rootWindow() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = screenNumber(); i > 0 && it.rem; --i) xcb_screen_next(&it);
    // A screen number beyond the last screen runs the iterator out, and the result is 0.
    return it.rem ? it.data->root : 0;
}

std::uint32_t atom(const char* name) {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const std::uint32_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

std::uint32_t selectionOwner(std::uint32_t selection) {
    xcb_connection_t* c = connection();
    // Accepting 0 lets callers pass the result of a failed atom() straight in.
    if (!c || !selection) return 0;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const std::uint32_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

}  // namespace kestovar::ui::x11
