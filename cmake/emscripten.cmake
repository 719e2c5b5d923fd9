# Toolchain for the WebAssembly module of the web page (web/): Debian's
# emscripten. cmake -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake, or the
# wasm preset. Only the library and the page's glue (web/native/) are built.
find_program(GRAFIO_EMCC emcc REQUIRED)
get_filename_component(grafio_emscripten_root "${GRAFIO_EMCC}" REALPATH)
get_filename_component(grafio_emscripten_root "${grafio_emscripten_root}" DIRECTORY)
if(NOT EXISTS "${grafio_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "no cmake/Modules/Platform/Emscripten.cmake beside ${GRAFIO_EMCC}")
endif()
include("${grafio_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")

# C++ exceptions as WebAssembly exceptions: the exports catch a failed
# allocation, and emscripten's default would abort instead.
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")

# emcc runs its JavaScript optimiser under node at link time; Debian's
# emscripten finds the modules that needs (acorn) only through NODE_PATH
# when the machine's node is not Debian's own.
if(NOT DEFINED ENV{NODE_PATH} AND IS_DIRECTORY /usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()
