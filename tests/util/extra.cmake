# The test of the peak-memory measure runs touch_memory (support/peak).
function(nwr_link_touch_memory)
  if(TARGET util_child_peak_test)
    add_dependencies(util_child_peak_test touch_memory)
    target_compile_definitions(util_child_peak_test PRIVATE
      NWR_TOUCH_MEMORY="$<TARGET_FILE:touch_memory>")
  endif()
endfunction()
cmake_language(DEFER CALL nwr_link_touch_memory)
