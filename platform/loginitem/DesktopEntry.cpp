/*
 * Converts between argument lists and desktop-entry text in both directions. Exec values carry two
 * layers: arguments are quoted first, then the whole line is string-escaped, and the parser undoes
 * these in reverse order. The group reader therefore hands Exec on still escaped while unescaping
 * the other values. Writing refuses text that is not valid UTF-8 or holds control characters, and
 * parsing refuses broken quoting, both by returning nothing.
 */
#include "platform/loginitem/DesktopEntry.h"

#include <sstream>
#include <string_view>

namespace kestovar {
namespace {

// Shared by both directions: an argument holding one of these is quoted on writing, and one found
// outside quotes makes parsing fail. A change here affects both.
constexpr std::string_view reservedCharacters = " \t\n\"'\\><~|&;$*?#()`";

bool isValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach.
        static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool hasControlCharacter(const std::string& text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

std::string quoteArgument(const std::string& argument) {
    std::string out;
    // An empty argument needs quotes too, or it would vanish between the spaces.
    bool quote = argument.empty() || argument.find_first_of(reservedCharacters) != std::string::npos;
    if (quote) out.push_back('"');
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        out.push_back(c);
        // A literal percent sign would otherwise start a field code.
        if (c == '%') out.push_back('%');
    }
    if (quote) out.push_back('"');
    return out;
}

}  // namespace

bool isValidDesktopText(const std::string& text) { return isValidUtf8(text) && !hasControlCharacter(text); }

std::string escapeDesktopString(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// One pass from the left, so an escaped backslash is used up before the letter after it is seen:
// two backslashes and an n give a backslash and an n, not a newline. A lone backslash at the end
// is kept.
std::string unescapeDesktopString(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        char next = value[++i];
        switch (next) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                out.push_back('\\');
                out.push_back(next);
        }
    }
    return out;
}

std::optional<std::string> desktopExecValue(const std::vector<std::string>& argv) {
    // A non-empty first argument also means the line is non-empty from then on, which the
    // separator test in the loop relies on.
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    std::string line;
    for (const auto& argument : argv) {
        if (!isValidDesktopText(argument)) return std::nullopt;
        if (!line.empty()) line.push_back(' ');
        line += quoteArgument(argument);
    }
    // Quoting comes first; the string escaping applies to its result.
    return escapeDesktopString(line);
}

// Undoes desktopExecValue. The argument a$b is stored as "a\\$b" with its quotes; unescaping
// leaves "a\$b", and the quoted state then drops the backslash. An empty value gives an empty
// list, not a failure.
std::optional<std::vector<std::string>> parseDesktopExecValue(const std::string& value) {
    const std::string line = unescapeDesktopString(value);
    std::vector<std::string> arguments;
    std::string current;
    // Outside an argument, inside a plain one, inside quotes, right after closing quotes.
    enum class State { between, plain, quoted, closed } state = State::between;
    // Takes the index by reference because "%%" uses up two characters for one percent sign; "%f"
    // goes through unchanged.
    auto takePercent = [&](size_t& i) {
        if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
        current.push_back(line[i]);
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (state == State::quoted) {
            if (c == '\\' && i + 1 < line.size() && std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
                current.push_back(line[++i]);
            } else if (c == '"') {
                state = State::closed;
            } else {
                takePercent(i);
            }
        } else if (c == ' ') {
            // Leaving the closed state stores the argument even if it is empty, so "" survives,
            // while a run of spaces adds nothing.
            if (state != State::between) arguments.push_back(std::move(current));
            current.clear();
            state = State::between;
        } else if (state == State::closed) {
            return std::nullopt;  // quotes must enclose a whole argument
        } else if (c == '"') {
            if (state == State::plain) return std::nullopt;
            state = State::quoted;
        } else if (reservedCharacters.find(c) != std::string_view::npos) {
            return std::nullopt;  // must have been quoted
        } else {
            takePercent(i);
            state = State::plain;
        }
    }
    // The line ended before the closing quote.
    if (state == State::quoted) return std::nullopt;
    if (state != State::between) arguments.push_back(std::move(current));
    return arguments;
}

std::map<std::string, std::string> readDesktopEntryGroup(const std::string& text, const std::string& group) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        // getline leaves the carriage return of a CRLF line ending, which would otherwise stop a
        // group header from matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A header of another group switches reading off, and keys before the first header are
            // skipped.
            inGroup = line == "[" + group + "]";
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // Only the first equals sign separates, so a value may contain more of them.
        std::string value = line.substr(eq + 1);
        size_t start = value.find_first_not_of(' ');
        value = start == std::string::npos ? "" : value.substr(start);
        // The first occurrence of a key counts.
        keys.emplace(key, key == "Exec" ? value : unescapeDesktopString(value));
    }
    return keys;
}

}  // namespace kestovar
