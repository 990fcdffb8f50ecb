# The explorer tests open volumes built by the image builder; the test
# programs are made after this file is read, so they are linked with it at
# the end of the directory.
set(NWR_EXPLORER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(nwr_link_explorer_tests)
  file(GLOB tests ${NWR_EXPLORER_TEST_DIR}/*_test.cc)
  foreach(test ${tests})
    get_filename_component(unit ${test} NAME_WE)
    if(TARGET explorer_${unit})
      target_link_libraries(explorer_${unit} PRIVATE imagebuilder)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL nwr_link_explorer_tests)
