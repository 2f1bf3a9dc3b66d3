# KESTOVAR_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# undefined behaviour then ends the program like a memory fault instead of being reported and passed over.
option(KESTOVAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESTOVAR_SANITIZE)
  set(KESTOVAR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${KESTOVAR_SANITIZE_FLAGS})
  add_link_options(${KESTOVAR_SANITIZE_FLAGS})
  # Instrumented code at -O2 takes more than twice as long to compile as at -O1, which finds the
  # same faults. Without line tables it compiles in a fifth less time again and its programs are a
  # quarter smaller: a report's stack still names each function.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g0 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g0 -DNDEBUG")
endif()
