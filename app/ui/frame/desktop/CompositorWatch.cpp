/*
 * Follows whether a compositor runs by asking once who owns the screen's selection and then
 * listening for XFixes events about it. The constructor reads the first answer and installs the
 * object as a native event filter; the filter passes later changes of owner to setActive, which
 * stores them and emits the signal. Without an xcb connection the constructor returns early and
 * active_ keeps its default of true.
 */
#include "app/ui/frame/desktop/CompositorWatch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <string>

#include "app/ui/frame/desktop/X11Connection.h"

namespace kestovar::ui {

CompositorWatch& CompositorWatch::shared() {
    static auto* watch = new CompositorWatch;  // lives as long as the application
    return *watch;
}

CompositorWatch::CompositorWatch() {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    const std::string name = "_NET_WM_CM_S" + std::to_string(x11::screenNumber());
    selection_ = x11::atom(name.c_str());
    active_ = x11::selectionOwner(selection_) != 0;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return;
    // Qt's connection has asked for XFixes already (its clipboard uses it).
    xfixesFirstEvent_ = xfixes->first_event;
    xcb_xfixes_select_selection_input(c, x11::rootWindow(), selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

CompositorWatch::~CompositorWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void CompositorWatch::setActive(bool active) {
    // One compositor taking over from another leaves the value true, so nothing is emitted.
    if (active == active_) return;
    active_ = active;
    emit activeChanged(active);
}

bool CompositorWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (xfixesFirstEvent_ < 0 || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client and is masked off before comparing.
    if ((event->response_type & ~0x80) != xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
    // Qt watches the same selection for itself: let it see the event too.
    if (notify->selection == selection_) setActive(notify->owner != XCB_NONE);
    return false;
}

}  // namespace kestovar::ui
