/*
 * Tells whether one text contains another regardless of case, through a test shared by the whole
 * process; while none is installed, both texts are folded to lower-case code points and searched.
 */
#include "app/model/TextContainment.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace kestovar {

namespace {
std::mutex mutex;
TextContainment installed;

// UTF-8 to code points; a malformed byte stands for itself.
std::u32string folded(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 gives 0 and is copied alone.
        int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1f : length == 3 ? byte & 0x0f : byte & 0x07;
        if (length == 0 || i + length > text.size()) {
            out.push_back(byte);
            ++i;
            continue;
        }
        for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(static_cast<char32_t>(std::towlower(static_cast<wint_t>(code))));
        i += length;
    }
    return out;
}
}  // namespace

bool localizedCaseInsensitiveContains(const std::string& text, const std::string& part) {
    TextContainment containment;
    {
        // Only the copy is made under the lock; the call runs outside it, so a test may call
        // setTextContainment without deadlock.
        std::lock_guard lock(mutex);
        containment = installed;
    }
    if (containment) return containment(text, part);
    return folded(text).find(folded(part)) != std::u32string::npos;
}

void setTextContainment(TextContainment containment) {
    std::lock_guard lock(mutex);
    installed = std::move(containment);
}

}  // namespace kestovar
