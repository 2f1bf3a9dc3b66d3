#pragma once
// The compiled eBPF object, embedded in the library at build time.
#include <cstdint>
#include <span>

namespace kestovar {

std::span<const std::uint8_t> flowProgramsObject();

}  // namespace kestovar
