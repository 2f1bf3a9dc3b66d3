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
    auto next = translator ? std::make_shared<const LocalizationTranslator>(std::move(translator)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().translator = std::move(next);
}

}  // namespace kestovar
