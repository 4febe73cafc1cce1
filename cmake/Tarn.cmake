# Shared helpers for the project's libraries, tests and embedded files.

# tarn_library(NAME target DIR dir [DEPS ...] [PRIVATE_DEPS ...])
# Builds every src/*.cpp (recursively) of DIR into a static library whose
# public headers are DIR/include. A library without sources becomes INTERFACE.
function(tarn_library)
  cmake_parse_arguments(A "" "NAME;DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/src/*.cpp ${A_DIR}/src/*.c)
  if(srcs)
    add_library(${A_NAME} STATIC ${srcs})
    target_include_directories(${A_NAME} PUBLIC ${A_DIR}/include PRIVATE ${A_DIR}/src)
    target_link_libraries(${A_NAME} PUBLIC tarn_common ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${A_DIR}/include)
    target_link_libraries(${A_NAME} INTERFACE tarn_common ${A_DEPS})
  endif()
endfunction()

# Test code (the test files, the stand-in monitor, the demo programs the
# tests drive) is built with less optimisation than the libraries it checks:
# at -O2 under the sanitizers most of its compile time goes into optimising
# gtest's and the header templates' expansions, which the tests do not need.
# The libraries keep the build type's flags, the sanitizers and the checks
# stay on everywhere.
set(TARN_TEST_CODE_OPT "-Og" CACHE STRING "Optimisation of test code when the build type optimises")

# tarn_test_code(target)
# Marks `target` as test code (see above).
function(tarn_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${TARN_TEST_CODE_OPT}>)
endfunction()

# tarn_gtest_pch()
# The donor of the precompiled gtest and gmock headers that every test
# executable shares (tarn_gtest); called once, where GoogleTest is found.
function(tarn_gtest_pch)
  set(src ${PROJECT_BINARY_DIR}/tarn_gtest_pch.cpp)
  file(WRITE ${src}.in "// Compiled only to make the tests' precompiled header.\n")
  configure_file(${src}.in ${src} COPYONLY)
  add_library(tarn_gtest_pch OBJECT ${src})
  target_link_libraries(tarn_gtest_pch PRIVATE GTest::gtest GTest::gmock)
  # SDL's compile flags define _REENTRANT, which glibc's headers look at, so
  # a header made without it could not serve the tests that use SDL.
  target_compile_definitions(tarn_gtest_pch PRIVATE _REENTRANT)
  target_precompile_headers(tarn_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  tarn_test_code(tarn_gtest_pch)
endfunction()

# tarn_gtest(target)
# Links the test executable `target` with GoogleTest and gives it the shared
# precompiled gtest and gmock headers, which would otherwise be parsed again
# for every test file. A reusing target's flags must match the donor's; its
# own definitions (paths of programs and folders) do not reach gtest's headers.
function(tarn_gtest target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM tarn_gtest_pch)
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  tarn_test_code(${target})
endfunction()

# tarn_tests(DIR dir LIBS ... [PROPERTIES ...])
# Every DIR/*_test.cpp becomes its own test executable, linked with gtest_main
# and LIBS, and its cases are registered with CTest. One executable per file
# keeps a broken test file from stopping the others from building.
function(tarn_tests)
  if(NOT TARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR;PREFIX" "LIBS;EXTRA_SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(exe ${A_PREFIX}${stem})
    add_executable(${exe} ${t} ${A_EXTRA_SOURCES})
    target_link_libraries(${exe} PRIVATE ${A_LIBS})
    tarn_gtest(${exe})
    target_include_directories(${exe} PRIVATE ${A_DIR})
    target_compile_definitions(${exe} PRIVATE TARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             TARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# tarn_embed(target SYMBOL name FILE path)
# Embeds a binary file into `target` as a byte array through the assembler's
# .incbin, so even a multi-megabyte font costs no compile time. The generated
# header <embed/NAME.hpp> declares `std::span<const unsigned char> embed::NAME()`.
function(tarn_embed target)
  cmake_parse_arguments(A "" "SYMBOL;FILE" "" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/embed_gen)
  file(MAKE_DIRECTORY ${gen}/embed)
  set(asm ${gen}/${A_SYMBOL}.S)
  set(hdr ${gen}/embed/${A_SYMBOL}.hpp)
  set(src ${gen}/${A_SYMBOL}_span.cpp)
  file(WRITE ${asm}.in
"    .section .rodata.tarn_embed_${A_SYMBOL},\"a\"
    .balign 16
    .globl tarn_embed_${A_SYMBOL}_begin
tarn_embed_${A_SYMBOL}_begin:
    .incbin \"${A_FILE}\"
    .globl tarn_embed_${A_SYMBOL}_end
tarn_embed_${A_SYMBOL}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  file(WRITE ${hdr}.in
"#pragma once
#include <span>
namespace embed {
std::span<const unsigned char> ${A_SYMBOL}();
}
")
  configure_file(${hdr}.in ${hdr} COPYONLY)
  file(WRITE ${src}.in
"#include <embed/${A_SYMBOL}.hpp>
extern \"C\" const unsigned char tarn_embed_${A_SYMBOL}_begin[];
extern \"C\" const unsigned char tarn_embed_${A_SYMBOL}_end[];
namespace embed {
std::span<const unsigned char> ${A_SYMBOL}() {
  return {tarn_embed_${A_SYMBOL}_begin,
          static_cast<std::size_t>(tarn_embed_${A_SYMBOL}_end - tarn_embed_${A_SYMBOL}_begin)};
}
}
")
  configure_file(${src}.in ${src} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${A_FILE})
  target_sources(${target} PRIVATE ${asm} ${src})
  target_include_directories(${target} PUBLIC ${gen})
endfunction()
