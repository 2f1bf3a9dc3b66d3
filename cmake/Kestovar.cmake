# Helpers shared by every CMakeLists of the project.

# Adds every child folder that has a CMakeLists.txt, so that a new layer or
# subsystem folder needs no edit of its parent.
function(kestovar_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The code of the test programs themselves (fixtures, expectations) is optimised less than the product's
# libraries they link: it compiles in half the time and runs as fast where it matters.
# In a sanitized build the product's code keeps every check, and the tests' own code is checked by
# AddressSanitizer on the heap and globals only, unoptimised and without line tables (a report still
# names its functions): the undefined-behaviour checks on every pointer use and the guard zones around
# every local of the expectation macros more than doubled its compile time.
if(KESTOVAR_SANITIZE)
  set(KESTOVAR_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-O0> $<$<CONFIG:RelWithDebInfo,Release>:-g0>
      -fno-sanitize=undefined --param=asan-stack=0)
else()
  set(KESTOVAR_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endif()

# kestovar_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|ui] [ENV VAR=value ...])
# One GoogleTest binary registered as one CTest test.
function(kestovar_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTOVAR_TEST_OPTIMIZATION})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
  # Log lines go to captures only, so that test output shows failures, not chatter.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "KESTOVAR_LOG_QUIET=1;${T_ENV}")
  kestovar_note_test_labels(${name} ${T_LABELS})
endfunction()

# Remembers which labels a test program runs under, for kestovar_add_label_targets.
function(kestovar_note_test_labels name)
  foreach(label ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KESTOVAR_TESTS_${label} ${name})
    set_property(GLOBAL APPEND PROPERTY KESTOVAR_TEST_LABELS ${label})
  endforeach()
endfunction()

# One target per test label (tests_unit, tests_integration, tests_ui) that builds the test programs
# under that label and what they start, so that a run of some labels builds only what it runs.
function(kestovar_add_label_targets)
  get_property(labels GLOBAL PROPERTY KESTOVAR_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(programs GLOBAL PROPERTY KESTOVAR_TESTS_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${programs})
  endforeach()
endfunction()

# kestovar_add_ui_test(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...])
# A widget test: a QApplication on the offscreen platform with the main queue in
# its event loop (tests/app/ui/support), labelled ui.
function(kestovar_add_ui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTOVAR_TEST_OPTIMIZATION})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestovar_ui_testmain Qt6::Test Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ui TIMEOUT 300)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "KESTOVAR_LOG_QUIET=1;QT_QPA_PLATFORM=offscreen;${T_ENV}")
  kestovar_note_test_labels(${name} ui)
endfunction()

# kestovar_add_screenshots(<name> SOURCES ... [LIBS ...])
# A program that renders views to PNG files in build/screenshots/ for a person to
# look at. Built with the tests, run by scripts/screenshots, never by CTest.
function(kestovar_add_screenshots name)
  # They drive their animations with the tests' clock (tests/app/ui/support).
  if(NOT KESTOVAR_BUILD_SCREENSHOTS OR NOT KESTOVAR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTOVAR_TEST_OPTIMIZATION})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestovar_ui_base kestovar_ui_test_clock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KESTOVAR_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/screenshot-programs)
endfunction()

# The staged application bundle: build/Kestovar, shaped as an installed one (Contents/Info.plist,
# Contents/bin, Contents/Resources, Contents/Library/SystemExtensions and LoginItems).
set(KESTOVAR_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Kestovar CACHE INTERNAL "")
# The filter program's bundle inside it, where the application and session-mode activation look for it.
set(KESTOVAR_EXTENSION_BUNDLE_DIR
    ${KESTOVAR_BUNDLE_DIR}/Contents/Library/SystemExtensions/local.kestovar.Kestovar.FilterExtension CACHE INTERNAL "")

# kestovar_stage_bundle(<bundle dir> IDENTIFIER <id> EXECUTABLE <name> [NAME <display name>] [EXTRA <plist xml>])
# Writes <bundle dir>/Contents/Info.plist with the project's version and build number.
function(kestovar_stage_bundle dir)
  cmake_parse_arguments(B "" "IDENTIFIER;EXECUTABLE;NAME;EXTRA" "" ${ARGN})
  if(NOT B_NAME)
    set(B_NAME ${B_EXECUTABLE})
  endif()
  set(BUNDLE_IDENTIFIER ${B_IDENTIFIER})
  set(BUNDLE_EXECUTABLE ${B_EXECUTABLE})
  set(BUNDLE_NAME ${B_NAME})
  set(BUNDLE_EXTRA "${B_EXTRA}")
  configure_file(${CMAKE_SOURCE_DIR}/resources/bundle/Info.plist.in ${dir}/Contents/Info.plist @ONLY)
endfunction()

# kestovar_stage_program(<target> <bundle dir> IDENTIFIER <id> [NAME ..] [EXTRA ..])
# Puts the program's executable in <bundle dir>/Contents/bin and stages its Info.plist.
function(kestovar_stage_program target dir)
  kestovar_stage_bundle(${dir} EXECUTABLE ${target} ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir}/Contents/bin)
endfunction()
