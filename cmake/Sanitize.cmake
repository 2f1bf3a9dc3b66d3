# KESTOVAR_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# undefined behaviour then ends the program like a memory fault instead of being reported and passed over.
option(KESTOVAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESTOVAR_SANITIZE)
  set(KESTOVAR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${KESTOVAR_SANITIZE_FLAGS})
  add_link_options(${KESTOVAR_SANITIZE_FLAGS})
endif()
