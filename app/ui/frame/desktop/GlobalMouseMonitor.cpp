/*
 * Reports button presses made anywhere on the desktop, taken from the raw events of the XInput
 * extension. The constructor looks the extension up; start and stop switch the event selection and
 * the native filter together, and the filter turns matching events into the signal. Without an X11
 * connection or the extension, opcode_ stays -1 and start does nothing.
 */
#include "app/ui/frame/desktop/GlobalMouseMonitor.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QCoreApplication>
#include <QCursor>

#include "app/ui/frame/desktop/X11Connection.h"

namespace kestovar::ui {
namespace {

// Buttons 4 to 7 are the wheel's steps.
bool isWheelButton(std::uint32_t button) {
    return button >= 4 && button <= 7;
}

}  // namespace

GlobalMouseMonitor::GlobalMouseMonitor(QObject* parent) : QObject(parent) {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
    // Qt's connection has agreed on version 2 of the extension already.
    if (input && input->present) opcode_ = input->major_opcode;
}

GlobalMouseMonitor::~GlobalMouseMonitor() {
    stop();
}

void GlobalMouseMonitor::start() {
    if (running_ || !available()) return;
    running_ = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    select(true);
}

void GlobalMouseMonitor::stop() {
    if (!running_) return;
    running_ = false;
    select(false);
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void GlobalMouseMonitor::select(bool on) {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    // The master pointers only: a press counts once, whichever device made it.
    struct {
        // The request reads the mask words straight after the head, so these two members must stay
        // adjacent and in this order. The length of 1 counts words of four bytes.
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0u};
    // A mask of 0 withdraws the selection made earlier for the same devices and window.
    xcb_input_xi_select_events(c, x11::rootWindow(), 1, &selection.head);
    xcb_flush(c);
}

bool GlobalMouseMonitor::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!running_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_GE_GENERIC) return false;
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    // Extensions share the generic event type, so only opcode and event type together identify a
    // raw press.
    if (generic->extension != opcode_ || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS) return false;
    const auto* press = static_cast<const xcb_input_raw_button_press_event_t*>(message);
    // Raw events carry no screen position, so the cursor is asked where it is now.
    if (!isWheelButton(press->detail)) emit mouseDown(QCursor::pos());
    // True ends the handling here, for wheel steps too: neither Qt nor a filter installed earlier
    // sees the event.
    return true;
}

}  // namespace kestovar::ui
