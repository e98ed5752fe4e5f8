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
# The result is ${CMAKE_BINARY_DIR}/modules/<name>.so. Module sources are
# added at the end of the top-level directory, when every vorn_module_library
# has recorded its own.
function(vorn_loadable_module name)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  get_filename_component(version_script ${ARG_VERSION_SCRIPT} ABSOLUTE)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
    LINK_DEPENDS ${version_script})
  # No C runtime start files: the module has no initialisation or shutdown
  # routine of its own, so the loader has nothing of it to run.
  target_link_options(${name} PRIVATE -Wl,--version-script=${version_script} -nostartfiles)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorn_metering_runtime>")
  # Deferred arguments are expanded when the call runs: bake the name in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vorn_add_module_sources [[${name}]])")
endfunction()

function(_vorn_add_module_sources name)
  get_property(sources GLOBAL PROPERTY VORN_MODULE_SOURCES)
  get_property(include_dirs GLOBAL PROPERTY VORN_MODULE_INCLUDE_DIRS)
  list(REMOVE_DUPLICATES include_dirs)
  target_sources(${name} PRIVATE ${sources})
  target_include_directories(${name} PRIVATE ${include_dirs})
endfunction()
