# Compiling code with the metering pass plugin.
#
#   vorn_meter_target(dpll_backtracking)     # every source of the target, metered
#   vorn_metered_library(exercise_o0 SOURCES a.cpp OPTIONS -O0)
#
# Metered code calls __commit_tls and reads the counters, so whatever links
# metered objects must also link vorn_metering_runtime (whole, so that the
# exported counters exist even when no inserted code refers to one of them).

function(vorn_meter_target target)
  # Global properties, because this also runs from deferred calls, outside
  # the directory that defines the plugin (metering/CMakeLists.txt).
  get_property(plugin GLOBAL PROPERTY VORN_METERING_PLUGIN_FILE)
  get_property(plugin_target GLOBAL PROPERTY VORN_METERING_PLUGIN_TARGET)
  add_dependencies(${target} ${plugin_target})
  # The front end must build the same functions and blocks at every
  # optimisation level, so that a path draws the same fuel and folds the same
  # constants at -O0 and -O2: at -O1 and above it adds cleanup blocks for
  # lifetime markers, and replaces a destructor that only calls its base's by
  # an alias of the base's (one flush fewer).
  # The inliner counts the inserted updates, hand-overs and flush as the
  # function's own size, so metered functions would be inlined less often than
  # the same functions unmetered: a higher threshold makes up for it (the fuel
  # and signature do not depend on inlining).
  target_compile_options(${target} PRIVATE -fpass-plugin=${plugin}
    "SHELL:-Xclang -disable-lifetime-markers" "SHELL:-Xclang -mno-constructor-aliases"
    "SHELL:-mllvm -inline-threshold=400")
  # A changed plugin changes the code it produces: recompile.
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${plugin})
  endforeach()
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
