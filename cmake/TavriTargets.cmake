# Helpers that give every target of ours the same warnings, hardening and sanitizer flags.

set(TAVRI_WARNINGS -Wall -Wextra -Wpedantic -Werror)

# The program reads HTTP, JSON, XML, DNS and TWAMP from the network, so what is released is
# built as Debian builds its own packages (dpkg-buildflags with hardening=+all): stack
# protector, fortified C library calls, format checks, full RELRO with immediate binding, PIE,
# and on x86 the stack clash probes and the control-flow (CET) instructions that newer Debian
# adds. Only the optimised configurations take them, as fortification needs the optimiser;
# sanitizer builds leave them out, as the sanitizers check the same calls their own way.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)
check_pie_supported()
set(TAVRI_HARDENING_COMPILE -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat
  -Werror=format-security)
set(TAVRI_HARDENING_LINK)
check_linker_flag(CXX "-Wl,-z,relro,-z,now" TAVRI_LINKER_HAS_BINDNOW)
if(TAVRI_LINKER_HAS_BINDNOW)
  list(APPEND TAVRI_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
endif()
check_cxx_compiler_flag(-fstack-clash-protection TAVRI_COMPILER_HAS_STACK_CLASH)
if(TAVRI_COMPILER_HAS_STACK_CLASH)
  list(APPEND TAVRI_HARDENING_COMPILE -fstack-clash-protection)
endif()
check_cxx_compiler_flag(-fcf-protection=full TAVRI_COMPILER_HAS_CF_PROTECTION)
check_linker_flag(CXX "-Wl,-z,ibt,-z,shstk" TAVRI_LINKER_HAS_CET)
set(TAVRI_CET_MARKS OFF)
if(TAVRI_COMPILER_HAS_CF_PROTECTION AND TAVRI_LINKER_HAS_CET)
  set(TAVRI_CET_MARKS ON)
  list(APPEND TAVRI_HARDENING_COMPILE -fcf-protection=full)
  # The linker keeps a CET mark only when every input has it, and Debian 12's C start files
  # (crt1.o, crti.o) are built without: the marks are set for the whole binary. That C library
  # enforces neither mark; they say what our own code is built for.
  list(APPEND TAVRI_HARDENING_LINK -Wl,-z,ibt -Wl,-z,shstk)
endif()
if(TAVRI_SANITIZE STREQUAL "OFF")
  set(TAVRI_HARDENED_CONFIG "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
else()
  set(TAVRI_HARDENED_CONFIG "0")
endif()

function(tavri_add_subdirectories parent)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${parent} ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/${child})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT child STREQUAL "support" AND NOT child STREQUAL "fuzz")
      add_subdirectory(${parent}/${child})
    endif()
  endforeach()
endfunction()

function(tavri_target_defaults target)
  target_compile_options(${target} PRIVATE ${TAVRI_WARNINGS}
    "$<${TAVRI_HARDENED_CONFIG}:${TAVRI_HARDENING_COMPILE}>")
  target_link_options(${target} PRIVATE "$<${TAVRI_HARDENED_CONFIG}:${TAVRI_HARDENING_LINK}>")
  if(TAVRI_SANITIZE STREQUAL "ON")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(TAVRI_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  # With the sanitizers GCC 12 reports "maybe uninitialized" falsely inside std::optional and
  # <regex>; the plain build keeps the warning.
  if(NOT TAVRI_SANITIZE STREQUAL "OFF" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# tavri_add_library(name SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(tavri_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavri_target_defaults(${name})
endfunction()

# tavri_add_executable(name SOURCES ... [DEPS ...])
function(tavri_add_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tavri_target_defaults(${name})
endfunction()

# tavri_add_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# One GoogleTest binary per component; every discovered test carries the labels.
function(tavri_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavri_test_support GTest::gtest GTest::gmock)
  tavri_target_defaults(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    TEST_LIST ${name}_TESTS)
  # Labels and time-out are set by a file ctest reads after the discovered
  # tests: passed as discovery properties, a list of labels ("netns;slow")
  # is flattened on the way and arrives as one label and a stray property.
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties_file}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\" TIMEOUT ${ARG_TIMEOUT})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()
