#include "shared/apps/PathPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

// Paths are bytes, not text: patterns match byte by byte, so a path that is
// no valid UTF-8 is still matched from its first byte.

namespace kestovar {
namespace {

constexpr std::uint32_t matchLimit = 100000;
constexpr std::uint32_t depthLimit = 1000;
constexpr std::size_t heapLimitKiB = 1024;

}  // namespace

struct PathPattern::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

PathPattern::PathPattern(std::string pattern, std::shared_ptr<const Code> code)
    : pattern_(std::move(pattern)), code_(std::move(code)) {}

std::optional<PathPattern> PathPattern::compile(const std::string& pattern, std::string* error) {
    int errorCode = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_ANCHORED, &errorCode, &offset, nullptr);
    if (!code->code) {
        if (error) {
            PCRE2_UCHAR text[256];
            pcre2_get_error_message(errorCode, text, sizeof text);
            *error = reinterpret_cast<const char*>(text) + std::string(" at offset ") + std::to_string(offset);
        }
        return std::nullopt;
    }
    code->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(code->context, matchLimit);
    pcre2_set_depth_limit(code->context, depthLimit);
    pcre2_set_heap_limit(code->context, heapLimitKiB);
    return PathPattern(pattern, std::move(code));
}

bool PathPattern::matches(std::string_view path) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (!data) return false;
    int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0, 0, data,
                             code_->context);
    pcre2_match_data_free(data);
    return result >= 0;
}

}  // namespace kestovar
