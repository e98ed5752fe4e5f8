# The build machine's half of a cross build: the same tree configured for the
# build machine in <build>/native. From it come the metering plugin (a plugin
# of the build machine's compiler, which the cross compiler loads) and the
# native metered libraries with the figures program that the
# cross-architecture test compares with the target's, and the native vorn,
# which must refuse the target's module. The plugin's lit tests
# are about the build machine's compiler and stay with the native build.
#
# Sets VORN_NATIVE_BINARY_DIR; target vorn_native-build makes the plugin,
# vorn_native (in ALL) the rest.
include(ExternalProject)

set(VORN_NATIVE_BINARY_DIR ${CMAKE_BINARY_DIR}/native CACHE INTERNAL "The native half of this cross build")
ExternalProject_Add(vorn_native
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${VORN_NATIVE_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DVORN_METERING_SEED=${VORN_METERING_SEED}
    -DVORN_BENCHMARKS=OFF -DVORN_JSON_FUZZ=OFF -DVORN_SLURM_TEST=OFF -DVORN_PLOT=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target vorn_metering_pass
  INSTALL_COMMAND ""
  # The sources live in this tree: the native build decides what is stale.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${VORN_NATIVE_BINARY_DIR}/lib/VornMetering.so
  STEP_TARGETS build)
ExternalProject_Add_Step(vorn_native reference
  COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target dpll_backtracking generator_o2 exercise_o2 metered_figures vorn
  DEPENDEES build
  DEPENDERS install
  ALWAYS TRUE)
