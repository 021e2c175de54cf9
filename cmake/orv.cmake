# Build conventions shared by every folder:
#   orv_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])    one static library per engine folder
#   orv_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TSAN])      one GoogleTest executable per library
#   orv_add_subdirs()                                              adds every child folder with a CMakeLists.txt
# Engine code and its tests are compiled with a CP932 execution character set, so narrow literals
# written in UTF-8 sources hold Shift-JIS bytes in the program.

set(ORV_WARNINGS -Wall -Wextra)

# Engine headers are included by their path from the source root ("framework/io/file_reader.h"),
# platform headers as "platform/win32.h".
include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/include)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ORV_CHARSET -finput-charset=UTF-8 -fexec-charset=CP932)
else()
  # clang only knows UTF-8 as execution charset; its builds (fuzzing) only exercise parsers.
  set(ORV_CHARSET)
endif()

if(ORV_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORV_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORV_SANITIZE must be empty, asan or tsan")
endif()
if(ORV_FUZZ)
  # Everything a fuzz target links is instrumented for coverage and checked by ASan+UBSan.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sanitizer run-time settings for every test. The suppression files name third-party frames only
# (GL drivers, fontconfig, D-Bus); a leak or race in our own code must still fail its test.
# intercept_tls_get_addr=0: the run-time of gcc 12 takes some dynamic TLS blocks of today's glibc for an
# older layout and hands the leak checker a bogus range, which kills its tracer at exit ("Tracer caught
# signal 11") after every case has passed; the GL driver's threads make it likely.
set(ORV_SANITIZER_ENV)
if(ORV_SANITIZE STREQUAL "asan")
  set(ORV_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(ORV_SANITIZE STREQUAL "tsan")
  set(ORV_SANITIZER_ENV
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp:print_suppressions=0:second_deadlock_stack=1")
endif()

# `orv_tests` builds every test executable and nothing else, so a sanitizer tree whose tests need only
# a few libraries does not compile the whole engine.
add_custom_target(orv_tests)

function(orv_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(orv_compile_options target)
  target_compile_options(${target} PRIVATE ${ORV_WARNINGS} ${ORV_CHARSET})
endfunction()

function(orv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  orv_compile_options(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# In the asan tree, test executables keep every shared object loaded until exit (see
# tests/sanitizers/keep_modules_loaded.cpp), so that LeakSanitizer sees the GL driver's globals.
if(ORV_SANITIZE STREQUAL "asan")
  add_library(orv_keep_modules_loaded OBJECT ${PROJECT_SOURCE_DIR}/tests/sanitizers/keep_modules_loaded.cpp)
  orv_compile_options(orv_keep_modules_loaded)
endif()

# Tests run from their own binary folder; fixtures are built by the tests themselves.
# In an asan build every test also carries the asan label; in a tsan build only tests marked TSAN exist.
function(orv_test name)
  cmake_parse_arguments(A "TSAN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ORV_SANITIZE STREQUAL "tsan" AND NOT A_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  orv_compile_options(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(TARGET orv_keep_modules_loaded)
    target_link_libraries(${name} PRIVATE orv_keep_modules_loaded)
  endif()
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(ORV_SANITIZE STREQUAL "asan")
    list(APPEND labels asan)
  elseif(ORV_SANITIZE STREQUAL "tsan")
    list(APPEND labels tsan)
  endif()
  add_dependencies(orv_tests ${name})
  # Each executable's case results go to gtest-results/NAME.xml, which ./dev test sums into case totals.
  set(env SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ORV_MSGBOX_LOG=${CMAKE_CURRENT_BINARY_DIR}/${name}.msgbox.log
    ORV_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/gtest-results/${name}.xml
    ${ORV_SANITIZER_ENV})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "${env}")
endfunction()
