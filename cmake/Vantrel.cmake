# Build helpers shared by every room of the tree.
#
# A room of code is a "part": an OBJECT library made from the *.cpp files of
# its folder (tests and fuzz targets excluded), with the parts it may call as
# DEPS. The shipped shared libraries are assembled from parts; each part's
# tests link exactly the part and what it calls, so one room builds and tests
# on its own.

add_library(vantrel-options INTERFACE)
target_include_directories(vantrel-options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(vantrel-options INTERFACE -Wall -Wextra $<$<BOOL:${VANTREL_WERROR}>:-Werror>)
# GCC 12 at -O3 reports std::string's own inlined copies (-Wrestrict, GCC bug
# 105329) and some of its members (-Wmaybe-uninitialized) in code that is
# sound; they stay warnings so that a Release build with -Werror still builds.
if(VANTREL_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vantrel-options INTERFACE $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=maybe-uninitialized>)
endif()
if(VANTREL_SANITIZE)
  target_compile_options(vantrel-options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(vantrel-options INTERFACE -fsanitize=address,undefined)
endif()

if(VANTREL_TSAN)
  if(VANTREL_SANITIZE OR VANTREL_FUZZ)
    message(FATAL_ERROR "VANTREL_TSAN cannot be combined with VANTREL_SANITIZE or VANTREL_FUZZ")
  endif()
  target_compile_options(vantrel-options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vantrel-options INTERFACE -fsanitize=thread)
endif()

if(VANTREL_FUZZ)
  target_compile_options(vantrel-options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vantrel-options INTERFACE -fsanitize=address,undefined)
endif()

set(VANTREL_EMPTY_SOURCE ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)

# vantrel_part(<name> [DIR <dir>] [DEPS <parts>...] [LIBS <libraries>...]
#              [TEST_LIBS <libraries>...])
# A part is every file of its folder: one folder, one part.
function(vantrel_part name)
  cmake_parse_arguments(P "" "DIR" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  if(NOT P_DIR)
    set(P_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB all_files CONFIGURE_DEPENDS ${P_DIR}/*.cpp)
  set(sources ${all_files})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  if(NOT sources)
    set(sources ${VANTREL_EMPTY_SOURCE})
  endif()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PUBLIC vantrel-options ${P_LIBS} ${P_DEPS})

  set(closure ${name})
  foreach(dep IN LISTS P_DEPS)
    get_target_property(dep_closure ${dep} VANTREL_CLOSURE)
    list(APPEND closure ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_target_properties(${name} PROPERTIES VANTREL_CLOSURE "${closure}")

  set(tests ${all_files})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(tests)
    add_executable(${name}-tests ${tests})
    target_link_libraries(${name}-tests PRIVATE ${closure} ${P_TEST_LIBS} vantrel-testmain)
    vantrel_discover_tests(${name}-tests)
  endif()
endfunction()

# Objects of the given parts and everything they call.
function(vantrel_closure out)
  set(closure)
  foreach(part IN LISTS ARGN)
    get_target_property(part_closure ${part} VANTREL_CLOSURE)
    list(APPEND closure ${part_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

function(vantrel_discover_tests target)
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT 600)
endfunction()
