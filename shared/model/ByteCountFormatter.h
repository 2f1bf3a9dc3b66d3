#pragma once
// Byte counts as people read them ("1.2 MB", "35 KB", "0 bytes"): decimal
// units (1 KB = 1000 bytes), the number of fraction digits adapted to the unit
// (none for bytes and KB, one for MB, two from GB up), trailing zeros dropped.
#include <cstdint>
#include <string>
#include <utility>

namespace kestovar {

class ByteCountFormatter {
  public:
    // Worded zero ("Zero KB") when true; "0 bytes" when false.
    bool allowsNonnumericFormatting = true;
    bool includesCount = true;
    bool includesUnit = true;

    std::string string(std::int64_t byteCount) const;

    // The number and the unit apart, as the current settings would print them;
    // the two include settings are the same afterwards as before.
    std::pair<std::string, std::string> countAndUnit(std::int64_t byteCount);
};

}  // namespace kestovar
