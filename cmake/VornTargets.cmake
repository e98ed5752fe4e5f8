# Target helpers that keep the module/host split visible in every CMakeLists.
include(GoogleTest)

# Module-side code: compiled into the loadable module (and, unmetered, into
# tests). It reaches the heap only through the host's allocator interface.
# Every source is recorded in the VORN_MODULE_SOURCES property so that the
# module build can compile the same sources with its own flags.
function(vorn_module_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;INCLUDE_DIRS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VORN_MODULE_SOURCES ${path})
  endforeach()
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    set_property(GLOBAL APPEND PROPERTY VORN_MODULE_INCLUDE_DIRS ${dir})
  endforeach()
endfunction()

# A host executable: links the host allocator and exports it (with the rest
# of its dynamic symbols) so that a loaded module resolves its imports.
function(vorn_host_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vorn_host_allocator ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# A GoogleTest binary, run by CTest; a host executable like any other. In a
# cross build CTest runs it under the emulator, whose command the test sees
# too (VORN_TARGET_EMULATOR, words separated by spaces) to start the build's
# other programs.
function(vorn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  vorn_host_executable(${name} SOURCES ${ARG_SOURCES} LIBS GTest::gtest GTest::gtest_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(emulated 0)
  if(emulator)
    set(emulated 1)
  endif()
  target_compile_definitions(${name} PRIVATE
    VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORN_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VORN_TARGET_EMULATOR="${emulator}" VORN_TARGET_EMULATED=${emulated})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()
