# The loadable module: every module-side source (the VORN_MODULE_SOURCES
# property that vorn_module_library fills) plus the entry-point sources,
# compiled straight into one shared library, so that a later step can compile
# all of them with its own flags. Linked with the metering runtime, whole, so
# that the exported counters are there even when nothing references them.
#
#   vorn_loadable_module(dpll_backtracking
#     SOURCES src/entry_point.cpp ...
#     VERSION_SCRIPT src/module.map)
#
# The result is ${CMAKE_BINARY_DIR}/modules/<name>.so, every unit compiled
# with the metering plugin, and beside it <name>.unmetered.so, the same
# sources without the plugin, for benchmarks only. Module sources are added at
# the end of the top-level directory, when every vorn_module_library has
# recorded its own.
#
# More builds of the same sources (for tests) come from
#   vorn_module_variant(<target> OF <module> OUTPUT_DIRECTORY <dir> OUTPUT_NAME <name>
#                       [METERED] [OPTIONS <compile options>...])
include(VornMetering)

function(vorn_loadable_module name)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  get_filename_component(version_script ${ARG_VERSION_SCRIPT} ABSOLUTE)
  set_target_properties(${name} PROPERTIES VORN_VERSION_SCRIPT ${version_script})
  _vorn_module_link_settings(${name} ${CMAKE_BINARY_DIR}/modules ${name} ${version_script})
  # Deferred arguments are expanded when the call runs: bake the name in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vorn_add_module_sources [[${name}]])")
  vorn_module_variant(${name}_unmetered OF ${name}
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules OUTPUT_NAME ${name}.unmetered)
endfunction()

function(_vorn_module_link_settings target directory output_name version_script)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${directory}
    LINK_DEPENDS ${version_script})
  # No C runtime start files: the module has no initialisation or shutdown
  # routine of its own, so the loader has nothing of it to run.
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script} -nostartfiles)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorn_metering_runtime>")
endfunction()

function(_vorn_add_module_sources name)
  get_property(sources GLOBAL PROPERTY VORN_MODULE_SOURCES)
  get_property(include_dirs GLOBAL PROPERTY VORN_MODULE_INCLUDE_DIRS)
  list(REMOVE_DUPLICATES include_dirs)
  target_sources(${name} PRIVATE ${sources})
  target_include_directories(${name} PRIVATE ${include_dirs})
  vorn_meter_target(${name})
endfunction()

function(vorn_module_variant target)
  cmake_parse_arguments(ARG "METERED" "OF;OUTPUT_DIRECTORY;OUTPUT_NAME" "OPTIONS" ${ARGN})
  add_library(${target} SHARED)
  get_target_property(version_script ${ARG_OF} VORN_VERSION_SCRIPT)
  _vorn_module_link_settings(${target} ${ARG_OUTPUT_DIRECTORY} ${ARG_OUTPUT_NAME} ${version_script})
  target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
  set(metered FALSE)
  if(ARG_METERED)
    set(metered TRUE)
  endif()
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vorn_copy_module_sources [[${target}]] [[${ARG_OF}]] ${metered})")
endfunction()

# Runs after the module's own deferred call: its source list is complete.
function(_vorn_copy_module_sources target module metered)
  get_target_property(module_dir ${module} SOURCE_DIR)
  get_target_property(sources ${module} SOURCES)
  set(absolute_sources)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${module_dir})
    list(APPEND absolute_sources ${path})
  endforeach()
  target_sources(${target} PRIVATE ${absolute_sources})
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${module},COMPILE_DEFINITIONS>)
  if(metered)
    vorn_meter_target(${target})
  endif()
endfunction()
