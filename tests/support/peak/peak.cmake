# childpeak: RunMeasured() of support/peak/child_peak.h, for the tests and
# the benchmarks that measure the peak memory of a program they run, and
# the small helper program that it starts the program from.
if(NOT TARGET childpeak)
  add_executable(peak_run ${CMAKE_CURRENT_LIST_DIR}/peak_run.cc)
  add_library(childpeak STATIC ${CMAKE_CURRENT_LIST_DIR}/child_peak.cc)
  target_include_directories(childpeak PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
  target_compile_definitions(childpeak PRIVATE NWR_PEAK_RUN="$<TARGET_FILE:peak_run>")
  add_dependencies(childpeak peak_run)
  # A program of a known peak, which the test of the measure runs.
  add_executable(touch_memory ${CMAKE_CURRENT_LIST_DIR}/touch_memory.cc)
endif()
