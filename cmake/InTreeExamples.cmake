# Included by the top-level CMakeLists.txt after add_subdirectory(examples):
# tests that the example host and the C example in README.md build against
# the library in this tree and run.

# A sanitized library needs the sanitizers' C++ run time, which only the
# C++ driver links.
if(GRAFIO_SANITIZE)
  set_target_properties(grafio_example PROPERTIES LINKER_LANGUAGE CXX)
endif()
target_link_libraries(grafio_example PRIVATE grafio_warnings)
add_test(NAME example.reads_the_sample COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:grafio_example>
  -DINPUT=${PROJECT_SOURCE_DIR}/samples/grafio.bmp "-DEXPECT=READBITMAPFILE: a block of 16424 bytes.*biWidth +160.*biHeight +96"
  -P ${PROJECT_SOURCE_DIR}/cmake/RunExample.cmake)

# The README's first ```c block, written out whenever README.md changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md grafio_readme)
string(FIND "${grafio_readme}" "```c\n" grafio_code_start)
if(grafio_code_start EQUAL -1)
  message(FATAL_ERROR "README.md has no ```c example")
endif()
math(EXPR grafio_code_start "${grafio_code_start} + 5")
string(SUBSTRING "${grafio_readme}" ${grafio_code_start} -1 grafio_readme_rest)
string(FIND "${grafio_readme_rest}" "```" grafio_code_end)
string(SUBSTRING "${grafio_readme_rest}" 0 ${grafio_code_end} grafio_readme_code)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/readme_example.c CONTENT "${grafio_readme_code}")

add_executable(grafio_readme_example ${PROJECT_BINARY_DIR}/readme_example.c)
set_target_properties(grafio_readme_example PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(grafio_readme_example PRIVATE grafio grafio_warnings)
if(GRAFIO_SANITIZE)
  set_target_properties(grafio_readme_example PROPERTIES LINKER_LANGUAGE CXX)
endif()
add_test(NAME readme.c_example_reads_the_sample COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:grafio_readme_example>
  -DINPUT=${PROJECT_SOURCE_DIR}/samples/grafio.bmp "-DEXPECT=160 x 96" -P ${PROJECT_SOURCE_DIR}/cmake/RunExample.cmake)
