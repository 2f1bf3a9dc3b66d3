# Writes a C++ source holding the bytes of INPUT, served by flowProgramsObject().
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}: do not edit.\n#include \"platform/netext/kernel/FlowProgramsObject.h\"\n\nnamespace kestovar {\nnamespace {\nalignas(8) const std::uint8_t object[] = {${bytes}};\n}\n\nstd::span<const std::uint8_t> flowProgramsObject() { return {object, sizeof object}; }\n\n}  // namespace kestovar\n")
