# GRAFIO.DLL, cross-built with mingw-w64, and the Windows hosts that check it
# (run under Wine by scripts/stages/50-windows.sh).
#
# The export table comes from lib/grafio.def alone. Everything is linked
# -static, so the DLL and the hosts import from KERNEL32 and msvcrt only.

# DLL and hosts side by side, so that a host finds the DLL it was built with.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

set(GRAFIO_DEF_FILE ${PROJECT_SOURCE_DIR}/lib/grafio.def)
add_library(grafio SHARED ${GRAFIO_OBJECTS} ${GRAFIO_DEF_FILE})
target_include_directories(grafio PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
set_target_properties(grafio PROPERTIES PREFIX "" OUTPUT_NAME GRAFIO SUFFIX ".DLL")
target_link_options(grafio PRIVATE -static)
add_library(grafio::grafio ALIAS grafio)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The exports are stdcall (_WEP@4); the fixup binds the .def file's
  # undecorated names to them without a warning each.
  target_link_options(grafio PRIVATE -Wl,--enable-stdcall-fixup)

  # The linker's import library knows only the undecorated names, which a
  # caller declaring the functions WINAPI does not ask for. Replace it with
  # one made from the same .def file with the stdcall names of the six
  # (upper-case names; each takes one argument, one 4-byte stack slot);
  # --kill-at makes each of them import the undecorated name. The grafio_
  # functions are cdecl and keep their names.
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "32-bit GRAFIO.DLL needs dlltool (CMAKE_DLLTOOL) for its import library")
  endif()
  file(READ ${GRAFIO_DEF_FILE} def_text)
  # Only the six (upper-case names) are stdcall; the grafio_ extensions are not.
  string(REGEX REPLACE "\n([ \t]*[A-Z]+)([ \t]+@[0-9]+)" "\n\\1@4\\2" stdcall_def_text "${def_text}")
  set(GRAFIO_STDCALL_DEF_FILE ${PROJECT_BINARY_DIR}/grafio-stdcall.def)
  file(WRITE ${GRAFIO_STDCALL_DEF_FILE} "${stdcall_def_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GRAFIO_DEF_FILE})
  # (Run beside the library: dlltool names its internal symbols after the
  # output path.)
  add_custom_command(TARGET grafio POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${GRAFIO_STDCALL_DEF_FILE} --dllname GRAFIO.DLL
            --output-lib $<TARGET_LINKER_FILE_NAME:grafio>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:grafio>
    COMMENT "Import library for WINAPI callers"
    VERBATIM)
endif()

if(GRAFIO_BUILD_TESTS)
  add_subdirectory(tests/windows)
endif()
