#pragma once
// A compiled regular expression (PCRE2, UTF-8, the dialect of the application's
// own patterns; or byte by byte, for file paths) whose matching cannot exhaust the stack whatever the subject:
// the engine keeps its backtracking on the heap (or a heap-allocated JIT
// stack) and gives up with an error past fixed match, depth and memory limits.
// Copies share the compiled code; matching is safe from any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestovar {

class RegularExpression {
public:
    enum class Anchoring {
        anywhere,  // a match may start at any position of the subject
        atStart,   // a match starts at the subject's first character (it need not reach the end)
    };

    enum class Encoding {
        utf8,   // pattern and subject are UTF-8 text; invalid sequences in a subject match nothing
        bytes,  // every byte is one character, whatever it is (file paths need not be UTF-8)
    };

    // Absent when the pattern does not compile; `error` then says why and where
    // ("missing closing parenthesis at offset 9").
    static std::optional<RegularExpression> compile(std::string_view pattern, Anchoring anchoring,
                                                    std::string* error = nullptr);
    static std::optional<RegularExpression> compile(std::string_view pattern, Anchoring anchoring, Encoding encoding,
                                                    std::string* error = nullptr);

    const std::string& pattern() const;
    Anchoring anchoring() const;
    Encoding encoding() const;

    // Whether the expression finds a match in `subject` (which need not be valid
    // UTF-8: in UTF-8 mode invalid sequences match nothing). False with `error` set when the
    // engine gave up (a limit was reached).
    bool matches(std::string_view subject, std::string* error = nullptr) const;

private:
    struct Compiled;
    explicit RegularExpression(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace kestovar
