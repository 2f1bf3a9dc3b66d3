#include "platform/core/RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

namespace kestovar {
namespace {

// Enough for any path or host name pattern, far below what the heap or time allow.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 32 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// What a thread needs to match: its own match data, and a match context with
// the limits and a JIT stack on the heap (the default one is on the thread's stack).
class ThreadMatcher {
public:
    ThreadMatcher()
        : data_(pcre2_match_data_create(1, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          jitStack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
        if (!context_) return;
        pcre2_set_match_limit(context_, kMatchLimit);
        pcre2_set_depth_limit(context_, kDepthLimit);
        pcre2_set_heap_limit(context_, kHeapLimitKiB);
        // Without its own JIT stack, a JIT match that needs more than the default
        // stops with an error; never does it fall back onto the thread's stack.
        if (jitStack_) pcre2_jit_stack_assign(context_, nullptr, jitStack_);
    }
    ~ThreadMatcher() {
        pcre2_jit_stack_free(jitStack_);
        pcre2_match_context_free(context_);
        pcre2_match_data_free(data_);
    }
    ThreadMatcher(const ThreadMatcher&) = delete;
    ThreadMatcher& operator=(const ThreadMatcher&) = delete;

    bool ready() const { return data_ && context_; }
    pcre2_match_data* data() const { return data_; }
    pcre2_match_context* context() const { return context_; }

private:
    pcre2_match_data* data_;
    pcre2_match_context* context_;
    pcre2_jit_stack* jitStack_;
};

}  // namespace

struct RegularExpression::Compiled {
    ~Compiled() { pcre2_code_free(code); }
    std::string pattern;
    Anchoring anchoring = Anchoring::anywhere;
    Encoding encoding = Encoding::utf8;
    pcre2_code* code = nullptr;
};

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern, Anchoring anchoring,
                                                            std::string* error) {
    return compile(pattern, anchoring, Encoding::utf8, error);
}

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern, Anchoring anchoring,
                                                            Encoding encoding, std::string* error) {
    // Anchoring is part of the compiled code: the JIT does not take it as a match option.
    std::uint32_t options = encoding == Encoding::utf8 ? PCRE2_UTF | PCRE2_MATCH_INVALID_UTF : 0;
    if (anchoring == Anchoring::atStart) options |= PCRE2_ANCHORED;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                         &code, &offset, nullptr);
    if (!compiled) {
        if (error) *error = errorText(code) + " at offset " + std::to_string(offset);
        return std::nullopt;
    }
    // Where the JIT is missing or refuses the pattern, the interpreter matches it.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    auto result = std::make_shared<Compiled>();
    result->pattern = std::string(pattern);
    result->anchoring = anchoring;
    result->encoding = encoding;
    result->code = compiled;
    return RegularExpression(std::move(result));
}

const std::string& RegularExpression::pattern() const { return compiled_->pattern; }

RegularExpression::Anchoring RegularExpression::anchoring() const { return compiled_->anchoring; }

RegularExpression::Encoding RegularExpression::encoding() const { return compiled_->encoding; }

bool RegularExpression::matches(std::string_view subject, std::string* error) const {
    thread_local ThreadMatcher matcher;
    if (!matcher.ready()) {
        if (error) *error = "out of memory for matching";
        return false;
    }
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
    int result = pcre2_match(compiled_->code, bytes, subject.size(), 0, 0, matcher.data(), matcher.context());
    // The JIT's stack is the smaller budget; the interpreter's heap frames take over.
    if (result == PCRE2_ERROR_JIT_STACKLIMIT)
        result = pcre2_match(compiled_->code, bytes, subject.size(), 0, PCRE2_NO_JIT, matcher.data(), matcher.context());
    if (result >= 0) return true;
    if (result != PCRE2_ERROR_NOMATCH && error) *error = errorText(result);
    return false;
}

}  // namespace kestovar
