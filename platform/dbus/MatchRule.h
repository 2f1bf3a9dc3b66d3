#pragma once
// Which signals a subscription takes: every field that is set must match.
#include <optional>
#include <string>

namespace kestovar::dbus {

struct MatchRule {
    std::optional<std::string> sender;  // a well-known or unique bus name
    std::optional<std::string> path;
    std::optional<std::string> interface;
    std::optional<std::string> member;
    std::optional<std::string> arg0;  // the first argument, when it is a string

    // PropertiesChanged of `interface` (any interface when absent) from `sender` at `path`.
    static MatchRule propertiesChanged(std::optional<std::string> sender, std::optional<std::string> path,
                                       std::optional<std::string> interface);

    // The bus's text form ("type='signal',sender='...',..."), values quoted and escaped.
    std::string text() const;
};

}  // namespace kestovar::dbus
