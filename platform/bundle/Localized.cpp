/*
 * Passes user-visible text through one replaceable, process-wide translator and fills the
 * placeholders of the resulting formats. The mutex guards just the pointer to the translator: each
 * lookup takes its own reference, so a replacement cannot destroy a function that is still
 * running. Filling a format uses none of that state.
 */
#include "platform/bundle/Localized.h"

#include <memory>
#include <mutex>

namespace kestovar {
namespace {

struct TranslatorSlot {
    std::mutex mutex;
    std::shared_ptr<const LocalizationTranslator> translator;
};

TranslatorSlot& slot() {
    static auto* s = new TranslatorSlot();  // lives until exit
    return *s;
}

}  // namespace

std::string localized(std::string_view text, std::string_view comment) {
    std::shared_ptr<const LocalizationTranslator> translator;
    {
        std::lock_guard lock(slot().mutex);
        translator = slot().translator;
    }
    // Called outside the lock: a translator may itself ask for localized text.
    if (!translator) return std::string(text);
    return (*translator)(text, comment);
}

void setLocalizationTranslator(LocalizationTranslator translator) {
    // An empty function is stored as null, so localized can test the pointer and does not call an
    // empty std::function, which would throw.
    auto next = translator ? std::make_shared<const LocalizationTranslator>(std::move(translator)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().translator = std::move(next);
}

std::string fillLocalizedFormat(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '@') {
            // A placeholder without a value prints nothing.
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t position = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') position = position * 10 + (format[j++] - '0');
        // For "%2$@", j stops at the '$' with position 2, so args[1] is added and i moves to the
        // '@'. Position 0 or one past the list adds nothing.
        if (j + 1 < format.size() && j > i + 1 && format[j] == '$' && format[j + 1] == '@') {
            if (position >= 1 && position <= args.size()) out += args[position - 1];
            i = j + 1;
            continue;
        }
        // Any other '%' is plain text, so "%d" and "%%" come out unchanged.
        out += format[i];
    }
    return out;
}


}  // namespace kestovar
