/*
 * Works out which application a process belongs to by trying sources in order: the flatpak record
 * under the process's own root, the unit names in its cgroup path, then its executable path. Ids
 * taken from a unit or a flatpak record must pass one plausibility check before they are returned.
 * A source that yields nothing lets the search fall through to the next one.
 */
#include "platform/process/AppIdentity.h"

#include <sstream>
#include <vector>

#include "platform/core/AtomicFile.h"

namespace kestovar {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "a-" gives "a"
    // and "", while an empty text gives no parts at all.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes systemd's unit-name escaping ("\x2d" for '-').
std::string unescapeUnitName(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs four characters, so i + 3 must still be a valid index. For "\x2d" the
        // digits give 2 * 16 + 13 = 45, which is '-'. A malformed escape is copied through
        // character by character.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            int hi = hexValue(text[i + 2]), lo = hexValue(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Accepts 1 to 255 bytes without a slash or control character. The cast matters where char is
// signed: bytes of 0x80 and above, as in UTF-8 text, would otherwise compare as negative and be
// refused.
bool plausibleId(const std::string& id) {
    if (id.empty() || id.size() > 255) return false;
    for (char c : id) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::optional<AppIdentity> identityOfUnit(const std::string& unit) {
    std::string base;
    bool scope = false;
    if (unit.ends_with(".scope")) {
        base = unit.substr(0, unit.size() - 6);
        scope = true;
    } else if (unit.ends_with(".service")) {
        base = unit.substr(0, unit.size() - 8);
    } else {
        return std::nullopt;
    }

    if (base.starts_with("snap.")) {
        // snap.<snap name>.<app>[-<random>]
        auto parts = split(base.substr(5), '.');
        // "snap.foo.bar-1.scope" arrives here as "foo" and "bar-1" and yields the snap "foo"; the
        // app part is only required to exist.
        if (parts.size() >= 2 && plausibleId(parts[0])) return AppIdentity{AppIdentity::Kind::snap, parts[0]};
        return std::nullopt;
    }
    if (!base.starts_with("app-")) return std::nullopt;

    // Dashes inside the application id are escaped, so '-' splits cleanly:
    // app[-<launcher>]-<id>[-<random>] for scopes, app[-<launcher>]-<id>[@<random>] for services.
    if (!scope) {
        // Cut before the split, so that dashes in the instance part after '@' cannot add parts.
        if (auto at = base.find('@'); at != std::string::npos) base.resize(at);
    }
    auto parts = split(base.substr(4), '-');
    // A scope's last part is its random suffix. "app-flatpak-org.foo.Bar-12.scope" splits into
    // "flatpak", "org.foo.Bar" and "12"; dropping "12" leaves the launcher and the id. With fewer
    // than two parts nothing would remain to serve as the id.
    if (scope) {
        if (parts.size() < 2) return std::nullopt;
        parts.pop_back();
    }
    if (parts.empty() || parts.size() > 2) return std::nullopt;
    std::string launcher = parts.size() == 2 ? parts[0] : "";
    // Unescaping has to follow the split, or a dash restored inside the id would be taken for a
    // separator.
    std::string id = unescapeUnitName(parts.back());
    if (!plausibleId(id)) return std::nullopt;
    if (launcher == "flatpak") return AppIdentity{AppIdentity::Kind::flatpak, id};
    return AppIdentity{AppIdentity::Kind::desktopEntry, id};
}

}  // namespace

const char* appIdentityKindName(AppIdentity::Kind kind) {
    switch (kind) {
        case AppIdentity::Kind::desktopEntry: return "desktopEntry";
        case AppIdentity::Kind::flatpak: return "flatpak";
        case AppIdentity::Kind::snap: return "snap";
        case AppIdentity::Kind::executable: return "executable";
    }
    return "executable";
}

std::optional<AppIdentity> appIdentityFromCgroup(const std::string& cgroupPath) {
    // The innermost unit that names an application wins.
    auto units = split(cgroupPath, '/');
    for (auto it = units.rbegin(); it != units.rend(); ++it) {
        if (auto identity = identityOfUnit(*it)) return identity;
    }
    return std::nullopt;
}

std::optional<std::string> flatpakIdFromInfo(const std::string& flatpakInfo) {
    std::istringstream lines(flatpakInfo);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            section = line;
            continue;
        }
        // The prefix test is only a quick filter; a key such as "names" passes it and is turned
        // away by the exact comparison below, once spaces before '=' are trimmed.
        if (section != "[Application]" || !line.starts_with("name")) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "name") continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (plausibleId(value)) return value;
    }
    return std::nullopt;
}

std::optional<AppIdentity> appIdentity(const ProcessTable& table, pid_t pid) {
    // A sandbox's own record is the most trustworthy source.
    std::error_code ignored;
    if (auto info = readSmallFile(table.rootDirectory(pid) / ".flatpak-info", ignored, 64 * 1024)) {
        if (auto id = flatpakIdFromInfo(*info)) return AppIdentity{AppIdentity::Kind::flatpak, *id};
    }
    if (auto cgroup = table.cgroupPath(pid)) {
        if (auto identity = appIdentityFromCgroup(*cgroup)) return identity;
    }
    if (auto path = table.executablePath(pid)) return AppIdentity{AppIdentity::Kind::executable, path->string()};
    return std::nullopt;
}

}  // namespace kestovar
