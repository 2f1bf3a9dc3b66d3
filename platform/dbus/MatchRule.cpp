/*
 * Builds the comma-separated text form of a match rule that the bus parses; a field that is not
 * set adds no clause and so restricts nothing.
 */
#include "platform/dbus/MatchRule.h"

namespace kestovar::dbus {

namespace {

// A quote cannot appear inside a quoted value: it is closed, escaped and reopened.
std::string quoted(const std::string& value) {
    std::string text = "'";
    for (char c : value) {
        // The value it's comes out as 'it'\''s'.
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

void add(std::string& rule, const char* key, const std::optional<std::string>& value) {
    if (value) rule += std::string(",") + key + "=" + quoted(*value);
}

}  // namespace

MatchRule MatchRule::propertiesChanged(std::optional<std::string> sender, std::optional<std::string> path,
                                       std::optional<std::string> interface) {
    // PropertiesChanged carries the name of the changed interface as its first argument, so that
    // name goes into arg0.
    return MatchRule{std::move(sender), std::move(path), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     std::move(interface)};
}

std::string MatchRule::text() const {
    // Present in every rule, so each clause after it can begin with a comma.
    std::string rule = "type='signal'";
    add(rule, "sender", sender);
    add(rule, "path", path);
    add(rule, "interface", interface);
    add(rule, "member", member);
    add(rule, "arg0", arg0);
    return rule;
}

}  // namespace kestovar::dbus
