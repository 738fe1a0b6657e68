# Shared libraries that cross the plug-in boundary. Read by the main build and
# by the Windows cross check, which builds these folders on their own.
include_guard(GLOBAL)

if(NOT COMMAND tavri_target_defaults)
  function(tavri_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endfunction()
endif()

# A shared library that exports only what its headers mark, named without a
# "lib" prefix on Windows, and needing no compiler runtime DLLs there.
function(tavri_add_native_library name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++)
  else()
    # Every symbol must come from a library it names.
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  tavri_target_defaults(${name})
endfunction()
