/*
 * Decides which profile names are reserved and tidies names the user types. Both the trimming and
 * the folding walk the text through one UTF-8 reader, so they agree on what counts as a blank. The
 * check on typed names folds the input and the translated default name alike before comparing
 * them, then falls back on the exact check.
 */
#include "app/profiles/ProfileNames.h"

#include <cstdint>

#include "platform/bundle/Localized.h"

namespace kestovar {
namespace {

// One code point of UTF-8 at `at`, and its length; a malformed byte reads as itself.
std::pair<std::uint32_t, size_t> nameCodePoint(std::string_view text, size_t at) {
    // Nothing checks the first read, so `at` must be below the text's size; the callers' loops see
    // to that.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {lead, 1};
    if (length == 1) return {lead, 1};
    // Keeps the payload bits of the lead byte: 0xC2 0xA0 gives 2, then (2 << 6) | 0x20 = 0xA0, the
    // no-break space.
    std::uint32_t value = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {lead, 1};
        value = (value << 6) | (byte(k) & 0x3F);
    }
    return {value, length};
}

bool isNameBlank(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// Without any blanks, ASCII letters in lower case.
std::string foldedName(std::string_view name) {
    std::string folded;
    for (size_t at = 0; at < name.size();) {
        const auto [c, length] = nameCodePoint(name, at);
        if (!isNameBlank(c)) {
            // Copies the whole sequence bytewise; the bytes of a valid multibyte character are
            // 0x80 or above, so the case change cannot touch them.
            for (size_t k = 0; k < length; ++k) {
                const char ch = name[at + k];
                folded += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
            }
        }
        at += length;
    }
    return folded;
}

}  // namespace


std::string localizedDefaultProfileName() {
    return localized("Default", "Default profile name used when no other is active");
}

// Compares exactly, letter case included; the entry for no profile is shown under the default
// profile's name.
std::optional<std::string> localizedReservedName(const std::string& name) {
    if (name == noProfileName) return localizedDefaultProfileName();
    if (name == autoProfilesName) return localized("Automatically created", "Automatically created profiles group header");
    if (name == manualProfilesName) return localized("User created", "User-created profiles group header");
    return std::nullopt;
}

bool isReservedProfileName(const std::string& name) {
    // The prefix is kept for the tree's own items; a name from outside must
    // not look like one, nor like the default profile's shown name.
    return name.rfind("___KV", 0) == 0 || name == localizedDefaultProfileName() || name == "Default";
}

std::string trimmedProfileName(std::string_view name) {
    // A `first` equal to the size means no visible character was met yet. For "  Work A " the loop
    // ends with first = 2 and end = 8, so the inner blank stays.
    size_t first = name.size(), end = 0;
    for (size_t at = 0; at < name.size();) {
        const auto [c, length] = nameCodePoint(name, at);
        if (!isNameBlank(c)) {
            if (first == name.size()) first = at;
            end = at + length;
        }
        at += length;
    }
    if (first == name.size()) return {};
    return std::string(name.substr(first, end - first));
}

// Folding lowers the prefix too, hence "___kv" here. Letters outside ASCII still have to match
// byte for byte.
bool readsAsReservedProfileName(std::string_view name) {
    const std::string folded = foldedName(name);
    return folded.rfind("___kv", 0) == 0 || folded == "default" || folded == foldedName(localizedDefaultProfileName()) ||
           isReservedProfileName(std::string(name));
}

}  // namespace kestovar
