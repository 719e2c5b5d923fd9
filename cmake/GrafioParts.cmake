# The library is built from parts, one folder each, and a part may include
# the headers of the parts it names in USES and nothing else of ours (the
# public header aside). That is enforced by the compiler: each part compiles
# against an include root of its own, build/include-roots/<part>/, which
# holds links to its own folder and to the folders it uses only, so that an
# include of any other part's header is "file not found".
# scripts/check-includes reads the same USES lists in the lint stage.
#
#   grafio_add_part(NAME USES part... SOURCES file...)
#
# makes the object target grafio_part_NAME; when fuzzing with clang, also
# grafio_part_NAME_fuzz, the same sources instrumented for coverage.

function(grafio_add_part name)
  cmake_parse_arguments(PART "" "" "USES;SOURCES" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS name PART_USES)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "part ${name} uses ${folder}, which is no folder of the library")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()

  set(variants grafio_part_${name})
  if(GRAFIO_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND variants grafio_part_${name}_fuzz)
  endif()
  foreach(target IN LISTS variants)
    add_library(${target} OBJECT ${PART_SOURCES})
    target_include_directories(${target} PRIVATE ${root} ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(${target} PRIVATE GRAFIO_BUILDING)
    target_link_libraries(${target} PRIVATE grafio_warnings)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
  if(TARGET grafio_part_${name}_fuzz)
    target_compile_options(grafio_part_${name}_fuzz PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  # The permitted direction, recorded in the build graph too.
  foreach(used IN LISTS PART_USES)
    target_link_libraries(grafio_part_${name} PRIVATE grafio_part_${used})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY GRAFIO_PARTS ${name})
endfunction()

# $<TARGET_OBJECTS:...> of every part, or of their fuzz variants (SUFFIX _fuzz).
function(grafio_part_objects out suffix)
  get_property(parts GLOBAL PROPERTY GRAFIO_PARTS)
  set(objects)
  foreach(part IN LISTS parts)
    list(APPEND objects $<TARGET_OBJECTS:grafio_part_${part}${suffix}>)
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()
