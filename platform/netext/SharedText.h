#pragma once
// An immutable text that copies share: every flow of a process carries the
// process's executable path, and a copy per flow would cost a heap block each.
#include <compare>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kestovar {

class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text ? text : "")) {}

    const std::string& str() const { return text_ ? *text_ : empty_(); }
    operator const std::string&() const { return str(); }
    bool empty() const { return !text_; }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }

    // Whether two copies share one text (tests, diagnostics).
    bool sharesWith(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == std::string_view(b ? b : ""); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

  private:
    static const std::string& empty_() {
        static const std::string none;
        return none;
    }

    std::shared_ptr<const std::string> text_;
};

}  // namespace kestovar
