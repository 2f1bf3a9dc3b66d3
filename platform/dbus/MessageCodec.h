#pragma once
// Moving values in and out of sd-bus messages (used by the connection; needs libsystemd's header).
#include <systemd/sd-bus.h>

#include <vector>

#include "platform/dbus/Value.h"

namespace kestovar::dbus {

// Reads the next complete value; returns > 0 when one was read, 0 at the end
// of the message or container, < 0 (an errno) when the message is malformed.
int readValue(sd_bus_message* message, Value& value);
// Reads every remaining value of the message.
int readAll(sd_bus_message* message, std::vector<Value>& values);
// Appends a value with its signature; < 0 when it cannot be written (a list
// element that does not match its list's signature, a value of no kind).
int appendValue(sd_bus_message* message, const Value& value);

}  // namespace kestovar::dbus
