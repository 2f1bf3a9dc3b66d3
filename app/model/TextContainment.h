#pragma once
// Case-insensitive containment of user-typed text, as the list's name filter
// uses it. The model stays free of the UI toolkit: the toolkit layer installs
// its own locale-aware test at start; until then code points are folded one by
// one with the C library's wide-character case mapping.
#include <functional>
#include <string>

namespace kestovar {

using TextContainment = std::function<bool(const std::string& text, const std::string& part)>;

bool localizedCaseInsensitiveContains(const std::string& text, const std::string& part);
// Replaces the test for the whole process; an empty function restores the default.
void setTextContainment(TextContainment containment);

}  // namespace kestovar
