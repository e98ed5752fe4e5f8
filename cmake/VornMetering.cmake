# Compiling code with the metering pass plugin.
#
#   vorn_meter_target(dpll_backtracking)     # every source of the target, metered
#   vorn_metered_library(exercise_o0 SOURCES a.cpp OPTIONS -O0)
#
# Metered code calls __commit_tls and reads the counters, so whatever links
# metered objects must also link vorn_metering_runtime (whole, so that the
# exported counters exist even when no inserted code refers to one of them).

function(vorn_meter_target target)
  # Where metering/pass puts the plugin; spelled out here because this also
  # runs from deferred calls, outside the directory that defines the plugin.
  set(plugin ${CMAKE_BINARY_DIR}/lib/VornMetering.so)
  add_dependencies(${target} vorn_metering_pass)
  # Without lifetime markers the front end builds the same blocks at every
  # optimisation level (at -O1 and above they add cleanup blocks), so that a
  # path draws the same fuel and folds the same constants at -O0 and -O2.
  target_compile_options(${target} PRIVATE -fpass-plugin=${plugin}
    "SHELL:-Xclang -disable-lifetime-markers")
  # A changed plugin changes the code it produces: recompile.
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${plugin})
endfunction()

# A small shared library of metered code for tests that load it, with its own
# copy of the metering runtime. Output: ${CMAKE_BINARY_DIR}/tests/metered/<name>.so
function(vorn_metered_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OPTIONS;INCLUDE_DIRS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorn_metering_runtime>")
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/metered)
  vorn_meter_target(${name})
endfunction()
